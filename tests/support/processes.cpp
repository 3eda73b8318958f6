/*
 * Takes a snapshot of the process table from /proc and filters it by state, parent, name or
 * command line. Each search lists the numeric folders first and then reads every process's stat,
 * so one that ends in between is skipped. The wait for offices repeats such a search until its
 * time is up.
 */
#include "processes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <unistd.h>

namespace testsupport {

namespace {

// pid (comm) state ppid ...; comm may hold blanks and parentheses.
struct Stat {
    QByteArray name;
    QByteArray state;
    pid_t parent = 0;
};

bool readStat(const QString& pid, Stat* out)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // Fields are counted from the last parenthesis, as the name may hold some itself: "42 (a) b) S
    // 7" gives name "a) b", state S, parent 7.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return false;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 2)
        return false;
    const qsizetype open = line.indexOf('(');
    out->name = line.mid(open + 1, close - open - 1);
    out->state = fields[0];
    out->parent = fields[1].toInt();
    return true;
}

QStringList pids()
{
    QStringList all;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        entry.toInt(&isPid);
        if (isPid)
            all << entry;
    }
    return all;
}

}  // namespace

std::vector<pid_t> unreapedChildren()
{
    std::vector<pid_t> found;
    for (const QString& entry : pids()) {
        Stat stat;
        if (readStat(entry, &stat) && stat.state == "Z" && stat.parent == ::getpid())
            found.push_back(entry.toInt());
    }
    return found;
}

// The kernel cuts comm to 15 bytes, so a longer name never matches.
std::vector<pid_t> runningChildren(const QByteArray& name)
{
    std::vector<pid_t> found;
    for (const QString& entry : pids()) {
        Stat stat;
        if (readStat(entry, &stat) && stat.state != "Z" && stat.parent == ::getpid() && stat.name == name)
            found.push_back(entry.toInt());
    }
    return found;
}

bool waitForOfficesToEnd(const QString& runtimeDir, int ms)
{
    const QDir folders(runtimeDir + QStringLiteral("/quorvel"));
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (processesWith(runtimeDir + QStringLiteral("/quorvel/office-")).empty() &&
            folders.entryList({QStringLiteral("office-*")}, QDir::Dirs | QDir::NoDotAndDotDot).isEmpty())
            return true;
        // Checked after the look, so even a bound of 0 looks once; a missing folder counts as
        // empty.
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(20);
    }
}

// Searches all processes, not just children. Arguments in cmdline are separated by NUL bytes, so a
// needle with a blank does not match across two of them.
std::vector<pid_t> processesWith(const QString& needle)
{
    std::vector<pid_t> found;
    const QByteArray want = needle.toUtf8();
    for (const QString& entry : pids()) {
        Stat stat;
        if (!readStat(entry, &stat) || stat.state == "Z")
            continue;
        QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (cmd.open(QIODevice::ReadOnly) && cmd.readAll().contains(want))
            found.push_back(entry.toInt());
    }
    return found;
}

}  // namespace testsupport
