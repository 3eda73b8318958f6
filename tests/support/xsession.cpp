/*
 * Brings up a private X display with a window manager and drives the windows on it through short
 * xdotool commands. start() has to succeed first: it fills m_xdotool, m_display and m_env, and
 * xdo() hands the tool path and environment to runBounded() for the searching, clicking and typing
 * calls. A failed command comes back as an empty string, which the searches treat as nothing
 * found; start() alone leaves a reason, in m_why.
 */
#include "xsession.h"

#include "support/brick_process.h"

#include <QDeadlineTimer>
#include <QStandardPaths>

namespace testsupport {

void Helper::stop()
{
    // Nothing happens before the first start or after the process has ended, so XSession::start()
    // can call this ahead of its first attempt. Otherwise it may block for up to 6 s, 3 s after
    // each signal.
    if (proc.state() != QProcess::NotRunning) {
        proc.terminate();
        if (!proc.waitForFinished(3000)) {
            proc.kill();
            proc.waitForFinished(3000);
        }
    }
}

QString runBounded(const QString& program, const QStringList& args, const QProcessEnvironment& env, int ms)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    // False also covers a program that could not be started, so a wrong path gives the same empty
    // string as a timeout. The second wait lets the killed child end before p is destroyed.
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished(2000);
        return {};
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString XSession::missingTools()
{
    QStringList missing;
    for (const char* tool : {"Xvfb", "openbox", "xdotool"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            missing << QString::fromLatin1(tool);
    return missing.join(QLatin1String(", "));
}

bool XSession::start(const QString& runtimeDir)
{
    m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    // Xvfb picks a free display itself and tells its number on stdout; no
    // reset when its last client leaves, which refuses the programs that
    // connect meanwhile (see xserver.cpp).
    m_server.proc.start(QStandardPaths::findExecutable(QStringLiteral("Xvfb")),
                        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                         QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                         QStringLiteral("tcp"), QStringLiteral("-noreset")});
    QByteArray number;
    QDeadlineTimer deadline(30000);
    // The number may arrive in pieces, so only the line end proves it complete: "1" followed by
    // "2\n" is display 12, not 1. A server that exits ends the wait before the 30 s are over.
    while (!number.contains('\n') && !deadline.hasExpired() && m_server.proc.state() != QProcess::NotRunning) {
        m_server.proc.waitForReadyRead(100);
        number += m_server.proc.readAllStandardOutput();
    }
    if (!number.contains('\n')) {
        m_why = QStringLiteral("Xvfb did not start");
        return false;
    }
    m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert(QStringLiteral("DISPLAY"), m_display);
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    // No session bus: none is started for the private display, and the
    // user's own is never reached.
    m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    // A window mapped before the window manager runs is never activated.
    // Generous bounds: under a fully loaded machine the first start of
    // openbox has been seen to take several seconds, and once it did not
    // come up at all; a window manager that gave up is started again.
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    QStringList attempts;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Ends an openbox that ran but did not answer, so that two never compete for the display.
        m_wm.stop();
        m_wm.proc.setProcessEnvironment(m_env);
        m_wm.proc.start(openbox, {});
        // The wait also ends when openbox exits, which saves the rest of the 15 s but is no
        // success; hence the last check of the state. xdo() works here because m_env already names
        // the display.
        if (m_wm.proc.waitForStarted(5000) &&
            spinUntil([&] {
                return m_wm.proc.state() == QProcess::NotRunning ||
                       !xdo({QStringLiteral("get_num_desktops")}).isEmpty();
            }, 15000) &&
            m_wm.proc.state() == QProcess::Running)
            return true;
        attempts << QString::fromLocal8Bit(m_wm.proc.readAllStandardError()).trimmed();
    }
    m_why = QStringLiteral("openbox did not start: ") + attempts.join(QLatin1String(" | "));
    return false;
}

QString XSession::xdo(const QStringList& args) const { return runBounded(m_xdotool, args, m_env); }

QString XSession::findWindow(const QString& nameRegex) const
{
    return xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), nameRegex})
        .section(QLatin1Char('\n'), 0, 0);
}

QString XSession::waitForWindow(const QString& nameRegex, int timeoutMs) const
{
    QString window;
    spinUntil([&] { return !(window = findWindow(nameRegex)).isEmpty(); }, timeoutMs);
    return window;
}

QStringList XSession::windowNames() const
{
    QStringList names;
    // The pattern needs one character, so windows without a name are left out. Skipping empty
    // parts turns an empty answer into no ids instead of one blank id.
    const QStringList ids = xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                 QStringLiteral(".")})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& id : ids)
        names << xdo({QStringLiteral("getwindowname"), id});
    return names;
}

void XSession::click(const QString& window, int x, int y) const
{
    // One chained command: --sync holds back the mouse until the window is active. runBounded()
    // ends it after 10 s if that does not happen, and the caller is not told.
    xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window, QStringLiteral("mousemove"),
         QStringLiteral("--window"), window, QString::number(x), QString::number(y), QStringLiteral("click"),
         QStringLiteral("1")});
}

void XSession::key(const QString& window, const QString& keys) const
{
    xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window, QStringLiteral("key"),
         QStringLiteral("--clearmodifiers"), keys});
}

void XSession::type(const QString& window, const QString& text) const
{
    xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window, QStringLiteral("type"),
         QStringLiteral("--clearmodifiers"), text});
}

}  // namespace testsupport
