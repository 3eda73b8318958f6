#include "officeguard.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace calc {

namespace {

// From the end of the tool to SIGTERM for the office, and from there to
// SIGKILL; after as long again the guard cleans up whatever still runs.
constexpr long kGraceMs = 3000;
constexpr int kMaxTreeDepth = 32;
constexpr char kHandOver = 'H';
constexpr char kLetGo = 'L';

long nowMs()
{
    timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return long(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

extern "C" void wakeGuard(int) {}

// Digits only, as in /proc's entries; -1 otherwise.
long parseNumber(const char* s, const char* end)
{
    if (s >= end)
        return -1;
    long v = 0;
    for (; s < end; ++s) {
        if (*s < '0' || *s > '9')
            return -1;
        v = v * 10 + (*s - '0');
        if (v > 1L << 40)
            return -1;
    }
    return v;
}

// Calls visit(name) for every entry of the open folder fd, "." and ".."
// excepted, from its start; no allocation, so a child of a threaded
// program may use it.
template <class Visit>
void forEachEntry(int fd, Visit&& visit)
{
    alignas(dirent64) char entries[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (;;) {
        const ssize_t n = ::getdents64(fd, entries, sizeof entries);
        if (n <= 0)
            return;
        for (ssize_t off = 0; off < n;) {
            const auto* d = reinterpret_cast<const dirent64*>(entries + off);
            off += d->d_reclen;
            const char* e = d->d_name;
            if (e[0] == '.' && (e[1] == '\0' || (e[1] == '.' && e[2] == '\0')))
                continue;
            visit(e);
        }
    }
}

// Sends sig to every process in the guard's group and to every child of
// the guard (orphans that left the group), the guard itself excepted.
void signalOthers(int sig)
{
    const pid_t self = ::getpid();
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return;
    forEachEntry(proc, [&](const char* name) {
        const char* nameEnd = name;
        while (*nameEnd)
            ++nameEnd;
        const long pid = parseNumber(name, nameEnd);
        if (pid <= 0 || pid == self || nameEnd - name > 20)
            return;
        char path[32];
        char* p = path;
        for (const char* c = name; c < nameEnd; ++c)
            *p++ = *c;
        for (const char* c = "/stat"; *c; ++c)
            *p++ = *c;
        *p = '\0';
        const int fd = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        char stat[512];
        const ssize_t len = ::read(fd, stat, sizeof stat - 1);
        ::close(fd);
        if (len <= 0)
            return;
        // pid (comm) state ppid pgrp ...; comm may hold blanks and parentheses.
        const char* close = nullptr;
        for (const char* c = stat; c < stat + len; ++c)
            if (*c == ')')
                close = c;
        if (!close)
            return;
        long fields[2] = {-1, -1};  // ppid, pgrp
        const char* c = close + 2;
        const char* statEnd = stat + len;
        while (c < statEnd && *c != ' ')
            ++c;  // the state
        for (long& field : fields) {
            const char* start = ++c;
            while (c < statEnd && *c != ' ')
                ++c;
            field = parseNumber(start, c);
        }
        if (fields[0] == self || fields[1] == self)
            ::kill(pid_t(pid), sig);
    });
    ::close(proc);
}

bool removeTreeAt(int parent, const char* name, int depth)
{
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        // Not a folder (a file, a socket, a link): the entry itself goes.
        return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
    }
    if (depth < kMaxTreeDepth) {
        // Reading on while removing may skip entries, so each round starts
        // over until a round finds nothing left to remove.
        for (int round = 0; round < 1000; ++round) {
            bool removedAny = false;
            forEachEntry(fd, [&](const char* e) {
                if (removeTreeAt(fd, e, depth + 1))
                    removedAny = true;
            });
            if (!removedAny)
                break;
        }
    }
    ::close(fd);
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// Moves fd above the standard ones, which are about to become /dev/null.
int aboveStandard(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

// Only the lifeline, the folder lock and /dev/null as 0, 1, 2 stay open:
// the tool's sockets, windows and other guards' lifelines do not.
void closeAllBut(int a, int b)
{
    if (b < 0)
        b = a;
    const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull >= 0) {
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
    }
    const int low = a < b ? a : b;
    const int high = a < b ? b : a;
    const auto closeRange = [](int from, int to) {
        if (from > to)
            return;
        if (::close_range(unsigned(from), unsigned(to), 0) == 0)
            return;
        rlimit limit {};
        const long max = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? long(limit.rlim_cur) : 65536;
        for (long fd = from; fd <= to && fd < max; ++fd)
            ::close(int(fd));
    };
    closeRange(3, low - 1);
    closeRange(low + 1, high - 1);
    closeRange(high + 1, ~0U >> 1);
}

void resetSignals()
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &dfl, nullptr);
}

// The guard's own setup: a process group of its own, the reaper of the
// office's orphans, only its two descriptors open, default signals.
void becomeGuard(int* lifeline, int* folderLock)
{
    ::setpgid(0, 0);
    // Orphans of the office (soffice.bin when oosplash is gone) become the
    // guard's children: it reaps them, and knows when all are gone.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::prctl(PR_SET_NAME, "office-guard");
    *lifeline = aboveStandard(*lifeline);
    *folderLock = aboveStandard(*folderLock);
    closeAllBut(*lifeline, *folderLock);
    resetSignals();
}

// SIGCHLD and SIGTERM only wake the wait for news; blocked outside it, so
// none is missed between a check and the wait. `during` is the mask for
// that wait (and for the launcher): nothing blocked.
void blockWakeSignals(sigset_t* during)
{
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, SIGCHLD);
    sigaddset(&wake, SIGTERM);
    sigemptyset(during);
    ::sigprocmask(SIG_SETMASK, &wake, nullptr);
    struct sigaction note {};
    note.sa_handler = wakeGuard;
    ::sigaction(SIGCHLD, &note, nullptr);
    // The tool ends the office with SIGTERM to the group; the guard stays to
    // reap it and then ends by itself.
    ::sigaction(SIGTERM, &note, nullptr);
}

pid_t startLauncher(char* const* argv, char* const* envp, const sigset_t& during)
{
    // _Fork: no fork handlers of the tool's libraries run in the guard.
    const pid_t launcher = ::_Fork();
    if (launcher < 0)
        ::_exit(127);
    if (launcher == 0) {
        resetSignals();
        ::sigprocmask(SIG_SETMASK, &during, nullptr);
        ::execve(argv[0], argv, envp);
        ::_exit(127);
    }
    return launcher;
}

// The guard's watch over the office, from the launcher's start until
// nothing of it runs any more.
struct Watch {
    enum class Stage { Running, Terminating, Killing, GivenUp };

    pid_t launcher;
    int lifeline;
    Stage stage = Stage::Running;
    long deadline = 0;
    bool toolGone = false;
    bool handedOver = false;
    bool letGo = false;  // the tool no longer waits for the office's end
    int code = 0;  // the launcher's exit code

    // Reaps whatever has ended; false once no child is left.
    bool reap()
    {
        for (;;) {
            int status = 0;
            const pid_t reaped = ::waitpid(-1, &status, WNOHANG);
            if (reaped > 0) {
                if (reaped == launcher)
                    code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                continue;
            }
            if (reaped < 0 && errno == ECHILD)
                return false;
            if (reaped < 0 && errno == EINTR)
                continue;
            return true;
        }
    }

    // SIGTERM, after the grace SIGKILL, after as long again give up.
    void escalate(int sig)
    {
        signalOthers(sig);
        stage = sig == SIGTERM ? Stage::Terminating : Stage::Killing;
        deadline = nowMs() + kGraceMs;
    }

    // Past the deadline: the next stage. False when the guard gives up.
    bool deadlinePassed()
    {
        if (stage == Stage::Running || nowMs() < deadline)
            return true;
        if (stage == Stage::Terminating) {
            escalate(SIGKILL);
            return true;
        }
        stage = Stage::GivenUp;  // unkillable: clean up all the same
        return false;
    }

    // Waits for a signal, the lifeline or the deadline, and takes what the
    // lifeline brings: the hand-over, the let-go, or its end when the tool
    // is gone.
    void waitForNews(const sigset_t& during)
    {
        pollfd watch {lifeline, POLLIN, 0};
        timespec timeout {};
        timespec* until = nullptr;
        if (stage != Stage::Running) {
            const long left = deadline - nowMs();
            timeout.tv_sec = left > 0 ? left / 1000 : 0;
            timeout.tv_nsec = left > 0 ? (left % 1000) * 1000000 : 0;
            until = &timeout;
        }
        const int ready = ::ppoll(&watch, lifeline >= 0 ? 1 : 0, until, &during);
        if (ready <= 0 || lifeline < 0)
            return;
        const ssize_t n = readLifeline(0);
        if (n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN)))
            return;
        // The tool is gone: its end of the lifeline closed.
        ::close(lifeline);
        lifeline = -1;
        toolGone = true;
        if (!handedOver && stage == Stage::Running)
            escalate(SIGTERM);
    }

    // Takes what the lifeline holds; its end, once the tool closed it. flags
    // 0 or MSG_DONTWAIT. What recv returned: 0 at the end.
    ssize_t readLifeline(int flags)
    {
        char message[64];
        const ssize_t n = ::recv(lifeline, message, sizeof message, flags);
        if (n < 0)
            return n;
        for (ssize_t i = 0; i < n; ++i) {
            if (message[i] == kHandOver)
                handedOver = true;
            if (message[i] == kLetGo)
                letGo = true;
        }
        return n;
    }

    void run(const sigset_t& during)
    {
        while (reap() && stage != Stage::GivenUp)
            if (deadlinePassed())
                waitForNews(during);
    }
};

[[noreturn]] void guardMain(char* const* argv, char* const* envp, int lifeline, int folderLock, const char* folder,
                            const char* const* leftovers)
{
    becomeGuard(&lifeline, &folderLock);
    sigset_t during;
    blockWakeSignals(&during);
    Watch watch{startLauncher(argv, envp, during), lifeline};
    watch.run(during);
    // What the tool said before the office ended may not have been read yet.
    while (watch.lifeline >= 0) {
        const ssize_t n = watch.readLifeline(MSG_DONTWAIT);
        if (n == 0)
            watch.toolGone = true;
        if (n <= 0)
            break;
    }
    // With the tool still there and in charge, it cleans up itself.
    if (watch.toolGone || watch.handedOver || watch.letGo) {
        for (const char* const* l = leftovers; *l; ++l)
            removeSocket(*l);
        removeTree(folder);
    }
    ::_exit(watch.code);
}

}  // namespace

Guard startGuarded(const GuardedStart& start)
{
    std::vector<QByteArray> argvCopy = start.argv;
    std::vector<QByteArray> envCopy = start.environment;
    std::vector<char*> argv;
    for (QByteArray& a : argvCopy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (QByteArray& e : envCopy)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<const char*> leftovers;
    for (const QByteArray& l : start.leftovers)
        leftovers.push_back(l.constData());
    leftovers.push_back(nullptr);
    const QByteArray folder = start.folder;

    // A socket pair rather than a pipe: the hand-over is sent with
    // MSG_NOSIGNAL, so a guard that is gone cannot raise SIGPIPE in the tool.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return {};
    }
    if (pid == 0) {
        ::close(ends[0]);
        guardMain(argv.data(), envp.data(), ends[1], start.folderLock, folder.constData(), leftovers.data());
    }
    ::close(ends[1]);
    ::setpgid(pid, pid);  // also from here, so it holds before any kill
    return Guard{pid, ends[0]};
}

void handOver(Guard& guard)
{
    if (guard.lifeline < 0)
        return;
    ::send(guard.lifeline, &kHandOver, 1, MSG_NOSIGNAL);
    ::close(guard.lifeline);
    guard.lifeline = -1;
}

void letGo(const Guard& guard)
{
    if (guard.lifeline >= 0)
        ::send(guard.lifeline, &kLetGo, 1, MSG_NOSIGNAL);
}

bool removeTree(const char* path) { return removeTreeAt(AT_FDCWD, path, 0); }

void removeSocket(const char* path)
{
    struct stat st {};
    if (::lstat(path, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::getuid())
        ::unlink(path);
}

}  // namespace calc
