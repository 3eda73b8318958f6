/*
 * Simulates sensor inputs from a text description to the program's value. Source::parse() turns
 * the text into a signal, levelAt() gives its level in percent at a time, and rawOfLevel() scales
 * that to 0 to 1023. Input::advanceTo() samples the source in fixed steps and passes each reading
 * to scan(), which keeps the on/off state and the count. value() reports what the last scan left,
 * so time must be advanced before it is read.
 */
#include "sensors.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>
#include <vector>

namespace vbrick {

namespace {

// Keeps empty parts and returns at least one, so parse() can read p[0] even for an empty text.
std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> parts;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    return parts;
}

bool number(const std::string& s, double* out)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // The whole text must be a finite number: "5x" fails here, as do "inf" and "nan".
    if (end != s.c_str() + s.size() || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

bool period(std::string s, double* out)
{
    double scale = 1;
    // The ms ending is tried first because it ends in s too: "500ms" gives 0.5, while "5s" and "5"
    // both give 5.
    if (s.size() > 2 && s.compare(s.size() - 2, 2, "ms") == 0) {
        scale = 0.001;
        s.resize(s.size() - 2);
    } else if (s.size() > 1 && s.back() == 's') {
        s.pop_back();
    }
    double v = 0;
    if (!number(s, &v) || v <= 0)
        return false;
    *out = v * scale;
    return true;
}

}  // namespace

protocol::Result<Source> Source::parse(const std::string& text)
{
    const std::vector<std::string> p = split(text, ':');
    Source s;
    const std::string& kind = p[0];
    auto bad = [&](const std::string& form) -> protocol::Result<Source> {
        return protocol::Failure{protocol::Failure::Kind::Invalid, "bad source '" + text + "', expected " + form};
    };
    if (kind == "const" || kind == "manual") {
        s.kind = kind == "const" ? Kind::Const : Kind::Manual;
        if (p.size() != 2 || !number(p[1], &s.low))
            return bad(kind == "const" ? "const:LEVEL" : "manual:LEVEL");
        s.high = s.low;
        return s;
    }
    if (kind == "noise") {
        s.kind = Kind::Noise;
        if (p.size() != 3 || !number(p[1], &s.low) || !number(p[2], &s.high))
            return bad("noise:LOW:HIGH");
        return s;
    }
    if (kind == "sine" || kind == "ramp" || kind == "step") {
        s.kind = kind == "sine" ? Kind::Sine : kind == "ramp" ? Kind::Ramp : Kind::Step;
        if (p.size() != 4 || !number(p[1], &s.low) || !number(p[2], &s.high) || !period(p[3], &s.periodS))
            return bad(kind + ":LOW:HIGH:PERIOD");
        return s;
    }
    return bad("const, manual, sine, ramp, noise or step");
}

std::string Source::describe() const
{
    std::ostringstream o;
    switch (kind) {
    case Kind::Const: o << "const:" << low; break;
    case Kind::Manual: o << "manual:" << low; break;
    case Kind::Noise: o << "noise:" << low << ':' << high; break;
    case Kind::Sine: o << "sine:" << low << ':' << high << ':' << periodS << 's'; break;
    case Kind::Ramp: o << "ramp:" << low << ':' << high << ':' << periodS << 's'; break;
    case Kind::Step: o << "step:" << low << ':' << high << ':' << periodS << 's'; break;
    }
    return o.str();
}

double Source::levelAt(double t, std::mt19937& rng) const
{
    // Fraction of the current period, from 0 up to but not including 1. For sine:20:80:5s at t =
    // 2.5 it is 0.5, so the cosine is -1 and the level 80.
    const double phase = periodS > 0 ? std::fmod(std::max(t, 0.0), periodS) / periodS : 0;
    switch (kind) {
    case Kind::Const:
    case Kind::Manual: return low;
    case Kind::Sine: return low + (high - low) * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * phase));
    case Kind::Ramp: return low + (high - low) * phase;
    case Kind::Step: return phase < 0.5 ? low : high;
    case Kind::Noise: return std::uniform_real_distribution<double>(std::min(low, high), std::max(low, high))(rng);
    }
    return low;
}

// Levels outside 0 to 100 are clamped here, not in parse(). A level of 50 gives 511.5, rounded to
// 512.
int rawOfLevel(double level)
{
    return static_cast<int>(std::lround(std::clamp(level, 0.0, 100.0) * 1023.0 / 100.0));
}

const char* typeName(int type)
{
    const std::string_view name = protocol::names::sensorTypeName(type);
    return name.empty() ? "?" : name.data();
}

const char* modeName(int mode)
{
    const std::string_view name = protocol::names::sensorModeName(mode);
    return name.empty() ? "?" : name.data();
}

int convert(int mode, int raw)
{
    switch (mode) {
    case ModeBoolean: return raw < 512 ? 1 : 0;
    case ModePercent: return static_cast<int>(std::lround(raw * 100.0 / 1023.0));
    // Both temperature modes count tenths of a degree: raw 585 gives 250 for 25.0 °C, and 450 +
    // 320 = 770 for 77.0 °F.
    case ModeCelsius: return static_cast<int>(std::lround((785 - raw) * 10.0 / 8.0));
    case ModeFahrenheit: return static_cast<int>(std::lround((785 - raw) * 10.0 / 8.0 * 9.0 / 5.0)) + 320;
    case ModeAngle: return raw * 360 / 1024;
    default: return raw;
    }
}

void Input::setMode(int m, int s)
{
    mode = m;
    slope = s;
    // A new mode starts its counters afresh.
    m_count = 0;
}

void Input::scan(int raw)
{
    bool b = m_bool;
    if (slope == 0) {
        b = raw < 512;
    } else if (m_lastRaw >= 0) {
        // Slope detection: a quick fall reads as pressed, a quick rise as released.
        if (m_lastRaw - raw > slope)
            b = true;
        else if (raw - m_lastRaw > slope)
            b = false;
    }
    // Edge mode counts both changes of state, pulse mode only the return from 1 to 0, so one press
    // and release adds 2 or 1.
    if (b != m_bool) {
        if (mode == ModeEdge)
            ++m_count;
        else if (mode == ModePulse && !b)
            ++m_count;
    }
    m_bool = b;
    m_lastRaw = raw;
    m_raw = raw;
}

void Input::advanceTo(double t, std::mt19937& rng)
{
    constexpr double step = 0.01;
    // On the first call, or when time has run backwards, scanning starts again from this reading.
    // The state is set beforehand so that scan() sees no change and counts nothing.
    if (m_scanned < 0 || t < m_scanned) {
        m_scanned = t;
        const int r = rawOfLevel(source.levelAt(t, rng));
        m_lastRaw = -1;
        m_bool = slope == 0 ? r < 512 : false;
        scan(r);
        return;
    }
    // Long gaps (a brick left idle) are not replayed step by step.
    if (t - m_scanned > 1000 * step)
        m_scanned = t - 1000 * step;
    // Takes whole steps only; the remainder waits for the next call. From 0 to t = 0.025 it scans
    // at 0.01 and 0.02.
    while (m_scanned + step <= t) {
        m_scanned += step;
        scan(rawOfLevel(source.levelAt(m_scanned, rng)));
    }
}

int Input::value() const
{
    if (mode == ModeEdge || mode == ModePulse)
        return m_count;
    // Taken from m_bool rather than convert(), because with a slope set the state depends on
    // earlier readings.
    if (mode == ModeBoolean)
        return m_bool ? 1 : 0;
    return convert(mode, m_raw);
}

}  // namespace vbrick
