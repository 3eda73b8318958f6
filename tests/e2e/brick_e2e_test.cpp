// The real program against the real virtual brick, on a private X server
// with a window manager: connecting at the first show and closing the link
// when the window is closed, as the brick's trace records them.

#include "support/brick_process.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// A helper process that is always ended, however the test leaves.
class Helper {
public:
    ~Helper() { stop(); }
    QProcess proc;
    void stop()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.terminate();
            if (!proc.waitForFinished(3000)) {
                proc.kill();
                proc.waitForFinished(3000);
            }
        }
    }
};

// Runs a short command to its end, bounded; its standard output.
QString runBounded(const QString& program, const QStringList& args, const QProcessEnvironment& env, int ms = 10000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished(2000);
        return {};
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

class BrickE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (xvfb.isEmpty() || openbox.isEmpty() || xdotool.isEmpty())
            GTEST_SKIP() << "needs Xvfb, openbox and xdotool";

        // Xvfb picks a free display itself and tells its number on stdout.
        server.proc.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                 QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                 QStringLiteral("tcp")});
        QByteArray number;
        QDeadlineTimer deadline(30000);
        while (!number.contains('\n') && !deadline.hasExpired() && server.proc.state() != QProcess::NotRunning) {
            server.proc.waitForReadyRead(100);
            number += server.proc.readAllStandardOutput();
        }
        ASSERT_TRUE(number.contains('\n')) << "Xvfb did not start";
        display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        // No session bus: none is started for the private display, and the
        // user's own is never reached.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        wm.proc.setProcessEnvironment(env);
        wm.proc.start(openbox, {});
        ASSERT_TRUE(wm.proc.waitForStarted(5000));
        // A window mapped before the window manager runs is never activated.
        // Generous bounds: under a fully loaded machine the first start of
        // openbox has been seen to take several seconds.
        ASSERT_TRUE(spinUntil([&] { return !xdo({QStringLiteral("get_num_desktops")}).isEmpty(); }, 30000))
            << "openbox did not start";
    }

    QString xdo(const QStringList& args) { return runBounded(xdotool, args, env); }

    RuntimeDir runtime;
    QString xvfb, openbox, xdotool, display;
    QProcessEnvironment env;
    Helper server, wm;
};

TEST_F(BrickE2E, ConnectsAtFirstShowAndClosesTheLinkWithTheWindow)
{
    BrickProcess brick(runtime.file(QStringLiteral("trace.txt")));
    ASSERT_TRUE(brick.start({QStringLiteral("--log-preset"), QStringLiteral("7")}));

    Helper quorvel;
    quorvel.proc.setProcessEnvironment(env);
    quorvel.proc.start(QStringLiteral(QUORVEL_APP), {});
    ASSERT_TRUE(quorvel.proc.waitForStarted(5000));

    // The window's id, once it is mapped.
    QString window;
    ASSERT_TRUE(spinUntil([&] {
        window = xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                      QStringLiteral("^Quorvel$")})
                     .section(QLatin1Char('\n'), 0, 0);
        return !window.isEmpty();
    }, 20000)) << quorvel.proc.readAllStandardError().toStdString();

    const QStringList connect{QStringLiteral("OpenLink"), QStringLiteral("BrickResponds"),
                              QStringLiteral("ReadLogEntries 0 1")};
    // The window manager activates a new window; should it have started
    // too late for that, the test activates it.
    if (!spinUntil([&] { return brick.traceLines().size() >= 3; }, 5000))
        xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    ASSERT_TRUE(spinUntil([&] { return brick.traceLines().size() >= 3; }, 15000)) << brick.traceLines().join('|').toStdString();
    EXPECT_EQ(brick.traceLines().mid(0, 3), connect);

    // Closing through the window manager, as a user does: Alt+F4.
    xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window, QStringLiteral("key"),
         QStringLiteral("--clearmodifiers"), QStringLiteral("alt+F4")});
    ASSERT_TRUE(quorvel.proc.waitForFinished(15000)) << "the window did not close";
    EXPECT_EQ(quorvel.proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(quorvel.proc.exitCode(), 0) << quorvel.proc.readAllStandardError().toStdString();
    EXPECT_EQ(brick.traceLines(), connect + QStringList{QStringLiteral("CloseLink")});
}

}  // namespace
