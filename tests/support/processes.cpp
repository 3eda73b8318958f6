#include "processes.h"

#include <QDir>
#include <QFile>

namespace testsupport {

std::vector<pid_t> processesWith(const QString& needle)
{
    std::vector<pid_t> found;
    const QByteArray want = needle.toUtf8();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0 || line.mid(close + 2, 1) == "Z")
            continue;
        QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (cmd.open(QIODevice::ReadOnly) && cmd.readAll().contains(want))
            found.push_back(pid);
    }
    return found;
}

}  // namespace testsupport
