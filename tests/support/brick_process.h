#pragma once
// Test helpers for the real virtual brick: a private runtime directory per
// test (so ports never clash between tests running side by side) and a
// quorvel-brick --headless process with a trace file.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <functional>

#include <csignal>

#ifndef QUORVEL_BRICK
#define QUORVEL_BRICK "quorvel-brick"  // the test's build gives the full path
#endif

namespace testsupport {

// Points XDG_RUNTIME_DIR of this process at a fresh 0700 directory.
class RuntimeDir {
public:
    RuntimeDir() : m_old(qgetenv("XDG_RUNTIME_DIR"))
    {
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", m_dir.path().toLocal8Bit());
    }
    ~RuntimeDir() { qputenv("XDG_RUNTIME_DIR", m_old); }
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
};

// Runs the event loop until cond() holds or timeoutMs passed; the result is cond().
inline bool spinUntil(const std::function<bool()>& cond, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (cond())
            return true;
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
}

class BrickProcess {
public:
    explicit BrickProcess(QString traceFile) : m_trace(std::move(traceFile)) {}
    ~BrickProcess() { stop(); }

    // Starts quorvel-brick --headless with the trace and the extra
    // arguments; true once it reports it is ready (bounded wait).
    bool start(const QStringList& extra = {}, int port = 1)
    {
        m_proc.setProgram(QStringLiteral(QUORVEL_BRICK));
        QStringList args{QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port)};
        if (!m_trace.isEmpty())
            args << QStringLiteral("--trace") << m_trace;
        m_proc.setArguments(args + extra);
        m_proc.setProcessChannelMode(QProcess::SeparateChannels);
        m_proc.start();
        if (!m_proc.waitForStarted(5000))
            return false;
        QDeadlineTimer deadline(10000);
        while (!m_out.contains("bereit") && !deadline.hasExpired()) {
            if (m_proc.state() != QProcess::Running)
                break;
            m_proc.waitForReadyRead(100);
            m_out += m_proc.readAllStandardOutput();
        }
        return m_out.contains("bereit");
    }

    void kill()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(m_proc.processId()), SIGKILL);
            m_proc.waitForFinished(5000);
        }
    }

    void stop()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.terminate();
            if (!m_proc.waitForFinished(5000))
                kill();
        }
    }

    qint64 pid() const { return m_proc.processId(); }
    QProcess& process() { return m_proc; }

    // What the brick wrote to stderr so far.
    QString errors()
    {
        m_err += m_proc.readAllStandardError();
        return QString::fromUtf8(m_err);
    }

    QStringList traceLines() const
    {
        QFile f(m_trace);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The byte-level lines of the trace without their "tower " prefix.
    QStringList towerLines() const
    {
        QStringList out;
        const QString prefix = QStringLiteral("tower ");
        for (const QString& line : traceLines())
            if (line.startsWith(prefix))
                out << line.mid(prefix.size());
        return out;
    }

private:
    QString m_trace;
    QProcess m_proc;
    QByteArray m_out;
    QByteArray m_err;
};

}  // namespace testsupport
