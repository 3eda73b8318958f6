#pragma once
// The guard: a small process between the tool and its private office. The
// tool forks it; it starts the office launcher in its own process group and
// stays there as the group's leader and as the reaper of everything the
// launcher leaves behind. It holds the read end of a pipe whose only writer
// is the tool, so however the tool ends (a crash, SIGKILL, a thread that
// dies), the kernel closes that pipe and the guard ends the office, waits
// for the whole group and removes the office's folder and the socket files
// it leaves in the temporary folder.
//
// A death signal of the parent (PR_SET_PDEATHSIG) would not do: it fires
// when the forking thread ends rather than the process, it reaches one
// process and not the office that the launcher forks, and it leaves nobody
// to clean up.

#include <QByteArray>
#include <sys/types.h>
#include <vector>

namespace calc {

// Everything the guard needs, prepared before the fork: after it, the guard
// runs only async-signal-safe code, as a child of a threaded program must.
struct GuardedStart {
    std::vector<QByteArray> argv;         // the launcher and its arguments
    std::vector<QByteArray> environment;  // "NAME=value", for the launcher
    QByteArray folder;                    // removed once the office is gone
    std::vector<QByteArray> leftovers;    // socket files of the office, removed with it
    int folderLock = -1;                  // held by the guard for its whole life
};

struct Guard {
    pid_t pid = -1;     // also the process group of guard and office
    int lifeline = -1;  // the tool's end; closing it ends the office
};

// Starts the guard, which starts the office. pid -1 when fork fails. The
// guard ends once nothing of the office runs any more, with the launcher's
// exit code (128 + the signal number when a signal ended it).
Guard startGuarded(const GuardedStart& start);

// The office now belongs to the user (a document window is open): the guard
// no longer ends it when the tool ends, and cleans up once it has ended by
// itself. Closes the lifeline.
void handOver(Guard& guard);

// The tool no longer waits for the office to end: the guard removes the
// folder and the socket files once it has ended, whether or not the tool is
// still there. Said before the office is asked to end, so the guard knows
// it however soon the office is gone.
void letGo(const Guard& guard);

// Removes a folder and everything in it without following symbolic links;
// async-signal-safe. True when nothing is left.
bool removeTree(const char* path);

// Removes path when it is a socket file of this user; async-signal-safe.
void removeSocket(const char* path);

}  // namespace calc
