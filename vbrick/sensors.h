#pragma once
// The brick's three sensor inputs: where each reading comes from (its
// source) and how the program's type and mode turn it into a value.
//
// A source gives a level in percent of the input's range, 0 to 100; the
// input reads it as raw = round(level * 1023 / 100). The mode then converts
// the raw reading (see vbrick/README.md for the full table).

#include "protocol/result.h"
#include "protocol/names.h"
#include "protocol/tower.h"

#include <cstdint>
#include <optional>
#include <random>
#include <string>

namespace vbrick {

struct Source {
    enum class Kind { Const, Manual, Sine, Ramp, Noise, Step };
    Kind kind = Kind::Const;
    double low = 0;       // const and manual: the level
    double high = 0;
    double periodS = 1;   // sine, ramp, step

    // Parses "const:57", "manual:30", "sine:20:80:5s", "ramp:0:100:10s",
    // "noise:40:60", "step:10:90:2s" (periods in s or ms, plain numbers are
    // seconds). The failure says what was expected.
    static protocol::Result<Source> parse(const std::string& text);
    std::string describe() const;
    // Level in percent at simulated time t (seconds).
    double levelAt(double t, std::mt19937& rng) const;
};

int rawOfLevel(double level);

// The brick's own numbers (protocol/tower.h), as enumerations for the switches.
namespace sensor = protocol::tower::sensor;
enum SensorType {
    TypeNone = sensor::TypeNone, TypeTouch = sensor::TypeTouch, TypeTemperature = sensor::TypeTemperature,
    TypeLight = sensor::TypeLight, TypeRotation = sensor::TypeRotation
};
enum SensorMode {
    ModeRaw = sensor::ModeRaw, ModeBoolean = sensor::ModeBoolean, ModeEdge = sensor::ModeEdges,
    ModePulse = sensor::ModePulses, ModePercent = sensor::ModePercent, ModeCelsius = sensor::ModeCelsius,
    ModeFahrenheit = sensor::ModeFahrenheit, ModeAngle = sensor::ModeAngle
};

// The window's names of a type and a mode (protocol/names.h), "?" outside the lists.
const char* typeName(int type);
const char* modeName(int mode);

// The value of a raw reading in a mode that needs no history.
int convert(int mode, int raw);

class Input {
public:
    Source source;
    int type = TypeNone;
    int mode = ModeRaw;
    int slope = 0;

    void setType(int t) { type = t; }
    void setMode(int m, int s);
    // Scans the input up to simulated time t: the counting modes and the
    // slope detector see every 10 ms step.
    void advanceTo(double t, std::mt19937& rng);
    int raw() const { return m_raw; }
    bool boolean() const { return m_bool; }
    int value() const;

private:
    void scan(int raw);
    double m_scanned = -1;
    int m_raw = 0;
    int m_lastRaw = -1;
    bool m_bool = false;
    int m_count = 0;
};

}  // namespace vbrick
