#pragma once
// The kept runs as the viewer shows them: each kept file of the folder read
// through the measurement layer, with what its settings file says (sensor,
// mode, interval, title, note), its values in their unit and the texts of
// its numbers. A file that is not one of ours, or is damaged, is a run too:
// one with the reason and nothing else.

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
    QString quantity;  // "Temperatur"; the raw value where the program is unknown
    QString unit;      // "°C"; may be empty
    QVector<double> x;       // time in s, or the entry number where the interval is unknown
    QVector<double> values;  // in the unit
    int valueDecimals = 0;  // as the unit shows a value: 1 for tenths
    int timeDecimals = 0;   // enough for the interval: 0 for whole seconds
    QString title;
    QString note;

    std::function<QString(double)> formatValue;  // "21,5 °C"

    bool ok() const { return reason.isEmpty(); }
    // "Temperatur in °C", "Rohwert (Programm unbekannt)"
    QString valueTitle() const;
    // "Zeit in s", or "Nr. des Messwerts (Intervall unbekannt)"
    QString xTitle() const;
    QString formatX(double x) const;
    QString formatDX(double dx) const;
    QString formatSlope(double slope) const;
    // The legend's name: the title, else the date and time.
    QString name() const;
};

// A number as the measurement layer writes one for a German reader.
QString germanNumber(double v, int decimals);

// The kept folder the measurement layer names.
QString keptFolder();
// The kept files of a folder, newest first.
QStringList keptFiles(const QString& folder);
// One kept file read, never changed.
Run readRun(const QString& path);
// Title and note into the run's settings file (the only file the viewer
// writes); false with a German reason.
bool saveNotes(const Run& run, const QString& title, const QString& note, QString* error);

}  // namespace viewer
