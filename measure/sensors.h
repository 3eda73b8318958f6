#pragma once
// The brick's sensor inputs, types and modes as the window names them, for
// the layers with Qt (the window's lists, the settings kept with a run, the
// viewer). The names themselves are written once, in protocol/names.h,
// where the virtual brick reads them too.

#include "protocol/names.h"

#include <QString>
#include <QStringList>

namespace measure {

// The brick's sensor inputs; the window numbers them from 1.
inline constexpr int kInputs = protocol::tower::sensor::kInputs;

// Sensor types and modes by their codes (the list positions of the window).
enum SensorType : int {
    TypeNone = protocol::tower::sensor::TypeNone,
    TypeTouch = protocol::tower::sensor::TypeTouch,
    TypeTemperature = protocol::tower::sensor::TypeTemperature,
    TypeLight = protocol::tower::sensor::TypeLight,
    TypeRotation = protocol::tower::sensor::TypeRotation,
};
enum SensorMode : int {
    ModeRaw = protocol::tower::sensor::ModeRaw,
    ModeBoolean = protocol::tower::sensor::ModeBoolean,
    ModeEdges = protocol::tower::sensor::ModeEdges,
    ModePulses = protocol::tower::sensor::ModePulses,
    ModePercent = protocol::tower::sensor::ModePercent,
    ModeCelsius = protocol::tower::sensor::ModeCelsius,
    ModeFahrenheit = protocol::tower::sensor::ModeFahrenheit,
    ModeAngle = protocol::tower::sensor::ModeAngle,
};

// What the connect chooses in the window's lists.
inline constexpr int kDefaultSensorType = protocol::names::kDefaultSensorType;
inline constexpr int kDefaultSensorMode = protocol::names::kDefaultSensorMode;

// The window's lists, in code order: "Kein", "Tast", ...; "roh", "w/f", ...
QStringList sensorTypeNames();
QStringList sensorModeNames();
// The inputs as the window lists them: "1", "2", "3".
QStringList inputNames();
// One name, empty for a code outside the list.
QString sensorTypeName(int type);
QString sensorModeName(int mode);
// The code of a name (exact, as the lists have it), -1 when none has it.
int sensorTypeCode(const QString& name);
int sensorModeCode(const QString& name);

}  // namespace measure
