// A pupil with a screen reader: the real program against the real virtual
// brick on a private X server, with a session bus of the test's own and the
// accessibility bus on it, and a screen reader (tests/support/screen_reader.py)
// that follows the window and reads it as a reader does. After a download
// pressed through the reader, the reader is told the grid as it stands.

#include "support/brick_process.h"
#include "support/xsession.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// The Debian python, which the accessibility package installs into.
const QString kPython = QStringLiteral("/usr/bin/python3");

class ScreenReaderE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString missing = XSession::missingTools();
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            missing += QStringLiteral(" dbus-daemon");
        if (!QFileInfo::exists(QStringLiteral("/usr/libexec/at-spi-bus-launcher")))
            missing += QStringLiteral(" at-spi2-core");
        if (QProcess::execute(kPython, {QStringLiteral("-c"), QStringLiteral("import pyatspi")}) != 0)
            missing += QStringLiteral(" python3-pyatspi");
        if (!missing.trimmed().isEmpty())
            GTEST_SKIP() << "needs " << missing.trimmed().toStdString();
        ASSERT_TRUE(x.start(runtime.path())) << x.why().toStdString();
        env = x.env();

        // The session bus; the accessibility bus is started on it when the
        // reader first asks for it.
        bus.proc.setProcessEnvironment(env);
        bus.proc.start(QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                        QStringLiteral("--address=unix:path=") + runtime.file(QStringLiteral("bus"))});
        QByteArray address;
        ASSERT_TRUE(spinUntil([&] {
            bus.proc.waitForReadyRead(50);
            address += bus.proc.readAllStandardOutput();
            return address.contains('\n') || bus.proc.state() == QProcess::NotRunning;
        }, 15000));
        ASSERT_TRUE(address.contains('\n')) << bus.proc.readAllStandardError().toStdString();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address.trimmed()));

        // The reader runs before the program starts, as a pupil's does.
        listener.proc.setProcessEnvironment(env);
        listener.proc.start(kPython, {QStringLiteral(SCREEN_READER), QStringLiteral("listen")});
        QByteArray ready;
        ASSERT_TRUE(spinUntil([&] {
            listener.proc.waitForReadyRead(50);
            ready += listener.proc.readAllStandardOutput();
            return ready.contains("ready\n") || listener.proc.state() == QProcess::NotRunning;
        }, 30000));
        ASSERT_TRUE(ready.contains("ready\n")) << listener.proc.readAllStandardError().toStdString();
    }

    // What the reader says to one request; empty when it failed.
    QString reader(const QStringList& request, int ms = 30000)
    {
        return runBounded(kPython, QStringList{QStringLiteral(SCREEN_READER)} + request, env, ms);
    }

    RuntimeDir runtime;
    XSession x;
    QProcessEnvironment env;
    Helper bus, listener;
};

TEST_F(ScreenReaderE2E, TheGridTellsRowsAndHeadingsAfterADownloadOf3000Records)
{
    constexpr int kRecords = 3000;
    BrickProcess brick(runtime.file(QStringLiteral("trace.txt")));
    ASSERT_TRUE(brick.start({QStringLiteral("--log-preset"), QString::number(kRecords), QStringLiteral("--sensor"),
                             QStringLiteral("1=const:57")}));

    Helper quorvel;
    quorvel.proc.setProcessEnvironment(env);
    quorvel.proc.start(QStringLiteral(QUORVEL_APP), {});
    ASSERT_TRUE(quorvel.proc.waitForStarted(5000));
    const QString window = x.waitForWindow(QStringLiteral("^Quorvel$"), 20000);
    ASSERT_FALSE(window.isEmpty()) << quorvel.proc.readAllStandardError().toStdString();
    // Connected at the first activation; should the window manager have
    // come too late to activate it, the test does.
    if (!spinUntil([&] { return brick.traceLines().size() >= 3; }, 5000))
        x.xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    ASSERT_TRUE(spinUntil([&] { return brick.traceLines().size() >= 3; }, 15000));

    // "Data-Download" pressed through the reader, as its user does; the
    // program may not have reached the bus quite yet.
    ASSERT_TRUE(spinUntil([&] {
        QProcess press;
        press.setProcessEnvironment(env);
        press.start(kPython, {QStringLiteral(SCREEN_READER), QStringLiteral("press"), QStringLiteral("Quorvel"),
                              QStringLiteral("Data-Download")});
        return press.waitForFinished(30000) && press.exitStatus() == QProcess::NormalExit && press.exitCode() == 0;
    }, 30000)) << "the reader found no button Data-Download";
    const QString last = QStringLiteral("ReadLogEntries %1 1").arg(kRecords);
    ASSERT_TRUE(spinUntil([&] { return brick.traceLines().contains(last); }, 120000))
        << brick.traceLines().size() << " calls";

    // The last row is written right after its record has come. A level of
    // 57 % reads 583 in the input's default mode, raw.
    const QString told = QStringLiteral(
        "rows: 3000\n"
        "columns: 4\n"
        "corner: Datennummer\n"
        "corner role: table column header\n"
        "headings: Datennummer|Quellenart|Quellennr.|Wert\n"
        "newest row heading: 3000\n"
        "newest row: 3000|Sensor Value|1|583");
    QString answer;
    spinUntil([&] { return (answer = reader({QStringLiteral("table"), QStringLiteral("Quorvel")})) == told; }, 30000);
    EXPECT_EQ(answer.toStdString(), told.toStdString());
    EXPECT_EQ(quorvel.proc.state(), QProcess::Running) << quorvel.proc.readAllStandardError().toStdString();
}

}  // namespace

namespace {

// The window as a second client reads it: every control named by the label
// the window shows beside or above it (or as its labelled-by relation), the
// frames by their headings, the grid "Messdaten", the spin fields with their
// range and value, the brick picture as a picture. Then every text field of
// the window and of the firmware loader is asked for the word and the line
// at its text's end: each answers, and both programs go on answering.
TEST_F(ScreenReaderE2E, EveryControlIsNamedAndEveryFieldAnswersAtItsEnd)
{
    BrickProcess brick(runtime.file(QStringLiteral("trace.txt")));
    ASSERT_TRUE(brick.start({QStringLiteral("--log-preset"), QStringLiteral("30")}));
    Helper quorvel, firmware;
    for (auto& [helper, program] : {std::pair<Helper*, const char*>{&quorvel, QUORVEL_APP},
                                    std::pair<Helper*, const char*>{&firmware, QUORVEL_FIRMWARE}}) {
        helper->proc.setProcessEnvironment(env);
        helper->proc.start(QString::fromLocal8Bit(program), {});
        ASSERT_TRUE(helper->proc.waitForStarted(5000));
    }
    const QString window = x.waitForWindow(QStringLiteral("^Quorvel$"), 20000);
    ASSERT_FALSE(window.isEmpty()) << quorvel.proc.readAllStandardError().toStdString();
    ASSERT_FALSE(x.waitForWindow(QStringLiteral("^Quorvel-Firmware$"), 20000).isEmpty());
    if (!spinUntil([&] { return brick.traceLines().size() >= 3; }, 5000))
        x.xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    ASSERT_TRUE(spinUntil([&] { return brick.traceLines().size() >= 3; }, 15000));

    // The program may not have reached the bus at once; the connect has
    // filled the sample count once the field reads 30.
    QStringList told;
    spinUntil([&] {
        told = reader({QStringLiteral("controls"), QStringLiteral("Quorvel")}).split(QLatin1Char('\n'));
        return told.contains(QStringLiteral("text: Anzahl der Messw. | labelled by Anzahl der Messw. | text 30"));
    }, 30000);
    const char* expected[] = {
        "frame: Sensoreinstellungen | labelled by Sensoreinstellungen",
        "frame: Messeinstellungen | labelled by Messeinstellungen",
        "frame: Messdaten",
        "text: Anzahl der Messw. | labelled by Anzahl der Messw. | text 30",
        "table: Messdaten | labelled by Messdaten",
        "text: Zeitintervall in ms | labelled by Zeitintervall in ms | text 1000",
        "combo box: Licht | labelled by Sensortyp",
        "combo box: Prozent | labelled by Sensormode",
        "combo box: 1 | labelled by Sensoranschluss",
        "spin button: Flankensteilheit | labelled by Flankensteilheit | value 0 of 0..31",
        "spin button: Programmnr. | labelled by Programmnr. | value 1 of 1..5",
        "radio button: mit Piep | labelled by Datenerfassung",
        "image: Brick | Bild des Bricks: Verbindung offen",
        "notification: Verbindung OK",
        "push button: Data-Download",
    };
    for (const char* line : expected)
        EXPECT_TRUE(told.contains(QString::fromUtf8(line))) << line << "\nwas told:\n"
                                                           << told.join(QLatin1Char('\n')).toStdString();

    for (const auto& [title, fields] : {std::pair<const char*, int>{"Quorvel", 7}, {"Quorvel-Firmware", 2}}) {
        SCOPED_TRACE(title);
        const QString answer = reader({QStringLiteral("ask-end"), QString::fromLatin1(title)}, 60000);
        EXPECT_TRUE(answer.endsWith(QStringLiteral("answered %1").arg(fields))) << answer.toStdString();
        EXPECT_TRUE(answer.contains(QStringLiteral("Zeitintervall in ms (4): word '' 4-4, line '1000' 0-4"))
                    || QString::fromLatin1(title) != QLatin1String("Quorvel"))
            << answer.toStdString();
    }
    // Still answering: a field that looped would hold the program for good.
    EXPECT_FALSE(reader({QStringLiteral("controls"), QStringLiteral("Quorvel-Firmware")}, 15000).isEmpty());
    EXPECT_TRUE(reader({QStringLiteral("controls"), QStringLiteral("Quorvel")}, 15000)
                    .contains(QStringLiteral("spin button: Flankensteilheit")));
    EXPECT_EQ(quorvel.proc.state(), QProcess::Running);
    EXPECT_EQ(firmware.proc.state(), QProcess::Running);
}

}  // namespace
