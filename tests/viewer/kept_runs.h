#pragma once
// Kept runs for the viewer's tests and benchmarks, written by the
// measurement layer itself, as a download writes them: the CSV and, when
// the program is known, its settings file beside it.

#include "measure/keptfile.h"
#include "measure/measurement.h"
#include "measure/sensors.h"
#include "measure/settings.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <optional>
#include <vector>

namespace testsupport {

// The settings of a program that logs input 1 in mode `mode`.
inline measure::RunSettings programOf(int sensorType, int mode, int intervalMs, int count)
{
    measure::RunSettings s;
    s.input = 1;
    s.sensorType = sensorType;
    s.mode = mode;
    s.slope = 0;
    s.intervalMs = intervalMs;
    s.sampleCount = count;
    s.beep = false;
    s.slot = 1;
    s.transferred = QDateTime(QDate(2026, 12, 18), QTime(9, 0));
    return s;
}

inline measure::RunSettings celsiusAt(int intervalMs, int count)
{
    return programOf(measure::TypeTemperature, measure::ModeCelsius, intervalMs, count);
}

// Keeps the logged values (sensor values of input 1) as a run taken at
// `taken` into folder; with settings, their file beside it. The CSV's path.
inline QString keepRun(const QString& folder, const QDateTime& taken, const std::vector<int>& logged,
                       const std::optional<measure::RunSettings>& settings = std::nullopt)
{
    measure::Measurement m;
    m.taken = taken;
    for (int v : logged)
        m.records.push_back({9, 1, v});
    const protocol::Result<QString> path = measure::keep(m, folder);
    if (!path)
        return {};
    if (settings && !measure::writeSettings(measure::settingsPathFor(*path), *settings, *path))
        return {};
    return *path;
}

inline QByteArray md5Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex();
}

}  // namespace testsupport
