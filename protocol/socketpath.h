#pragma once
// Where the brick link lives and who may use it. Port N is the Unix socket
// "brick-N" in a directory that only the user can enter:
// $XDG_RUNTIME_DIR/quorvel, or <temp>/quorvel-<uid> without XDG_RUNTIME_DIR.
// Both ends check the peer's user id. Texts are German: the control shows
// them to the user as its error descriptions.

#include "protocol/result.h"

#include <string>
#include <sys/types.h>

namespace protocol::sock {

std::string socketDir();
std::string socketPath(int port);

// Creates dir with mode 0700 when missing (its parent must exist). Done when
// dir is a real directory owned by `owner` and closed to group and others,
// else the reason for refusing it.
Result<> ensureSocketDir(const std::string& dir, uid_t owner);

// The user id of the process at the other end of a connected Unix socket.
bool peerUid(int fd, uid_t* uid);

// Done when the peer of fd runs as `expected`, else the reason to refuse it.
Result<> checkPeer(int fd, uid_t expected);

}  // namespace protocol::sock
