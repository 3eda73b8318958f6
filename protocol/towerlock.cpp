/*
 * Marks a tower as served by a lock on a file beside its link. The serving side calls hold(),
 * keeps the descriptor it gets for as long as it serves, and hands it back to release(); the
 * asking side calls examine(), which takes no lock itself. The kernel's lock decides between alive
 * and stale, while the file's text only names the terminal.
 */
#include "towerlock.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace protocol::towerlock {

namespace {

// An open-file-description lock: it conflicts with any other opening of the
// file, in this process too, and goes when the descriptor closes.
struct flock wholeFile(short type)
{
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    // Length 0 reaches to the end of the file however it grows, so even a still empty file is
    // locked whole.
    fl.l_len = 0;
    return fl;
}

}  // namespace

std::string lockPath(const std::string& link) { return link + ".lock"; }

Result<int> hold(const std::string& link, const std::string& terminal)
{
    const std::string path = lockPath(link);
    // No O_TRUNC: until the lock is won, the text may belong to a brick that is still serving.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Failure{Failure::Kind::Unavailable,
                       "Die Sperrdatei " + path + " des Towers lässt sich nicht anlegen (" + std::strerror(errno) + ")"};
    struct flock fl = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EAGAIN || error == EACCES)
            return Failure{Failure::Kind::Unavailable,
                           "Den Tower " + link + " stellt schon ein anderer virtueller Brick bereit"};
        return Failure{Failure::Kind::Unavailable,
                       "Die Sperrdatei " + path + " des Towers lässt sich nicht sperren (" + std::strerror(error) + ")"};
    }
    const std::string text = terminal + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        const int error = errno;
        ::close(fd);
        return Failure{Failure::Kind::Unavailable,
                       "Die Sperrdatei " + path + " des Towers lässt sich nicht schreiben (" + std::strerror(error) + ")"};
    }
    return fd;
}

void release(const std::string& link, int fd)
{
    if (fd < 0)
        return;
    const std::string path = lockPath(link);
    struct stat held {}, named {};
    // The path may name a newer file by now, so device and inode must match before the unlink,
    // which runs while the lock is still held.
    if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
        ::unlink(path.c_str());
    ::close(fd);
}

Publication examine(const std::string& path)
{
    Publication p;
    // O_NONBLOCK keeps a FIFO at this path from blocking the open; the S_ISREG test then turns it
    // away as None.
    const int fd = ::open(lockPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return p;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return p;
    }
    struct flock fl = wholeFile(F_RDLCK);
    // F_OFD_GETLK sets l_type to F_UNLCK when nothing conflicts.
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) {
        ::close(fd);
        p.state = Publication::State::Stale;
        return p;
    }
    char buf[PATH_MAX] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    ::close(fd);
    p.state = Publication::State::Alive;
    // hold() locks before it writes, so a look between its truncation and its write yields Alive
    // with an empty terminal.
    if (n > 0) {
        p.terminal.assign(buf, static_cast<std::size_t>(n));
        while (!p.terminal.empty() && (p.terminal.back() == '\n' || p.terminal.back() == '\r'))
            p.terminal.pop_back();
    }
    return p;
}

}  // namespace protocol::towerlock
