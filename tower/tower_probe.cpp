// quorvel-tower-probe [--towers-only] [PORT]: what answers on port N, by the
// control's own port search (port_search.h), for the scripts that start a
// virtual brick only when nothing answers. Exit 0, printing what answers:
//   Tower PATH (QUORVEL_TOWER_N)  the device the user named (even if it
//                                 cannot be opened: the control then says why)
//   Brick PATH (Socket)           a virtual brick's call link
//   Tower PATH (virtueller Brick) a virtual brick's published tower
//   Tower PATH (USB)              the N-th USB tower
// else exit 1 (with the reason on standard error when the search failed).
// --towers-only leaves the call link out, as the firmware loader does.
// Opens no device; the call link is tried by connecting.

#include "tower/port_search.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int usage()
{
    std::fprintf(stderr, "Aufruf: quorvel-tower-probe [--towers-only] [PORT]\n"
                         "Rückgabewert 0, wenn auf Port PORT (Vorgabe 1) etwas antwortet: das Gerät aus\n"
                         "QUORVEL_TOWER_PORT, ein virtueller Brick (sein Socket oder sein Tower) oder ein\n"
                         "USB-Tower (0694:0001); sonst 1. --towers-only: nur Tower zählen\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    tower::PortSearch how;
    int port = 1;
    bool havePort = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--towers-only") == 0) {
            how.towersOnly = true;
            continue;
        }
        char* end = nullptr;
        const long n = std::strtol(argv[i], &end, 10);
        if (havePort || *argv[i] == '\0' || *end != '\0' || n < 1 || n > 9999)
            return usage();
        port = static_cast<int>(n);
        havePort = true;
    }
    const tower::Result<tower::PortAnswer> found = tower::searchPort(port, how);
    if (!found) {
        std::fprintf(stderr, "quorvel-tower-probe: %s\n", found.error().c_str());
        return 1;
    }
    const tower::PortAnswer& a = found.value();
    switch (a.kind) {
    case tower::PortAnswer::Kind::Nothing: return 1;
    case tower::PortAnswer::Kind::NamedDevice:
        std::printf("Tower %s (%s)\n", qPrintable(a.device.path), qPrintable(a.device.variable));
        break;
    case tower::PortAnswer::Kind::CallLink: std::printf("Brick %s (Socket)\n", qPrintable(a.socketPath)); break;
    case tower::PortAnswer::Kind::PublishedTower:
        std::printf("Tower %s (virtueller Brick)\n", qPrintable(a.device.path));
        break;
    case tower::PortAnswer::Kind::UsbTower: std::printf("Tower %s (USB)\n", qPrintable(a.device.path)); break;
    }
    return 0;
}
