/*
 * Converts a run's settings between RunSettings and a text of named lines, and decides whether a
 * program's settings can belong to a set of records. settingsText and parseSettings share the line
 * names below, so a name changed for one changes for both; writeSettings and readSettings add the
 * file around them. An optional without a value means unknown: it is written as "unbekannt",
 * skipped on reading, and makes the fits functions say no where they need it. transferSettings
 * fills the struct from an upload's values.
 */
#include "settings.h"

#include "sensors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdint>

namespace measure {

namespace {

// The names of the lines, as the file writes them.
const QString kInput = QStringLiteral("Eingang");
const QString kType = QStringLiteral("Sensortyp");
const QString kMode = QStringLiteral("Modus");
const QString kSlope = QStringLiteral("Flankensteilheit");
const QString kInterval = QStringLiteral("Zeitintervall in ms");
const QString kCount = QStringLiteral("Anzahl der Messwerte");
const QString kBeep = QStringLiteral("Piep");
const QString kSlot = QStringLiteral("Programmnr.");
const QString kTransferred = QStringLiteral("Übertragen");
const QString kTitle = QStringLiteral("Titel");
// Has to be the last line written, since parseSettings takes everything after it as part of the
// note.
const QString kNote = QStringLiteral("Versuch");
const QString kUnknown = QStringLiteral("unbekannt");
const QString kWithBeep = QStringLiteral("mit Piep");
const QString kWithoutBeep = QStringLiteral("ohne Piep");
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Keeps the low 16 bits and reads them as signed: 1000 stays 1000, 65535 becomes -1, 40000 becomes
// -25536.
int cut16(int v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v & 0xFFFF)); }

// Names as a hand may write them: any case, any run of blanks.
QString key(const QString& name) { return name.simplified().toCaseFolded(); }

// The whole text has to be a number: "30" gives 30, "30 ms" gives nothing, so the setting stays
// unknown.
std::optional<int> number(const QString& text)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

// A list's code: its name (any case), or the number itself.
std::optional<int> code(const QString& text, const QStringList& names)
{
    for (qsizetype i = 0; i < names.size(); ++i)
        if (key(names[i]) == key(text))
            return int(i);
    // Brings back a code without a name, which codeText writes as its number: type 9 is written
    // "9" and read as 9.
    return number(text);
}

QString codeText(std::optional<int> v, const QString& name)
{
    if (!v)
        return kUnknown;
    return name.isEmpty() ? QString::number(*v) : name;
}

QString numberText(std::optional<int> v) { return v ? QString::number(*v) : kUnknown; }

}  // namespace

bool RunSettings::programUnknown() const
{
    // Title and note do not count: a file with only a note still has an unknown program, while a
    // single known setting is enough to make this false.
    return !input && !sensorType && !mode && !slope && !intervalMs && !sampleCount && !beep && !slot &&
           !transferred.isValid();
}

QString settingsPathFor(const QString& csvPath)
{
    const QFileInfo csv(csvPath);
    // Only the last suffix goes: "a.b.csv" gives "a.b.txt". Another suffix stays, so "run.dat"
    // gives "run.dat.txt".
    const QString name = csv.suffix().compare(QLatin1String("csv"), Qt::CaseInsensitive) == 0
                             ? csv.completeBaseName()
                             : csv.fileName();
    return csv.dir().filePath(name + QStringLiteral(".txt"));
}

QByteArray settingsText(const RunSettings& s, const QString& about)
{
    QString out = about.isEmpty() ? QStringLiteral("# Quorvel: Einstellungen einer Messung\n")
                                  : QStringLiteral("# Quorvel: Einstellungen der Messung %1\n").arg(about);
    out += QStringLiteral("# Was fehlt oder „unbekannt“ heißt, ist nicht bekannt. Der Versuch steht am Ende und darf "
                          "mehrere Zeilen haben.\n");
    const auto line = [&out](const QString& name, const QString& value) { out += name + QStringLiteral(": ") + value + '\n'; };
    line(kInput, numberText(s.input));
    // The name is looked up only when there is a code, because an empty optional must not be
    // dereferenced.
    line(kType, codeText(s.sensorType, s.sensorType ? sensorTypeName(*s.sensorType) : QString()));
    line(kMode, codeText(s.mode, s.mode ? sensorModeName(*s.mode) : QString()));
    line(kSlope, numberText(s.slope));
    line(kInterval, numberText(s.intervalMs));
    line(kCount, numberText(s.sampleCount));
    line(kBeep, s.beep ? (*s.beep ? kWithBeep : kWithoutBeep) : kUnknown);
    line(kSlot, numberText(s.slot));
    line(kTransferred, s.transferred.isValid() ? s.transferred.toString(kTimeFormat) : kUnknown);
    // A title has one line in the file. A line break left in it would make parseSettings read the
    // rest as a line of its own.
    line(kTitle, QString(s.title).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    line(kNote, s.note);
    return out.toUtf8();
}

RunSettings parseSettings(const QByteArray& text)
{
    QString all = QString::fromUtf8(text);
    if (all.startsWith(QChar(0xFEFF)))
        all.remove(0, 1);
    // Values are trimmed later, but the further lines of a note are taken as they stand and would
    // keep the carriage return.
    all.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList lines = all.split(QLatin1Char('\n'));
    RunSettings s;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i];
        if (line.trimmed().isEmpty() || line.trimmed().startsWith(QLatin1Char('#')))
            continue;
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // The first separator splits the line, whichever it is, so the value may hold more of
        // both: "Titel: a=b" gives "a=b", and a time keeps its colons.
        const qsizetype at = colon < 0 ? equals : (equals < 0 ? colon : std::min(colon, equals));
        if (at < 0)
            continue;
        const QString name = key(line.left(at));
        const QString value = line.mid(at + 1).trimmed();
        // Tested before "unbekannt" is, so a note of just that word is kept as text.
        if (name == key(kNote)) {
            QStringList note{line.mid(at + 1).trimmed()};
            // Every later line joins the note unread, also blank ones, "#" lines and ones that
            // look like settings.
            note += lines.mid(i + 1);
            // Drops blank lines at the end, among them the empty piece that split gives after the
            // file's last newline.
            while (!note.isEmpty() && note.back().trimmed().isEmpty())
                note.removeLast();
            s.note = note.join(QLatin1Char('\n'));
            break;
        }
        if (key(value) == key(kUnknown))
            continue;
        if (name == key(kInput))
            s.input = number(value);
        else if (name == key(kType))
            s.sensorType = code(value, sensorTypeNames());
        else if (name == key(kMode))
            s.mode = code(value, sensorModeNames());
        else if (name == key(kSlope))
            s.slope = number(value);
        else if (name == key(kInterval))
            s.intervalMs = number(value);
        else if (name == key(kCount))
            s.sampleCount = number(value);
        else if (name == key(kBeep)) {
            // "ja" and "nein" are taken as well as the written forms; any other word leaves the
            // beep as it was.
            if (key(value) == key(kWithBeep) || key(value) == key(QStringLiteral("ja")))
                s.beep = true;
            else if (key(value) == key(kWithoutBeep) || key(value) == key(QStringLiteral("nein")))
                s.beep = false;
        } else if (name == key(kSlot))
            s.slot = number(value);
        else if (name == key(kTransferred))
            s.transferred = QDateTime::fromString(value, kTimeFormat);
        else if (name == key(kTitle))
            s.title = value;
    }
    return s;
}

protocol::Result<std::optional<RunSettings>> readSettings(const QString& path)
{
    QFile file(path);
    // No file is a success without settings, so a caller can tell it from a file that cannot be
    // opened, which is a failure.
    if (!file.exists())
        return std::optional<RunSettings>();
    if (!file.open(QIODevice::ReadOnly))
        return protocol::Failure{protocol::Failure::Kind::Unavailable,
                                 QStringLiteral("Die Datei %1 ist nicht lesbar (%2).").arg(path, file.errorString()).toStdString()};
    return std::optional<RunSettings>(parseSettings(file.readAll()));
}

protocol::Result<> writeSettings(const QString& path, const RunSettings& s, const QString& about)
{
    // QSaveFile writes a temporary file beside the target and renames it
    // over the target on commit: the old file stays whole until then.
    QSaveFile file(path);
    const QByteArray text = settingsText(s, about);
    // The order matters: commit runs only after every byte was written. When a step fails, the
    // function returns without a commit and QSaveFile discards its temporary file.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        return protocol::Failure{protocol::Failure::Kind::Unavailable,
                                 QStringLiteral("Die Einstellungen %1 konnten nicht geschrieben werden (%2).")
                                     .arg(path, file.errorString())
                                     .toStdString()};
    return {};
}

bool fitsCount(const RunSettings& program, int count)
{
    // Fewer records than the program takes also fit: with a sampleCount of 30, 20 records pass and
    // 31 do not. An unknown input or count fits nothing.
    return program.input && program.sampleCount && count <= *program.sampleCount;
}

bool fitsRecord(const RunSettings& program, const Record& record)
{
    return program.input && record.sourceType == protocol::tower::source::SensorValue &&
           record.sourceNumber == *program.input;
}

bool fits(const RunSettings& program, const std::vector<Record>& records)
{
    // With no records the loop has nothing to reject, so an empty download fits as soon as the
    // input and the count are known.
    if (!fitsCount(program, int(records.size())))
        return false;
    for (const Record& r : records)
        if (!fitsRecord(program, r))
            return false;
    return true;
}

RunSettings transferSettings(int inputIndex, int sensorType, int mode, int slope, int waitHundredths, int sampleCount,
                             bool beep, int slotIndex, const QDateTime& transferred)
{
    RunSettings s;
    // Cut first, then shifted to count from 1: index 0 becomes input 1. The slot below goes the
    // same way.
    s.input = cut16(inputIndex) + 1;
    s.sensorType = cut16(sensorType);
    s.mode = cut16(mode);
    s.slope = cut16(slope);
    // Hundredths to milliseconds: 100 gives 1000. A wait of 40000 is cut to -25536 and gives
    // -255360, which hasTime in units.cpp does not take as a usable interval.
    s.intervalMs = cut16(waitHundredths) * 10;
    s.sampleCount = cut16(sampleCount);
    s.beep = beep;
    s.slot = cut16(slotIndex) + 1;
    s.transferred = transferred;
    return s;
}

}  // namespace measure
