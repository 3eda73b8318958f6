#pragma once
// The names people read for the brick's codes, once for every side: the
// source types of the log (the grid's "Quellenart"), the sensor types and
// modes (the window's lists, the virtual brick's panel). Plain UTF-8; the
// index of a type or mode name is its code.

#include "protocol/tower.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace protocol::names {

struct SourceTypeEntry {
    int code;
    std::string_view name;
};

// Every source type that has a name; codes 5 to 7, above 15 and negative have none.
inline constexpr std::array<SourceTypeEntry, 13> kSourceTypes = {{
    {tower::source::Variable, "Variable"},
    {tower::source::Timer, "Timer"},
    {tower::source::Constant, "Constant"},
    {tower::source::MotorState, "Motor-Status"},
    {tower::source::Random, "Random"},
    {tower::source::ProgramSlot, "Prg.-Status"},
    {tower::source::SensorValue, "Sensor Value"},
    {tower::source::SensorType, "Sensor Type"},
    {tower::source::SensorMode, "Sensor Mode"},
    {tower::source::SensorRaw, "Sensor Raw"},
    {tower::source::SensorBoolean, "Sensor Boolean"},
    {tower::source::Clock, "Watch"},
    {tower::source::Message, "IR Message"},
}};

// The name of a source type, empty when it has none.
constexpr std::string_view sourceTypeName(int code)
{
    for (const SourceTypeEntry& e : kSourceTypes)
        if (e.code == code)
            return e.name;
    return {};
}

// Sensor types by code, as the window lists them.
inline constexpr std::array<std::string_view, 5> kSensorTypes = {"Kein", "Tast", "Temp", "Licht", "Rotation"};
// Sensor modes by code, as the window lists them.
inline constexpr std::array<std::string_view, 8> kSensorModes = {"roh",     "w/f",     "Flanke",     "ein-aus",
                                                                 "Prozent", "Celsius", "Fahrenheit", "Winkel"};
static_assert(kSensorTypes.size() == tower::sensor::TypeRotation + 1u);
static_assert(kSensorModes.size() == tower::sensor::ModeAngle + 1u);

// The name of a sensor type or mode, empty for a code outside the lists.
constexpr std::string_view sensorTypeName(int type)
{
    return tower::sensor::validType(type) ? kSensorTypes[static_cast<std::size_t>(type)] : std::string_view();
}
constexpr std::string_view sensorModeName(int mode)
{
    return tower::sensor::validMode(mode) ? kSensorModes[static_cast<std::size_t>(mode)] : std::string_view();
}

// What the connect chooses in the window's lists: a light sensor, in percent.
inline constexpr int kDefaultSensorType = tower::sensor::TypeLight;
inline constexpr int kDefaultSensorMode = tower::sensor::ModePercent;

}  // namespace protocol::names
