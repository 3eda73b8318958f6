#pragma once
// A private X server with a window manager for tests that run real programs
// with windows: Xvfb on a free display, openbox on it, and xdotool to find,
// click and type into windows as a user would.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace testsupport {

// A helper process that is always ended, however the test leaves.
class Helper {
public:
    ~Helper() { stop(); }
    void stop();
    QProcess proc;
};

// Runs a short command to its end, bounded; its standard output, or an empty
// string when it failed or took longer than ms.
QString runBounded(const QString& program, const QStringList& args, const QProcessEnvironment& env, int ms = 10000);

class XSession {
public:
    // The tools it needs, or an empty string when all are there.
    static QString missingTools();

    // Starts Xvfb and openbox; false (with why()) when either did not come up.
    bool start(const QString& runtimeDir);
    QString why() const { return m_why; }

    // The environment for programs on this display: xcb, DISPLAY, the runtime folder.
    QProcessEnvironment env() const { return m_env; }
    QString display() const { return m_display; }

    QString xdo(const QStringList& args) const;
    // The first visible window whose name matches the regular expression, or "".
    QString findWindow(const QString& nameRegex) const;
    // Waits (bounded) for such a window; its id or "".
    QString waitForWindow(const QString& nameRegex, int timeoutMs) const;
    // The names of all visible windows, for failure messages.
    QStringList windowNames() const;
    // A left click at (x, y) in the window's own coordinates.
    void click(const QString& window, int x, int y) const;
    // Keys such as "alt+F4" or "Return", sent to the window after activating it.
    void key(const QString& window, const QString& keys) const;
    // Types text into the window after activating it.
    void type(const QString& window, const QString& text) const;

private:
    QString m_xdotool;
    QString m_display;
    QString m_why;
    QProcessEnvironment m_env;
    Helper m_server, m_wm;
};

}  // namespace testsupport
