// quorvel-tower-probe [--towers-only] [PORT]: what answers on port N, by the
// control's own port search (port_search.h), for the scripts that start a
// virtual brick only when nothing answers. Exit 0, printing what answers:
//   tower PATH (QUORVEL_TOWER_N)  the device the user named (even if it
//                                 cannot be opened: the control then says why)
//   brick PATH (call link)        a virtual brick's call link
//   tower PATH (virtual brick)    a virtual brick's published tower
//   tower PATH (USB)              the N-th USB tower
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
    std::fprintf(stderr, "usage: quorvel-tower-probe [--towers-only] [PORT]\n"
                         "exit 0 when something answers on port PORT (default 1): the device\n"
                         "QUORVEL_TOWER_PORT names, a virtual brick (its call link or its tower),\n"
                         "or a USB tower (0694:0001); else exit 1. --towers-only: towers only\n");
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
        std::printf("tower %s (%s)\n", qPrintable(a.device.path), qPrintable(a.device.variable));
        break;
    case tower::PortAnswer::Kind::CallLink: std::printf("brick %s (call link)\n", qPrintable(a.socketPath)); break;
    case tower::PortAnswer::Kind::PublishedTower:
        std::printf("tower %s (virtual brick)\n", qPrintable(a.device.path));
        break;
    case tower::PortAnswer::Kind::UsbTower: std::printf("tower %s (USB)\n", qPrintable(a.device.path)); break;
    }
    return 0;
}
