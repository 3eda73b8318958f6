/*
 * Settles where the socket of each port lies, checks the directory that holds it, and connects
 * only to a peer run by the expected user. socketPath() builds on runtimeDir(), but neither
 * touches the directory; ensureRuntimeDir() creates and checks it and has to be called separately.
 * connectTo() takes a finished path and asks checkPeer() before it hands out the descriptor.
 */
#include "socketpath.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace protocol::sock {

std::string runtimeDir()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return std::string(runtime) + "/quorvel";
    std::error_code ec;
    std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    if (ec)
        tmp = "/tmp";
    // The temporary directory is shared between users, so the uid keeps their directories apart.
    return (tmp / ("quorvel-" + std::to_string(getuid()))).string();
}

std::string socketPath(int port) { return runtimeDir() + "/brick-" + std::to_string(port); }

namespace {

Failure unavailable(std::string text) { return {Failure::Kind::Unavailable, std::move(text)}; }
Failure refused(std::string text) { return {Failure::Kind::Refused, std::move(text)}; }

}  // namespace

// Makes the last path component only; a missing parent ends as Unavailable. A directory that
// already exists goes through the same checks as a new one.
Result<> ensureRuntimeDir(const std::string& dir, uid_t owner)
{
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return unavailable("Das Verzeichnis " + dir + " für die Verbindung zum Brick lässt sich nicht anlegen (" +
                           std::strerror(errno) + ")");
    struct stat st {};
    // lstat: a symbolic link planted in place of the directory is refused too.
    if (::lstat(dir.c_str(), &st) != 0)
        return unavailable("Das Verzeichnis " + dir + " für die Verbindung zum Brick ist nicht lesbar (" +
                           std::strerror(errno) + ")");
    if (!S_ISDIR(st.st_mode))
        return refused("Der Pfad " + dir + " für die Verbindung zum Brick ist kein Verzeichnis");
    if (st.st_uid != owner)
        return refused("Das Verzeichnis " + dir + " für die Verbindung zum Brick gehört einem anderen Benutzer");
    // Any right for group or others refuses it: 0750 leaves 050, 0700 leaves 0.
    if ((st.st_mode & 077) != 0)
        return refused("Das Verzeichnis " + dir + " für die Verbindung zum Brick ist für andere Benutzer offen");
    return {};
}

// Asks the kernel for the peer's user; *uid is written only on success.
bool peerUid(int fd, uid_t* uid)
{
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    *uid = cred.uid;
    return true;
}

Result<> checkPeer(int fd, uid_t expected)
{
    uid_t uid = 0;
    if (!peerUid(fd, &uid))
        return refused("Die Gegenstelle der Verbindung zum Brick lässt sich nicht prüfen");
    if (uid != expected)
        return refused("Die Gegenstelle der Verbindung zum Brick gehört einem anderen Benutzer (uid " +
                       std::to_string(uid) + ")");
    return {};
}

// A value of -1 means no contact, while a Failure means a path too long or a peer refused, so ok()
// alone does not prove a connection. On success the caller owns the descriptor and must close it;
// it is non-blocking.
Result<int> connectTo(const std::string& path, uid_t uid)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path as long as the array is refused too, because the zeroed address must keep one byte as
    // terminator.
    if (path.size() >= sizeof addr.sun_path)
        return Failure{Failure::Kind::Invalid, "Der Pfad " + path + " der Verbindung zum Brick ist zu lang"};
    std::memcpy(addr.sun_path, path.data(), path.size());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // EAGAIN: the listener's queue of waiting connections is full. A Unix
        // socket does not go on connecting in the background; it stays
        // unconnected, so the brick is out of reach: no contact.
        ::close(fd);
        return -1;
    }
    // The peer is known only once connected, so this comes before any byte is exchanged.
    if (const Result<> peer = checkPeer(fd, uid); !peer) {
        ::close(fd);
        return peer.failure();
    }
    return fd;
}

}  // namespace protocol::sock
