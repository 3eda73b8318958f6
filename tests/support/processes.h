#pragma once
// Finding a test's own child processes by their command line, so tests can
// prove that nothing they started outlives them.

#include <QString>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// Processes still running (zombies not counted) whose command line holds needle.
std::vector<pid_t> processesWith(const QString& needle);

// Children of this process that have ended and wait to be reaped.
std::vector<pid_t> unreapedChildren();

// Children of this process still running under this name (their comm).
std::vector<pid_t> runningChildren(const QByteArray& name);

// Waits up to ms for the private offices whose folders lie in runtimeDir to
// be gone, processes and folders: after Quit an office ends in the
// background, its guard removing its folder. False when some remain.
bool waitForOfficesToEnd(const QString& runtimeDir, int ms = 15000);

}  // namespace testsupport
