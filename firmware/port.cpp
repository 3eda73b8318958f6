#include "port.h"

#include "protocol/socketpath.h"

#include <QFileInfo>
#include <unistd.h>

namespace firmware {

namespace sock = protocol::sock;
using spirit::Failure;

namespace {

// The virtual brick's published tower, when its folder is the user's own.
std::optional<QString> publishedTower(int port)
{
    const std::string dir = sock::socketDir();
    if (!QFileInfo(QString::fromStdString(dir)).isDir() || !sock::ensureSocketDir(dir, ::getuid()))
        return std::nullopt;
    const QString link = QString::fromStdString(dir) + QStringLiteral("/tower-%1").arg(port);
    // exists() follows the link: one left by a brick that has gone does not count.
    if (!QFileInfo::exists(link))
        return std::nullopt;
    return link;
}

}  // namespace

Result<FoundTower> findTower(int port, const QString& sysRoot, const QString& devRoot)
{
    if (const auto named = spirit::towerFromEnvironment(port))
        return FoundTower{*named, QStringLiteral("%1 aus %2").arg(named->path, named->variable)};
    if (const auto link = publishedTower(port)) {
        // Named for the texts as the place it came from: "Das Gerät ... aus
        // dem virtuellen Brick"; a terminal, so it is opened as a serial line.
        spirit::TowerDevice device{*link, spirit::TowerDevice::Kind::Serial, QStringLiteral("dem virtuellen Brick")};
        return FoundTower{device, QStringLiteral("virtueller Brick, %1").arg(*link)};
    }
    if (const auto usb = spirit::usbTower(port, sysRoot, devRoot))
        return FoundTower{*usb, QStringLiteral("USB-Tower %1").arg(usb->path)};
    // For a teacher at the machine: what to plug in, or how to practise
    // without a brick.
    return spirit::failure(Failure::Kind::Unavailable,
                           QStringLiteral("Auf Port %1 ist kein Tower zu finden; stecken Sie den USB-Tower ein, oder "
                                          "wählen Sie zum Üben im Menü von Quorvel-Firmware „Mit dem virtuellen "
                                          "Brick üben“")
                               .arg(port));
}

}  // namespace firmware
