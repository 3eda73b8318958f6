#pragma once
// A virtual brick's published tower: beside the link "tower-N" that names its
// pseudo-terminal lies the file "tower-N.lock", which names the same terminal
// and which the brick holds locked for as long as it serves it. The kernel
// lets go of the lock however the brick ends, so a link that a killed brick
// left behind is known as stale: the terminal number it names may belong to
// somebody else's terminal by now. Plain C++: the control and the virtual
// brick share it.

#include "protocol/result.h"

#include <string>

namespace protocol::towerlock {

// "LINK.lock".
std::string lockPath(const std::string& link);

// The brick's side: creates (mode 0600) and locks the lock file of `link` and
// writes the terminal's path into it. The descriptor holds the lock for as
// long as it is open. Fails when another process holds it.
Result<int> hold(const std::string& link, const std::string& terminal);

// Removes the lock file when it is still the one `fd` holds, and closes fd.
void release(const std::string& link, int fd);

struct Publication {
    enum class State {
        None,   // no lock file beside the path: not a published tower
        Alive,  // its brick holds the lock
        Stale,  // the lock file is there and nobody holds it
    };
    State state = State::None;
    std::string terminal;  // Alive: the terminal the brick serves
};

// The control's side, before it opens `path`: whether a lock file lies
// beside it and whether a brick still holds it. Opens no terminal.
Publication examine(const std::string& path);

}  // namespace protocol::towerlock
