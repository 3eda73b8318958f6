#pragma once
// Which tower reaches the brick on port N, found by the control's own port
// search (tower/port_search.h): the device QUORVEL_TOWER_N names, else the
// tower the virtual brick publishes for port N ($XDG_RUNTIME_DIR/quorvel/
// tower-N, from quorvel-brick --tower), else the N-th USB tower. The loader
// speaks the brick's own protocol only, so the call link does not count.

#include "tower/result.h"
#include "tower/tower_device.h"

namespace firmware {

using tower::Result;

struct FoundTower {
    tower::TowerDevice device;
    // For the window and the terminal: "USB-Tower /dev/usb/tower0".
    QString description;
};

Result<FoundTower> findTower(int port, const QString& sysRoot = QStringLiteral("/sys"),
                             const QString& devRoot = QStringLiteral("/dev"));

}  // namespace firmware
