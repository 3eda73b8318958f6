#include "port_search.h"

#include "protocol/socketpath.h"
#include "protocol/towerlock.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace tower {

namespace sock = protocol::sock;
namespace towerlock = protocol::towerlock;

namespace {

// Whether a brick of the user's own accepts at path; the connection is
// closed at once.
Result<bool> accepts(const QString& path)
{
    const Result<int> fd = sock::connectTo(QFile::encodeName(path).toStdString(), ::getuid());
    if (!fd)
        return fd.failure();
    if (fd.value() < 0)
        return false;
    ::close(fd.value());
    return true;
}

// The tower a virtual brick publishes for the port, while that brick lives:
// a link that a brick left behind, gone or stale, does not answer.
std::optional<QString> publishedTower(const std::string& dir, int port)
{
    const QString link = QString::fromStdString(dir) + QStringLiteral("/tower-%1").arg(port);
    // exists() follows the link.
    if (!QFileInfo::exists(link))
        return std::nullopt;
    if (towerlock::examine(QFile::encodeName(link).toStdString()).state != towerlock::Publication::State::Alive)
        return std::nullopt;
    return link;
}

}  // namespace

QString PortAnswer::description() const
{
    switch (kind) {
    case Kind::Nothing: return QStringLiteral("nichts");
    case Kind::NamedDevice: return QStringLiteral("%1 aus %2").arg(device.path, device.variable);
    case Kind::CallLink: return QStringLiteral("virtueller Brick, %1").arg(socketPath);
    case Kind::PublishedTower: return QStringLiteral("virtueller Brick, %1").arg(device.path);
    case Kind::UsbTower: return QStringLiteral("USB-Tower %1").arg(device.path);
    }
    return {};
}

Result<PortAnswer> searchPort(int port, const PortSearch& how)
{
    if (const std::optional<TowerDevice> named = towerFromEnvironment(port))
        return PortAnswer{PortAnswer::Kind::NamedDevice, *named, {}};

    const std::string dir = sock::runtimeDir();
    if (const Result<> own = sock::ensureRuntimeDir(dir, ::getuid()); !own)
        return own.failure();
    if (!how.towersOnly) {
        const QString path = QString::fromStdString(sock::socketPath(port));
        const Result<bool> answered = how.callLink ? how.callLink(path) : accepts(path);
        if (!answered)
            return answered.failure();
        if (answered.value())
            return PortAnswer{PortAnswer::Kind::CallLink, {}, path};
    }
    if (const std::optional<QString> link = publishedTower(dir, port)) {
        // Named for the texts as the place it came from ("Das Gerät … aus
        // dem virtuellen Brick"); a terminal, so it is opened as a serial line.
        const TowerDevice device{*link, TowerDevice::Kind::Serial, QStringLiteral("dem virtuellen Brick")};
        return PortAnswer{PortAnswer::Kind::PublishedTower, device, {}};
    }
    if (const std::optional<TowerDevice> usb = usbTower(port, how.sysRoot, how.devRoot))
        return PortAnswer{PortAnswer::Kind::UsbTower, *usb, {}};
    return PortAnswer{};
}

}  // namespace tower
