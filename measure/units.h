#pragma once
// The unit and the time of a logged value: one table from the sensor mode
// to what a value means, which the viewer, the CSV with time and the guide
// all follow. The brick logs integers; the mode says what one counts:
//
//   roh         the reading, 0 to 1023
//   w/f         0 or 1
//   Flanke      edges counted
//   ein-aus     pulses counted
//   Prozent     percent
//   Celsius     tenths of a degree Celsius: 215 is "21,5 °C"
//   Fahrenheit  tenths of a degree Fahrenheit
//   Winkel      sixteenths of a turn, shown in degrees: 4 is "90,0°"
//
// The time of entry k is (k - 1) x the interval, counted from the first
// value. A run whose mode is unknown shows the values as they came and the
// entries by number, and says so on its axes.

#include <QString>
#include <optional>
#include <vector>

namespace measure {

struct Unit {
    int mode;          // the sensor mode's code
    QString quantity;  // what a value is, for an axis: "Temperatur"
    QString symbol;    // the unit after a value, empty for counts: "°C"
    double factor;     // a logged integer times this is the value in the unit
    int decimals;      // places after the decimal comma that the factor gives
    bool spaced;       // a space between number and symbol ("21,5 °C", but "90,0°")
    QString range;     // what a value can be, in words, for the guide
};

// The table, in mode order.
const std::vector<Unit>& units();
// The unit of a mode; nothing for an unknown mode (outside the table).
std::optional<Unit> unitOf(std::optional<int> mode);

// A logged integer in the mode's unit (unknown mode: the integer itself).
double valueOf(std::optional<int> mode, int logged);
// A value written the German way: decimal comma, no grouping; "-" before
// a negative value. `decimals` places after the comma.
QString germanNumber(double value, int decimals);
// A logged integer with its unit: "21,5 °C", "45 %", "696".
QString formatValue(std::optional<int> mode, int logged);
// The y axis: "Temperatur in °C", "Helligkeit in %", "Rohwert"; an unknown
// mode "Wert, wie geloggt (Einheit unbekannt)".
QString valueAxisLabel(std::optional<int> mode);

// The interval a time axis can use: known and above 0 (a program that
// waits 0 hundredths logs as fast as the brick runs, at no fixed pace).
bool hasTime(std::optional<int> intervalMs);
// Seconds from the first value to entry k (counted from 1).
double secondsOf(int k, int intervalMs);
// The time of entry k in seconds, written the German way ("10", "0,25").
QString formatSeconds(double seconds);
// The x axis: "Zeit in s", or "Messwert Nr. (Zeitintervall unbekannt)".
QString timeAxisLabel(std::optional<int> intervalMs);
// The x position of entry k: its time in s, or k itself without a time.
double axisPosition(int k, std::optional<int> intervalMs);

}  // namespace measure
