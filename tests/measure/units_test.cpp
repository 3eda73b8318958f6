// The unit and the time of a logged value: what a teacher reads off an axis
// and a readout, for every mode and for a run whose mode is unknown.

#include "support/qstring_print.h"

#include "measure/sensors.h"
#include "measure/units.h"

#include <gtest/gtest.h>

namespace {

using measure::formatValue;
using measure::valueAxisLabel;

TEST(Units, EveryModeShowsItsValueInItsUnit)
{
    const struct {
        std::optional<int> mode;
        int logged;
        double value;
        const char* shown;
        const char* axis;
    } cases[] = {
        {measure::ModeRaw, 696, 696, "696", "Rohwert"},
        {measure::ModeRaw, 1023, 1023, "1023", "Rohwert"},
        {measure::ModeBoolean, 1, 1, "1", "Zustand"},
        {measure::ModeEdges, 12, 12, "12", "Anzahl der Flanken"},
        {measure::ModePulses, 7, 7, "7", "Anzahl der Impulse"},
        {measure::ModePercent, 45, 45, "45 %", "Wert in %"},
        {measure::ModeCelsius, 215, 21.5, "21,5 °C", "Temperatur in °C"},
        {measure::ModeCelsius, -5, -0.5, "-0,5 °C", "Temperatur in °C"},
        {measure::ModeCelsius, 0, 0, "0,0 °C", "Temperatur in °C"},
        {measure::ModeCelsius, 1000, 100, "100,0 °C", "Temperatur in °C"},
        {measure::ModeFahrenheit, 707, 70.7, "70,7 °F", "Temperatur in °F"},
        {measure::ModeAngle, 4, 90, "90,0°", "Winkel in °"},
        {measure::ModeAngle, 1, 22.5, "22,5°", "Winkel in °"},
        {measure::ModeAngle, -17, -382.5, "-382,5°", "Winkel in °"},
        // Unknown: the value as it came, and the axis says so.
        {std::nullopt, 215, 215, "215", "Wert, wie geloggt (Einheit unbekannt)"},
        {8, 215, 215, "215", "Wert, wie geloggt (Einheit unbekannt)"},
        {-1, -3, -3, "-3", "Wert, wie geloggt (Einheit unbekannt)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << (c.mode ? *c.mode : -99) << ", " << c.logged);
        EXPECT_DOUBLE_EQ(measure::valueOf(c.mode, c.logged), c.value);
        EXPECT_EQ(formatValue(c.mode, c.logged), QString::fromUtf8(c.shown));
        EXPECT_EQ(valueAxisLabel(c.mode), QString::fromUtf8(c.axis));
    }
}

// The table has one row per mode the window lists, in its order, so that
// nothing the window can choose is missing from it.
TEST(Units, TheTableCoversEveryModeOfTheWindow)
{
    const QStringList modes = measure::sensorModeNames();
    ASSERT_EQ(measure::units().size(), std::size_t(modes.size()));
    for (std::size_t i = 0; i < measure::units().size(); ++i) {
        EXPECT_EQ(measure::units()[i].mode, int(i)) << modes[qsizetype(i)].toStdString();
        EXPECT_FALSE(measure::units()[i].quantity.isEmpty());
        EXPECT_FALSE(measure::units()[i].range.isEmpty());
    }
}

TEST(Units, TheTimeOfAnEntryCountsFromTheFirstValue)
{
    const struct {
        int k;
        std::optional<int> interval;
        double position;
        const char* time;  // empty: no time, the entry's number
        const char* axis;
    } cases[] = {
        {1, 1000, 0, "0", "Zeit in s"},
        {11, 1000, 10, "10", "Zeit in s"},
        {30, 1000, 29, "29", "Zeit in s"},
        {2, 250, 0.25, "0,25", "Zeit in s"},
        {4, 10, 0.03, "0,03", "Zeit in s"},
        {3001, 60000, 180000, "180000", "Zeit in s"},
        // A wait of 0 has no pace; unknown has no time.
        {5, 0, 5, "", "Messwert Nr. (Zeitintervall unbekannt)"},
        {5, -10, 5, "", "Messwert Nr. (Zeitintervall unbekannt)"},
        {5, std::nullopt, 5, "", "Messwert Nr. (Zeitintervall unbekannt)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "entry " << c.k << ", interval " << (c.interval ? *c.interval : -99));
        EXPECT_DOUBLE_EQ(measure::axisPosition(c.k, c.interval), c.position);
        EXPECT_EQ(measure::timeAxisLabel(c.interval), QString::fromUtf8(c.axis));
        EXPECT_EQ(measure::hasTime(c.interval), *c.time != '\0');
        if (measure::hasTime(c.interval)) {
            EXPECT_EQ(measure::formatSeconds(measure::secondsOf(c.k, *c.interval)), QString::fromUtf8(c.time));
        }
    }
}

TEST(Units, GermanNumbers)
{
    const struct {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {21.5, 1, "21,5"}, {-0.04, 1, "0,0"}, {1234567.25, 2, "1234567,25"},
        {-12.346, 2, "-12,35"}, {3, 0, "3"},  {0.1 + 0.2, 1, "0,3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(measure::germanNumber(c.value, c.decimals), QString::fromUtf8(c.text)) << c.value;
}

}  // namespace
