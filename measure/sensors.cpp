/*
 * Turns the name tables of protocol/names.h into Qt strings and lists, and finds a code as the
 * position of its name in such a list, so the order of the tables fixes the codes.
 */
#include "sensors.h"

namespace measure {

namespace {

// The length goes along because a string_view need not end in a zero byte.
QString text(std::string_view name) { return QString::fromUtf8(name.data(), qsizetype(name.size())); }

template <std::size_t N>
QStringList list(const std::array<std::string_view, N>& names)
{
    QStringList out;
    for (std::string_view name : names)
        out << text(name);
    return out;
}

}  // namespace

QStringList sensorTypeNames() { return list(protocol::names::kSensorTypes); }
QStringList sensorModeNames() { return list(protocol::names::kSensorModes); }

QStringList inputNames()
{
    QStringList out;
    for (int i = 1; i <= kInputs; ++i)
        out << QString::number(i);
    return out;
}

QString sensorTypeName(int type) { return text(protocol::names::sensorTypeName(type)); }
QString sensorModeName(int mode) { return text(protocol::names::sensorModeName(mode)); }

int sensorTypeCode(const QString& name) { return int(sensorTypeNames().indexOf(name)); }
int sensorModeCode(const QString& name) { return int(sensorModeNames().indexOf(name)); }

}  // namespace measure
