#pragma once
// The virtual brick standing in for a tower (quorvel-brick --tower) as the
// brick control meets it: QUORVEL_TOWER_N points at the path the brick
// publishes, so the control reaches port N over the byte link and never over
// the call link. Its trace's byte-level lines ("tower ReadLog 1 25") tell
// which requests crossed the pseudo-terminal.

#include "support/brick_process.h"
#include "support/env_var.h"

#include <QFileInfo>

namespace testsupport {

// Where the brick publishes its tower for port N inside the runtime folder.
inline QString towerPath(const RuntimeDir& runtime, int port = 1)
{
    return runtime.file(QStringLiteral("quorvel/tower-%1").arg(port));
}

class TowerProcess {
public:
    // The trace goes to `traceFile` (appended, so a brick started again on
    // the same file continues it).
    TowerProcess(const RuntimeDir& runtime, QString traceFile, int port = 1)
        : m_port(port),
          m_path(towerPath(runtime, port)),
          m_env(qPrintable(QStringLiteral("QUORVEL_TOWER_%1").arg(port)), QFile::encodeName(m_path)),
          m_brick(std::move(traceFile))
    {
    }

    // Starts quorvel-brick --headless --tower with the extra arguments; true
    // once it is ready and its tower's link points at a terminal.
    bool start(const QStringList& extra = {})
    {
        if (!m_brick.start(QStringList{QStringLiteral("--tower")} + extra, m_port))
            return false;
        const QFileInfo link(m_path);
        return link.isSymLink() && link.symLinkTarget().startsWith(QStringLiteral("/dev/"));
    }
    void stop() { m_brick.stop(); }
    void kill() { m_brick.kill(); }
    BrickProcess& process() { return m_brick; }
    QString errors() { return m_brick.errors(); }
    const QString& path() const { return m_path; }

    QStringList traceLines() const { return m_brick.traceLines(); }
    // The byte-level lines without their "tower " prefix.
    QStringList towerLines() const { return m_brick.towerLines(); }
    // Lines of the call link (anything but the tower's): none while the
    // control uses the tower.
    QStringList callLines() const
    {
        QStringList out;
        for (const QString& line : m_brick.traceLines())
            if (!line.startsWith(QStringLiteral("tower ")))
                out << line;
        return out;
    }

private:
    int m_port;
    QString m_path;
    EnvVar m_env;
    BrickProcess m_brick;
};

}  // namespace testsupport
