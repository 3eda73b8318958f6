#pragma once
// A download as data: the records the brick's log gave, in their order, and
// the time the download began. The grid shows it, and a copy of it is kept
// on disk as soon as the download ends, so a lesson's measurement outlives
// the grid (a later download, an upload that empties the log, the window's
// end) and a plot can read it again.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace brick {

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

// The kept file's content: the headings, then one line a record, the
// fields as the grid shows them, ";" between them (what a German office
// splits on when the file is opened by a double-click), UTF-8.
QByteArray keptText(const Measurement& m);
// A kept file read back; the time comes from its name. Nothing when the
// file cannot be read or is not one of ours.
std::optional<Measurement> readKept(const QString& path);

// "Quorvel-Messungen" in the user's documents folder (else home).
QString keptFolder();

struct KeepResult {
    QString path;   // the file written, empty on failure
    QString error;  // a German sentence on failure
};
// Writes m into a new file of keptFolder(), named by the time it was taken
// ("2026-12-18 10-15-03.csv", then " (2)" and on when that name is taken):
// an older file is never replaced. Makes the folder when it is missing.
KeepResult keep(const Measurement& m);

}  // namespace brick

// Display name of a source type code; codes without a name show the code.
QString SourceTypeName(std::int32_t code);
