#pragma once
// What took a measurement: the logging program's settings as the upload
// passed them, and a title and a note the teacher gives the run. They are
// kept beside the run's CSV in a text file of the same name
// ("2026-12-18 10-15-03.txt"), one "Name: Wert" line each, that a teacher
// can read and correct in any text editor:
//
//   # Quorvel: Einstellungen der Messung 2026-12-18 10-15-03.csv
//   Eingang: 1
//   Sensortyp: Temp
//   Modus: Celsius
//   Flankensteilheit: 0
//   Zeitintervall in ms: 1000
//   Anzahl der Messwerte: 30
//   Piep: mit Piep
//   Programmnr.: 1
//   Übertragen: 2026-12-18 10:12:45
//   Titel: Wasser kühlt ab
//   Versuch: 200 ml im Becher, Fühler in der Mitte
//   und eine zweite Zeile der Notiz
//
// Reading forgives what hands do: "#" lines, blank lines, any case of the
// names, "=" for ":", spaces, a Windows line end, a byte-order mark. A
// line that is missing, says "unbekannt" or does not read leaves its
// setting unknown; nothing is guessed. "Versuch" comes last and takes every
// line after it, so a note may have several. Writing replaces the file in
// one step (a new file renamed over it), so a crash never leaves half of
// one, and never touches the CSV.

#include "measurement.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace measure {

struct RunSettings {
    // The program, each unknown when absent. Codes as the upload passed them
    // to the brick (16 bits), so also codes outside the window's lists.
    std::optional<int> input;        // counted from 1, as the grid's "Quellennr."
    std::optional<int> sensorType;   // 0 "Kein" ... 4 "Rotation"
    std::optional<int> mode;         // 0 "roh" ... 7 "Winkel"
    std::optional<int> slope;        // 0 to 31
    std::optional<int> intervalMs;   // the wait the brick makes, in ms
    std::optional<int> sampleCount;  // the values the program takes
    std::optional<bool> beep;
    std::optional<int> slot;         // 1 to 5
    QDateTime transferred;           // local time of the transfer; invalid when unknown
    // The teacher's.
    QString title;
    QString note;  // "Versuch"; may hold several lines

    bool operator==(const RunSettings&) const = default;
    // Nothing of the program is known.
    bool programUnknown() const;
};

// The settings file beside a kept CSV: the same path with ".txt".
QString settingsPathFor(const QString& csvPath);

// The text of a settings file; `about` names the CSV in its first line.
QByteArray settingsText(const RunSettings& s, const QString& about = {});
// A settings file's text read back (never fails: what does not read is unknown).
RunSettings parseSettings(const QByteArray& text);

// Reads a settings file; nothing when there is none. A failure names the
// reason in German.
protocol::Result<std::optional<RunSettings>> readSettings(const QString& path);
// Writes a settings file in one step: a temporary file beside it, renamed
// over the old one when it is whole. `about` as for settingsText.
protocol::Result<> writeSettings(const QString& path, const RunSettings& s, const QString& about = {});

// Whether a program's settings fit a download's records: the records are
// sensor values of the program's input, and there are no more of them
// than the program takes. A run of settings that do not fit has unknown
// settings.
bool fits(const RunSettings& program, const std::vector<Record>& records);
// The part of that the download knows before its first record: the log's
// count is no more than the program takes.
bool fitsCount(const RunSettings& program, int count);
// One record of a download, checked as it comes.
bool fitsRecord(const RunSettings& program, const Record& record);

// The settings of the program a transfer took, from the values the upload
// passed: the interval's wait in hundredths of a second, the input index
// counted from 0, the slot index counted from 0, all cut to 16 bits as the
// brick got them.
RunSettings transferSettings(int inputIndex, int sensorType, int mode, int slope, int waitHundredths, int sampleCount,
                             bool beep, int slotIndex, const QDateTime& transferred);

}  // namespace measure
