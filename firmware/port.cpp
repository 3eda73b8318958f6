#include "port.h"

#include "spirit/port_search.h"

namespace firmware {

using spirit::Failure;

Result<FoundTower> findTower(int port, const QString& sysRoot, const QString& devRoot)
{
    spirit::PortSearch how;
    how.towersOnly = true;
    how.sysRoot = sysRoot;
    how.devRoot = devRoot;
    const Result<spirit::PortAnswer> found = spirit::searchPort(port, how);
    if (!found)
        return found.failure();
    if (found.value().isTower())
        return FoundTower{found.value().device, found.value().description()};
    // For a teacher at the machine: what to plug in, or how to practise
    // without a brick.
    return spirit::failure(Failure::Kind::Unavailable,
                           QStringLiteral("Auf Port %1 ist kein Tower zu finden; stecken Sie den USB-Tower ein, oder "
                                          "wählen Sie zum Üben im Menü von Quorvel-Firmware „Mit dem virtuellen "
                                          "Brick üben“")
                               .arg(port));
}

}  // namespace firmware
