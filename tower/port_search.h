#pragma once
// What answers on port N: the one search that the control, the firmware
// loader and the practice launcher (through quorvel-tower-probe) share, so
// they never disagree about which brick a port reaches. In this order:
//
//  1. the device QUORVEL_TOWER_N names: the user's choice, which counts even
//     when it cannot be opened (opening it then says why), never a quiet
//     fall-back to another brick;
//  2. the virtual brick's call link ($XDG_RUNTIME_DIR/quorvel/brick-N), in a
//     folder that must be the user's own (else the search fails and says
//     why); not for a program that speaks only the brick's own protocol;
//  3. the tower a virtual brick publishes (quorvel-brick --tower) in that
//     folder, while its brick holds the lock beside it; opening it checks
//     again that it leads to that brick's terminal;
//  4. the N-th USB tower that sysfs lists.
//
// Nothing is opened, except that the call link is tried by connecting (or
// by the caller's own opening, which then stays open).

#include "tower/result.h"
#include "tower/tower_device.h"

#include <functional>

namespace tower {

struct PortAnswer {
    enum class Kind { Nothing, NamedDevice, CallLink, PublishedTower, UsbTower };
    Kind kind = Kind::Nothing;
    TowerDevice device;  // the three tower kinds
    QString socketPath;  // CallLink
    // For texts: "USB-Tower /dev/usb/tower0", "virtueller Brick, …".
    QString description() const;
    bool isTower() const { return kind == Kind::NamedDevice || kind == Kind::PublishedTower || kind == Kind::UsbTower; }
};

struct PortSearch {
    // The firmware loader speaks only the brick's own protocol, which the
    // call link does not carry: it is not tried.
    bool towersOnly = false;
    // Whether the call link answers at this socket: true when it does. By
    // default a connection that is closed again; the control passes its
    // own opening, so a brick that answers is reached once.
    std::function<Result<bool>(const QString& socketPath)> callLink;
    // Tests pass a fake sysfs and /dev.
    QString sysRoot = QStringLiteral("/sys");
    QString devRoot = QStringLiteral("/dev");
};

Result<PortAnswer> searchPort(int port, const PortSearch& how = {});

}  // namespace tower
