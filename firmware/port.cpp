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
    // A virtual brick that answers on the port's socket only, as the
    // practice with Quorvel starts it: it holds the port, so the practice
    // of the loader cannot start its own brick there.
    tower::PortSearch any = how;
    any.towersOnly = false;
    if (const Result<tower::PortAnswer> other = tower::searchPort(port, any);
        other && other.value().kind == tower::PortAnswer::Kind::CallLink)
        return tower::failure(Failure::Kind::Refused,
                              QStringLiteral("Auf Port %1 läuft ein virtueller Brick ohne Tower (etwa vom Üben mit "
                                             "Quorvel), und die Firmware lädt nur über einen Tower; schließen Sie das "
                                             "Fenster von Quorvel-Brick und wählen Sie dann im Menü von "
                                             "Quorvel-Firmware „Mit dem virtuellen Brick üben“")
                                  .arg(port));
    // For a teacher at the machine: what to plug in, or how to practise
    // without a brick.
    return tower::failure(Failure::Kind::Unavailable,
                           QStringLiteral("Auf Port %1 ist kein Tower zu finden; stecken Sie den USB-Tower ein, oder "
                                          "wählen Sie zum Üben im Menü von Quorvel-Firmware „Mit dem virtuellen "
                                          "Brick üben“")
                               .arg(port));
}

}  // namespace firmware
