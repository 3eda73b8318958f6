/*
 * Turns log records into semicolon-separated text, writes it to a new file and parses such a file
 * back. keep() takes its text from keptText(), whose fields come from cellText(); readKept()
 * reverses this and refuses the whole file at the first line that does not fit. Source types are
 * stored by name, so SourceTypeName() and sourceTypeCode() must stay inverse to each other. The
 * time is stored only in the file name.
 */
#include "measurement.h"

#include "toolkit/savedialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace brick {

namespace {

// Written by keep() and parsed by readKept(). It has no colons, which Windows forbids in file
// names, and its 19 characters are as many as the text it produces, so its size also serves to cut
// the time out of a name.
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH-mm-ss");

// Names a second download of the same second may take before the keeping
// gives up: far more than a person can click.
constexpr int kMaxNamesPerSecond = 1000;

std::optional<std::int32_t> sourceTypeCode(const QString& name)
{
    // The bound is the highest code with a name; a named code above it would not be found here.
    for (std::int32_t code = 0; code <= 15; ++code)
        if (SourceTypeName(code) == name)
            return code;
    bool ok = false;
    const std::int32_t code = name.toInt(&ok);
    // Only the exact spelling SourceTypeName() gives is accepted: "42" yields 42, but "042" fails,
    // and so does "2", because code 2 is written as "Constant".
    if (ok && SourceTypeName(code) == name)
        return code;
    return std::nullopt;
}

}  // namespace

QStringList measurementHeadings()
{
    // The order matches the column numbers of cellText(). readKept() compares this line word for
    // word, so a changed heading makes files kept earlier unreadable.
    return {QStringLiteral("Datennummer"), QStringLiteral("Quellenart"), QStringLiteral("Quellennr."),
            QStringLiteral("Wert")};
}

QString cellText(int k, const Record& record, int column)
{
    switch (column) {
    case 0: return QString::number(k);
    case 1: return SourceTypeName(record.sourceType);
    case 2: return QString::number(record.sourceNumber);
    case 3: return QString::number(record.value);
    default: return {};
    }
}

QByteArray keptText(const Measurement& m)
{
    QByteArray out = measurementHeadings().join(QLatin1Char(';')).toUtf8() + '\n';
    int k = 0;
    for (const Record& r : m.records) {
        // A first record with type 9, number 1 and value 512 becomes "1;Sensor Value;1;512".
        ++k;
        QStringList fields;
        for (int column = 0; column < 4; ++column)
            fields << cellText(k, r, column);
        out += fields.join(QLatin1Char(';')).toUtf8() + '\n';
    }
    return out;
}

std::optional<Measurement> readKept(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty() || lines.front().trimmed() != measurementHeadings().join(QLatin1Char(';')))
        return std::nullopt;
    Measurement m;
    // Taking the first 19 characters drops both ".csv" and " (2).csv". A renamed file is still
    // read, but its time is invalid when the name does not parse.
    m.taken = QDateTime::fromString(QFileInfo(path).fileName().left(kTimeFormat.size()), kTimeFormat);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields = lines[i].trimmed().split(QLatin1Char(';'));
        bool numberOk = false;
        bool sourceOk = false;
        bool valueOk = false;
        const std::optional<std::int32_t> type = sourceTypeCode(fields.value(1));
        // value() gives an empty text for a missing field, so a short line can be parsed before
        // its size is checked. The type 0 put in for an unknown name is never kept, as the check
        // below rejects it.
        const Record r{type.value_or(0), fields.value(2).toInt(&sourceOk), fields.value(3).toInt(&valueOk)};
        // The size test comes first because fields[0] needs an entry. The data number must equal
        // the line's position after the headings, so a missing or reordered row is noticed.
        if (fields.size() != 4 || fields[0].toInt(&numberOk) != int(i) || !numberOk || !type || !sourceOk || !valueOk)
            return std::nullopt;
        m.records.push_back(r);
    }
    return m;
}

QString keptFolder() { return QDir(ui::documentsFolder()).filePath(QStringLiteral("Quorvel-Messungen")); }

KeepResult keep(const Measurement& m)
{
    const QString folder = keptFolder();
    if (!QDir().mkpath(folder))
        return {{}, QStringLiteral("Der Ordner %1 konnte nicht angelegt werden.").arg(folder)};
    const QString base = m.taken.toString(kTimeFormat);
    const QByteArray text = keptText(m);
    for (int n = 1; n <= kMaxNamesPerSecond; ++n) {
        const QString name = n == 1 ? base + QStringLiteral(".csv") : QStringLiteral("%1 (%2).csv").arg(base).arg(n);
        const QString path = QDir(folder).filePath(name);
        QFile file(path);
        // NewOnly: the name is taken at the moment of creation, so an older
        // file is never opened for writing, whoever made it meanwhile.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // Only a taken name is worth another try; other causes, such as a folder without write
            // permission, end the search at once.
            if (QFileInfo::exists(path))
                continue;
            return {{}, QStringLiteral("Die Datei %1 konnte nicht angelegt werden: %2").arg(path, file.errorString())};
        }
        // write() may only fill a buffer, so flush() is needed to learn of a full disk here.
        if (file.write(text) != text.size() || !file.flush()) {
            // Fetched before close(), which clears the error.
            const QString reason = file.errorString();
            file.close();
            // A half-written file would pass for the whole measurement.
            file.remove();
            return {{}, QStringLiteral("Die Datei %1 konnte nicht geschrieben werden: %2").arg(path, reason)};
        }
        return {path, {}};
    }
    return {{}, QStringLiteral("In %1 ist kein freier Name für %2 mehr.").arg(folder, base)};
}

}  // namespace brick

// These names are also part of the kept file's format, so they must stay distinct and free of
// semicolons. Giving code 5 a name would make readKept() refuse older files that hold "5".
QString SourceTypeName(std::int32_t code)
{
    switch (code) {
    case 0: return QStringLiteral("Variable");
    case 1: return QStringLiteral("Timer");
    case 2: return QStringLiteral("Constant");
    case 3: return QStringLiteral("Motor-Status");
    case 4: return QStringLiteral("Random");
    case 8: return QStringLiteral("Prg.-Status");
    case 9: return QStringLiteral("Sensor Value");
    case 10: return QStringLiteral("Sensor Type");
    case 11: return QStringLiteral("Sensor Mode");
    case 12: return QStringLiteral("Sensor Raw");
    case 13: return QStringLiteral("Sensor Boolean");
    case 14: return QStringLiteral("Watch");
    case 15: return QStringLiteral("IR Message");
    default: return QString::number(code);
    }
}
