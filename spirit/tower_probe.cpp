// quorvel-tower-probe [PORT]: whether port N reaches a tower rather than the
// virtual brick, for the scripts that start a virtual brick only when there
// is none. Exit 0, printing the device, when QUORVEL_TOWER_N names one (the
// user's choice, even if it cannot be opened: the control then says why) or
// when an N-th USB tower is plugged in; else exit 1. Opens nothing.

#include "spirit/tower_device.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    int port = 1;
    if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || (port = std::atoi(argv[1])) < 1))) {
        std::fprintf(stderr, "usage: quorvel-tower-probe [PORT]\n"
                             "exit 0 when port PORT (default 1) reaches a tower: QUORVEL_TOWER_PORT is set,\n"
                             "or a USB tower (0694:0001) is plugged in; else exit 1\n");
        return 2;
    }
    if (const auto named = spirit::towerFromEnvironment(port)) {
        std::printf("tower %s (%s)\n", qPrintable(named->path), qPrintable(named->variable));
        return 0;
    }
    if (const auto usb = spirit::usbTower(port)) {
        std::printf("tower %s (USB)\n", qPrintable(usb->path));
        return 0;
    }
    return 1;
}
