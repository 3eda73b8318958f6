/*
 * Turns a measurement into semicolon-separated text and back, and ties kept files to the time in
 * their names. Writing goes from cellText through keptLine, which KeptFile also calls for each
 * record, so the whole text and the file written row by row have the same form. Reading runs the
 * other way: parseKept checks the headings, then the records by their running number, and readKept
 * adds the time from the file name, since the text does not hold it. Headings, column order and
 * name format are therefore shared by both directions and must change together.
 */
#include "measurement.h"

#include "protocol/names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>

namespace measure {

namespace {

// keptBaseName writes this format and nameParts reads it; the pattern there spells out the same
// shape, so a change here needs one there.
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH-mm-ss");

protocol::Failure invalid(const QString& text) { return {protocol::Failure::Kind::Invalid, text.toStdString()}; }

// One line of a kept file after the headings, or nothing when it does not read.
std::optional<Record> parseLine(const QString& line, int k)
{
    // Trimming also drops a carriage return, so a file saved with CRLF line ends still reads.
    const QStringList fields = line.trimmed().split(QLatin1Char(';'));
    if (fields.size() != 4)
        return std::nullopt;
    bool numberOk = false;
    bool sourceOk = false;
    bool valueOk = false;
    const std::optional<std::int32_t> type = sourceTypeCode(fields[1]);
    // The 0 for an unknown type is a mere filler: the check below rejects the line before the
    // record is used.
    const Record r{type.value_or(0), fields[2].toInt(&sourceOk), fields[3].toInt(&valueOk)};
    if (fields[0].toInt(&numberOk) != k || !numberOk || !type || !sourceOk || !valueOk)
        return std::nullopt;
    return r;
}

}  // namespace

std::optional<std::int32_t> sourceTypeCode(const QString& name)
{
    // Known names go first; a plain number is taken only if SourceTypeName would write that code
    // the same way. So "05" is refused: code 5 is written as its name or as "5".
    for (const protocol::names::SourceTypeEntry& e : protocol::names::kSourceTypes)
        if (name == QLatin1String(e.name.data(), qsizetype(e.name.size())))
            return e.code;
    bool ok = false;
    const std::int32_t code = name.toInt(&ok);
    if (ok && SourceTypeName(code) == name)
        return code;
    return std::nullopt;
}

QStringList measurementHeadings()
{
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

QByteArray keptHeadingLine() { return measurementHeadings().join(QLatin1Char(';')).toUtf8() + '\n'; }

// The four columns match the field count parseLine demands. Nothing is quoted, so a source type
// name containing a semicolon would make the line unreadable.
QByteArray keptLine(int k, const Record& record)
{
    QStringList fields;
    for (int column = 0; column < 4; ++column)
        fields << cellText(k, record, column);
    return fields.join(QLatin1Char(';')).toUtf8() + '\n';
}

QByteArray keptText(const Measurement& m)
{
    QByteArray out = keptHeadingLine();
    int k = 0;
    for (const Record& r : m.records)
        out += keptLine(++k, r);
    return out;
}

protocol::Result<Measurement> parseKept(const QByteArray& text)
{
    const bool unterminated = !text.isEmpty() && !text.endsWith('\n');
    QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    // Splitting an empty text still yields one empty line, so an empty file is refused here;
    // headings alone give a measurement without records.
    if (lines.isEmpty() || lines.front().trimmed() != measurementHeadings().join(QLatin1Char(';')))
        return invalid(QStringLiteral("kein Messungs-CSV von Quorvel"));
    Measurement m;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].trimmed().isEmpty())
            continue;
        // The expected number follows the records read so far, not the line, so blank lines do no
        // harm but a missing or doubled record is noticed.
        const std::optional<Record> r = parseLine(lines[i], int(m.records.size()) + 1);
        if (!r) {
            if (unterminated && i == lines.size() - 1)
                break;
            return invalid(QStringLiteral("Zeile %1 ist beschädigt").arg(i + 1));
        }
        m.records.push_back(*r);
    }
    return m;
}

protocol::Result<Measurement> readKept(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return protocol::Failure{protocol::Failure::Kind::Unavailable,
                                 QStringLiteral("nicht lesbar (%1)").arg(file.errorString()).toStdString()};
    protocol::Result<Measurement> m = parseKept(file.readAll());
    // A renamed file still reads, but its time is then invalid.
    if (m)
        m->taken = takenFromName(QFileInfo(path).fileName());
    return m;
}

namespace {

struct NameParts {
    QDateTime taken;  // invalid for a name not of ours
    int n = 1;
};

NameParts nameParts(const QString& fileName)
{
    // The pattern checks digits only: month 13 matches, and fromString then returns an invalid
    // time. Without a bracketed number, n is 1.
    static const QRegularExpression name(QStringLiteral(R"(^(\d{4}-\d\d-\d\d \d\d-\d\d-\d\d)(?: \((\d+)\))?\.csv$)"));
    const QRegularExpressionMatch match = name.match(fileName);
    if (!match.hasMatch())
        return {};
    return {QDateTime::fromString(match.captured(1), kTimeFormat), match.hasCaptured(2) ? match.captured(2).toInt() : 1};
}

}  // namespace

QDateTime takenFromName(const QString& fileName) { return nameParts(fileName).taken; }

QString keptBaseName(const QDateTime& taken, int n)
{
    const QString base = taken.toString(kTimeFormat);
    // The second file of a second becomes "2024-05-03 14-07-09 (2)"; the first has no suffix,
    // which nameParts reads back as 1.
    return n == 1 ? base : QStringLiteral("%1 (%2)").arg(base).arg(n);
}

// The documents folder as the desktop names it (user-dirs.dirs), else home.
QString keptFolder()
{
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty() || !QFileInfo(documents).isDir())
        documents = QDir::homePath();
    return QDir(documents).filePath(QStringLiteral("Quorvel-Messungen"));
}

QStringList keptFiles(const QString& folder)
{
    const QDir dir(folder);
    struct Entry {
        QString name;
        NameParts parts;
    };
    std::vector<Entry> entries;
    // The filter ignores case while the pattern does not, so a name ending in ".CSV" is listed,
    // but among the foreign ones.
    for (const QString& name : dir.entryList({QStringLiteral("*.csv")}, QDir::Files))
        entries.push_back({name, nameParts(name)});
    // Newest first: by the time in the name, then the later of one second;
    // names not of ours last, by name.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.parts.taken.isValid() != b.parts.taken.isValid())
            return a.parts.taken.isValid();
        if (a.parts.taken != b.parts.taken)
            return a.parts.taken > b.parts.taken;
        if (a.parts.n != b.parts.n)
            return a.parts.n > b.parts.n;
        return a.name < b.name;
    });
    QStringList out;
    for (const Entry& e : entries)
        out << dir.filePath(e.name);
    return out;
}

}  // namespace measure

QString SourceTypeName(std::int32_t code)
{
    const std::string_view name = protocol::names::sourceTypeName(code);
    // A code without a name appears as its decimal number, which sourceTypeCode turns back into
    // the code.
    return name.empty() ? QString::number(code) : QString::fromUtf8(name.data(), qsizetype(name.size()));
}
