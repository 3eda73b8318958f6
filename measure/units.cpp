/*
 * Turns logged integers into values, texts and axis labels by one table with a row for each sensor
 * mode. The value functions look up their row through unitOf and fall back to the bare integer
 * when the mode is unknown; the time functions ask hasTime and fall back to the entry's number.
 */
#include "units.h"

#include "sensors.h"

#include <cmath>

namespace measure {

const std::vector<Unit>& units()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<Unit> table = {
        {ModeRaw, QStringLiteral("Rohwert"), {}, 1, 0, false, QStringLiteral("0 bis 1023")},
        {ModeBoolean, QStringLiteral("Zustand"), {}, 1, 0, false, QStringLiteral("0 oder 1")},
        {ModeEdges, QStringLiteral("Anzahl der Flanken"), {}, 1, 0, false, QStringLiteral("gezählte Flanken")},
        {ModePulses, QStringLiteral("Anzahl der Impulse"), {}, 1, 0, false, QStringLiteral("gezählte Impulse")},
        {ModePercent, QStringLiteral("Wert"), QStringLiteral("%"), 1, 0, true, QStringLiteral("0 bis 100 %")},
        {ModeCelsius, QStringLiteral("Temperatur"), QStringLiteral("°C"), 0.1, 1, true,
         QStringLiteral("Zehntelgrad: 215 ist 21,5 °C")},
        {ModeFahrenheit, QStringLiteral("Temperatur"), QStringLiteral("°F"), 0.1, 1, true,
         QStringLiteral("Zehntelgrad: 707 ist 70,7 °F")},
        {ModeAngle, QStringLiteral("Winkel"), QStringLiteral("°"), 22.5, 1, false,
         QStringLiteral("Sechzehntel einer Umdrehung: 4 ist 90,0°")},
    };
    return table;
}

std::optional<Unit> unitOf(std::optional<int> mode)
{
    if (!mode)
        return std::nullopt;
    // Searched by code, not by position, so a row's place does not matter here.
    for (const Unit& u : units())
        if (u.mode == *mode)
            return u;
    return std::nullopt;
}

double valueOf(std::optional<int> mode, int logged)
{
    const std::optional<Unit> unit = unitOf(mode);
    return unit ? logged * unit->factor : double(logged);
}

QString germanNumber(double value, int decimals)
{
    // Rounded first, so that -0,04 does not show as "-0,0".
    const double scale = std::pow(10.0, decimals);
    double rounded = std::round(value * scale) / scale;
    if (rounded == 0)
        rounded = 0;
    // The 'f' format never switches to an exponent, and QString::number uses a point in every
    // locale, so one replacement is enough.
    QString text = QString::number(rounded, 'f', decimals);
    text.replace(QLatin1Char('.'), QLatin1Char(','));
    return text;
}

QString formatValue(std::optional<int> mode, int logged)
{
    const std::optional<Unit> unit = unitOf(mode);
    if (!unit)
        return QString::number(logged);
    // Angle 3 is 3 x 22.5 = 67.5 and shows as "67,5°"; Celsius 215 becomes 21.5 and shows as "21,5
    // °C".
    const QString number = germanNumber(logged * unit->factor, unit->decimals);
    if (unit->symbol.isEmpty())
        return number;
    return number + (unit->spaced ? QStringLiteral(" ") : QString()) + unit->symbol;
}

QString valueAxisLabel(std::optional<int> mode)
{
    const std::optional<Unit> unit = unitOf(mode);
    if (!unit)
        return QStringLiteral("Wert, wie geloggt (Einheit unbekannt)");
    if (unit->symbol.isEmpty())
        return unit->quantity;
    return QStringLiteral("%1 in %2").arg(unit->quantity, unit->symbol);
}

bool hasTime(std::optional<int> intervalMs) { return intervalMs && *intervalMs > 0; }

// Multiplied as double, so a long run cannot overflow int. Entry 1 is at 0; entry 3 at 250 ms is
// at 0.5.
double secondsOf(int k, int intervalMs) { return (k - 1) * double(intervalMs) / 1000.0; }

QString formatSeconds(double seconds)
{
    // Whole milliseconds at most; trailing zeros go.
    QString text = germanNumber(seconds, 3);
    // The comma stops the loop, so zeros of the whole part stay: "10,000" becomes "10," and then
    // "10"; "0,250" becomes "0,25".
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char(',')))
        text.chop(1);
    return text;
}

QString timeAxisLabel(std::optional<int> intervalMs)
{
    return hasTime(intervalMs) ? QStringLiteral("Zeit in s") : QStringLiteral("Messwert Nr. (Zeitintervall unbekannt)");
}

double axisPosition(int k, std::optional<int> intervalMs)
{
    // The first entry sits at 0 with a time, but at 1 without.
    return hasTime(intervalMs) ? secondsOf(k, *intervalMs) : double(k);
}

}  // namespace measure
