#include "port.h"

#include "tower/port_search.h"

namespace firmware {

using tower::Failure;

Result<FoundTower> findTower(int port, const QString& sysRoot, const QString& devRoot)
{
    tower::PortSearch how;
    how.towersOnly = true;
    how.sysRoot = sysRoot;
    how.devRoot = devRoot;
    const Result<tower::PortAnswer> found = tower::searchPort(port, how);
    if (!found)
        return found.failure();
    if (found.value().isTower())
        return FoundTower{found.value().device, found.value().description()};
    // For a teacher at the machine: what to plug in, or how to practise
    // without a brick.
    return tower::failure(Failure::Kind::Unavailable,
                           QStringLiteral("Auf Port %1 ist kein Tower zu finden; stecken Sie den USB-Tower ein, oder "
                                          "wählen Sie zum Üben im Menü von Quorvel-Firmware „Mit dem virtuellen "
                                          "Brick üben“")
                               .arg(port));
}

}  // namespace firmware
