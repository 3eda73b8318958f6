#pragma once
// A download as data: the records the brick's log gave, in their order, and
// the time the download began. The grid shows it, and a copy of it is kept
// on disk while the download runs (keptfile.h), so a lesson's measurement
// outlives the grid (a later download, an upload that empties the log, the
// window's end) and a plot can read it again.

#include "protocol/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace measure {

struct Record {
    std::int32_t sourceType = 0;
    std::int32_t sourceNumber = 0;  // counted from 1, as the grid shows it
    std::int32_t value = 0;
    bool operator==(const Record&) const = default;
};

struct Measurement {
    QDateTime taken;              // local time the download began
    std::vector<Record> records;  // the log's entries 1, 2, ... as they came
};

// The grid's four headings, also the first line of a kept file.
QStringList measurementHeadings();
// What the grid shows in `column` of row k (counted from 1) for a record.
QString cellText(int k, const Record& record, int column);

// One line of a kept file for row k, its newline included: the fields as
// the grid shows them, ";" between them (what a German office splits on
// when the file is opened by a double-click), UTF-8.
QByteArray keptLine(int k, const Record& record);
// The kept file's first line, its newline included.
QByteArray keptHeadingLine();
// A whole kept file's content: the headings, then one line a record.
QByteArray keptText(const Measurement& m);

// A kept file read back; the time comes from its name (invalid when the
// name is not one the keeping gives). A failure names the reason in German
// ("kein Messungs-CSV von Quorvel", "Zeile 12 ist beschädigt"). Reading
// never changes the file. A last line without its newline that does not
// read is a line being written: it is left out, not a fault.
protocol::Result<Measurement> readKept(const QString& path);
// The same for a file's content.
protocol::Result<Measurement> parseKept(const QByteArray& text);

// The time a kept file's name gives ("2026-12-18 10-15-03.csv",
// "2026-12-18 10-15-03 (2).csv"), invalid for any other name.
QDateTime takenFromName(const QString& fileName);
// The file name, without extension, of a measurement taken at `taken`
// ("2026-12-18 10-15-03"); the n-th of the same second adds " (n)".
QString keptBaseName(const QDateTime& taken, int n = 1);

// "Quorvel-Messungen" in the user's documents folder (else home).
QString keptFolder();
// The kept CSV files of a folder, newest name first.
QStringList keptFiles(const QString& folder);

// The source type code of a name the grid shows, also for the codes
// without a name, which show as their number.
std::optional<std::int32_t> sourceTypeCode(const QString& name);

}  // namespace measure

// Display name of a source type code; codes without a name show the code.
QString SourceTypeName(std::int32_t code);
