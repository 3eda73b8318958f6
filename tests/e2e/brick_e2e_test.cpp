// The real program against the real virtual brick, on a private X server
// with a window manager: connecting at the first show and closing the link
// when the window is closed, as the brick's trace records them; the grid's
// number column on the screen after a slow download.

#include "support/brick_process.h"
#include "support/xsession.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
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

// A download through the tower with light noise, slow enough that the grid
// paints and scrolls after each record, as a lesson's downloads were. The
// number column on the screen then must be what a fresh paint of it shows:
// the whole numbers, not the lower slivers that a stale strip left.
TEST_F(BrickE2E, TheNumberColumnIsWholeAfterASlowDownloadThroughNoise)
{
    const QString grab = QStandardPaths::findExecutable(QStringLiteral("import"));
    if (grab.isEmpty())
        GTEST_SKIP() << "needs imagemagick";
    constexpr int kRecords = 200;
    BrickProcess brick(runtime.file(QStringLiteral("trace.txt")));
    ASSERT_TRUE(brick.start({QStringLiteral("--tower"), QStringLiteral("--log-preset"), QString::number(kRecords),
                             QStringLiteral("--speed"), QStringLiteral("20"), QStringLiteral("--fault"),
                             QStringLiteral("tower-noise:5:1")}));
    Helper quorvel;
    env.insert(QStringLiteral("QUORVEL_TOWER_1"), runtime.file(QStringLiteral("quorvel/tower-1")));
    quorvel.proc.setProcessEnvironment(env);
    quorvel.proc.start(QStringLiteral(QUORVEL_APP), {});
    ASSERT_TRUE(quorvel.proc.waitForStarted(5000));
    const QString window = x.waitForWindow(QStringLiteral("^Quorvel$"), 20000);
    ASSERT_FALSE(window.isEmpty()) << quorvel.proc.readAllStandardError().toStdString();
    const auto traced = [&](const QString& start) {
        for (const QString& line : brick.traceLines())
            if (line.startsWith(start))
                return true;
        return false;
    };
    // The connect reads the log's size.
    const auto connected = [&] { return traced(QStringLiteral("tower ReadLog 0")); };
    if (!spinUntil(connected, 8000))
        xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    ASSERT_TRUE(spinUntil(connected, 20000)) << brick.traceLines().join('|').toStdString();

    // "Data-Download" clicked at its place (480, 256, 97 x 25). A click that
    // meets the window before it is ready is lost; as a user would, click
    // again.
    bool started = false;
    for (int click = 0; click < 3 && !started; ++click) {
        x.click(window, 528, 268);
        started = spinUntil([&] { return traced(QStringLiteral("tower ReadLog 1 ")); }, 10000);
    }
    ASSERT_TRUE(started) << brick.traceLines().join('|').toStdString();
    // A read of "first count" records reaches the last one.
    const auto readLast = [&] {
        for (const QString& line : brick.traceLines()) {
            const QStringList words = line.split(QLatin1Char(' '));
            if (words.size() == 4 && words[1] == QLatin1String("ReadLog")
                && words[2].toInt() + words[3].toInt() - 1 >= kRecords)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(spinUntil(readLast, 240000)) << "the download did not reach record " << kRecords;

    // The window's number column as the X server shows it: the fixed
    // column of the grid at (32, 256), below its heading row, above its
    // scroll bar.
    const QRect column(33, 281, 99, 180);
    const auto shot = [&](const QString& name) {
        const QString file = runtime.file(name);
        QProcess::execute(grab, {QStringLiteral("-display"), x.display(), QStringLiteral("-window"), window, file});
        QImage image(file);
        return image.isNull() ? image : image.copy(column).convertToFormat(QImage::Format_RGB32);
    };
    // The last row painted: two shots in a row alike.
    QImage shown;
    ASSERT_TRUE(spinUntil([&] {
        const QImage before = shot(QStringLiteral("a.png"));
        shown = shot(QStringLiteral("b.png"));
        return !shown.isNull() && shown == before;
    }, 20000));
    // A new size repaints the whole window.
    xdo({QStringLiteral("windowsize"), QStringLiteral("--sync"), window, QStringLiteral("700"), QStringLiteral("600")});
    QImage fresh;
    ASSERT_TRUE(spinUntil([&] {
        fresh = shot(QStringLiteral("fresh.png"));
        return !fresh.isNull() && fresh == shot(QStringLiteral("fresh2.png"));
    }, 20000));
    if (const QString keep = qEnvironmentVariable("QUORVEL_GRID_SHOT"); !keep.isEmpty()) {
        shown.save(keep + QStringLiteral("-e2e-shown.png"));
        fresh.save(keep + QStringLiteral("-e2e-fresh.png"));
    }
    EXPECT_EQ(shown, fresh) << "the number column shows stale strips after the download";
    EXPECT_EQ(quorvel.proc.state(), QProcess::Running);
}

}  // namespace
