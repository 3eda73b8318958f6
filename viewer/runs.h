#pragma once
// The kept runs as the viewer shows them: each kept file of the folder read
// through the measurement layer, with what its settings file says (sensor,
// mode, interval, title, note), its values in their unit and the texts of
// its numbers. A file that is not one of ours, or is damaged, is a run too:
// one with the reason and nothing else.

#include "measure/settings.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVector>
#include <functional>
#include <optional>

namespace viewer {

struct Run {
    QString path;
    QDateTime taken;
    // Not empty: the file is not one of ours or is damaged, and why; the
    // fields below are then empty.
    QString reason;

    int count = 0;
    QString sensorText;    // "Temperatur °C an Eingang 1", or "unbekannt"
    QString intervalText;  // "1 s", or "unbekannt"
    bool programKnown = false;  // sensor, mode and so the unit
    bool timeKnown = false;     // the interval
    QString quantity;    // "Temperatur"; "Wert" where the program is unknown
    QString unit;        // "°C"; may be empty
    QString valueLabel;  // the y axis, as the measurement layer names it
    QString xLabel;      // the x axis, likewise
    QVector<double> x;       // time in s, or the entry number where the interval is unknown
    QVector<double> values;  // in the unit
    int valueDecimals = 0;  // as the unit shows a value: 1 for tenths
    QString title;
    QString note;
    // What the settings file says, also where it does not fit the records
    // (the form shows it for correcting); nothing of it when there is none.
    measure::RunSettings settings;
    // The input all values came from, as the CSV's "Quellennr." says;
    // nothing when they are not all sensor values of one input.
    std::optional<int> valuesInput;

    std::function<QString(double)> formatValue;  // "21,5 °C"

    bool ok() const { return reason.isEmpty(); }
    // "Temperatur in °C", or what says that the unit is unknown
    QString valueTitle() const { return valueLabel; }
    // "Zeit in s", or what says that the interval is unknown
    QString xTitle() const { return xLabel; }
    // x and a value as bare German numbers, for a spreadsheet: "0,25", "21,5"
    QString xNumber(double x) const;
    QString valueNumber(double v) const;
    QString formatX(double x) const;
    QString formatDX(double dx) const;
    QString formatSlope(double slope) const;
    // The legend's name: the title, else the date and time.
    QString name() const;
};

// The kept folder the measurement layer names.
QString keptFolder();
// The kept files of a folder, newest first.
QStringList keptFiles(const QString& folder);
// One kept file read, never changed.
Run readRun(const QString& path);
// Title and note into the run's settings file (the only file the viewer
// writes); false with a German reason.
bool saveNotes(const Run& run, const QString& title, const QString& note, QString* error);

// The program of a run as the teacher corrects it: each unknown when absent.
struct Correction {
    std::optional<int> input;
    std::optional<int> sensorType;
    std::optional<int> mode;
    std::optional<int> intervalMs;
};
// The interval field's text read: empty or "unbekannt" is unknown, else a
// whole number of milliseconds above 0; false with a German reason.
bool readInterval(const QString& text, std::optional<int>* intervalMs, QString* error);
// The correction into the run's settings file, which is created when there
// is none; the rest of the file stays. It must fit the values: an input
// they did not come from is refused, and the program takes at least the
// values the run holds. False with a German reason, and nothing written.
bool saveCorrection(const Run& run, const Correction& c, QString* error);

}  // namespace viewer
