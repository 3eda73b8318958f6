// The real program against the real virtual brick, on a private X server
// with a window manager: connecting at the first show and closing the link
// when the window is closed, as the brick's trace records them.

#include "support/brick_process.h"
#include "support/xsession.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

class BrickE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString missing = XSession::missingTools();
        if (!missing.isEmpty())
            GTEST_SKIP() << "needs " << missing.toStdString();
        ASSERT_TRUE(x.start(runtime.path())) << x.why().toStdString();
        env = x.env();
    }

    QString xdo(const QStringList& args) { return x.xdo(args); }

    RuntimeDir runtime;
    XSession x;
    QProcessEnvironment env;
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

    // Closing through the window manager, as a user does: Alt+F4. On a
    // loaded machine a key pressed while the activation is still on its way
    // can miss the window; as a user would, press it again then.
    bool closed = false;
    for (int press = 0; press < 3 && !closed; ++press) {
        xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window, QStringLiteral("key"),
             QStringLiteral("--clearmodifiers"), QStringLiteral("alt+F4")});
        closed = quorvel.proc.waitForFinished(8000);
    }
    ASSERT_TRUE(closed) << "the window did not close";
    EXPECT_EQ(quorvel.proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(quorvel.proc.exitCode(), 0) << quorvel.proc.readAllStandardError().toStdString();
    EXPECT_EQ(brick.traceLines(), connect + QStringList{QStringLiteral("CloseLink")});
}

}  // namespace
