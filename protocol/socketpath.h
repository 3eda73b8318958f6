#pragma once
// Where the brick link lives and who may use it. Quorvel's runtime
// directory, one that only the user can enter: $XDG_RUNTIME_DIR/quorvel, or
// <temp>/quorvel-<uid> without XDG_RUNTIME_DIR. It holds port N's Unix
// socket "brick-N", and beside it the tower links a virtual brick publishes,
// their locks and the brick's logs. Both ends of a socket check the peer's
// user id. Texts are German: the control shows them to the user as its error
// descriptions.

#include "protocol/result.h"

#include <string>
#include <sys/types.h>

namespace protocol::sock {

// Quorvel's runtime directory (not created here: ensureRuntimeDir).
std::string runtimeDir();
std::string socketPath(int port);

// Creates dir with mode 0700 when missing (its parent must exist). Done when
// dir is a real directory owned by `owner` and closed to group and others,
// else the reason for refusing it.
Result<> ensureRuntimeDir(const std::string& dir, uid_t owner);

// The user id of the process at the other end of a connected Unix socket.
bool peerUid(int fd, uid_t* uid);

// Done when the peer of fd runs as `expected`, else the reason to refuse it.
Result<> checkPeer(int fd, uid_t expected);

// Connects to the Unix socket at path: its descriptor (non-blocking), -1
// when nothing listens there or the listener takes no more connections, a
// failure when the path cannot be used or the peer is not of user `uid`.
// Shared by the control's call link and the port search that tries it.
Result<int> connectTo(const std::string& path, uid_t uid);

}  // namespace protocol::sock
