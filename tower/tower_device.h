#pragma once
// Which device reaches the brick's tower on port N, and opening it.
//
// Port N's tower is the device named by QUORVEL_TOWER_N when that is set (a
// serial port, the USB tower's node, or a pseudo-terminal), else the N-th USB
// tower (USB id 0694:0001) that sysfs lists. A terminal is set to 2400 baud,
// 8 data bits, odd parity, 1 stop bit, raw; anything else is read and written
// as it is, as the USB tower's node needs.

#include "tower/result.h"

#include <QString>
#include <optional>
#include <vector>

namespace tower {

struct TowerDevice {
    enum class Kind {
        Serial,  // a terminal: termios, the tower echoes what it sends
        Usb,     // the USB tower's node: a filler byte before each packet
    };
    QString path;
    Kind kind = Kind::Serial;
    // Where the name came from, for the texts: "QUORVEL_TOWER_1" or empty for the USB search.
    QString variable;
};

inline constexpr std::uint16_t kTowerVendorId = 0x0694;
inline constexpr std::uint16_t kTowerProductId = 0x0001;

// "QUORVEL_TOWER_N".
QString towerVariable(int port);

// The device QUORVEL_TOWER_N names, when it is set and not empty. Its kind
// is decided when it is opened.
std::optional<TowerDevice> towerFromEnvironment(int port);

// The USB towers' device nodes, in the order of their names
// (sysRoot/class/usbmisc/NAME whose device's parent has the tower's id; the
// node is devRoot/usb/NAME). Tests pass a fake sysfs and /dev.
std::vector<QString> usbTowerNodes(const QString& sysRoot = QStringLiteral("/sys"),
                                   const QString& devRoot = QStringLiteral("/dev"));

// The N-th USB tower (N from 1), if there are that many.
std::optional<TowerDevice> usbTower(int port, const QString& sysRoot = QStringLiteral("/sys"),
                                    const QString& devRoot = QStringLiteral("/dev"));

struct OpenedTower {
    int fd;
    TowerDevice device;  // kind decided: Serial for a terminal
};

// Opens the device non-blocking and, for a terminal, sets the line. The
// failure names the device and says why and what to do.
Result<OpenedTower> openTowerDevice(const TowerDevice& device);

}  // namespace tower
