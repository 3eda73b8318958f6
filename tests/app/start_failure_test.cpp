// The program's real start path, built into a probe executable: the start
// failure without the brick control, and a normal run to its end.

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

struct StartRun {
    int exitCode = -1;
    QString output;
};

StartRun runStart(const char* setting, const char* also = nullptr)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const char* name : {setting, also})
        if (name)
            env.insert(QString::fromLatin1(name), QStringLiteral("1"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(START_PROBE), {});
    StartRun run;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.output = QString::fromUtf8(process.readAllStandardError());
    return run;
}

TEST(StartFailureTest, NoWindowABoxAndExitCodeOne)
{
    const struct {
        const char* what;
        const char* setting;
        const char* className;
        const char* text;
    } cases[] = {
        {"not registered", nullptr, "EOleSysError", "Klasse nicht registriert"},
        {"no control", "QUORVEL_TEST_NOT_A_CONTROL", "EOleSysError", "Schnittstelle nicht unterstützt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const StartRun run = runStart(c.setting);
        EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
        const QRegularExpression box(QStringLiteral(
            "kind=2 title=Anwendungsfehler visible=0\n"
            "Exception %1 im Modul quorvel_start_probe bei [0-9A-F]{8,16}\\.\n%2\n")
                                         .arg(QString::fromLatin1(c.className), QString::fromUtf8(c.text)));
        EXPECT_TRUE(box.match(run.output).hasMatch()) << run.output.toStdString();
        EXPECT_EQ(run.output.count(QStringLiteral("kind=")), 1) << "the start failure is the only box";
    }
}

TEST(StartTest, NormalRunEndsWithCloseLinkAndExitCodeZero)
{
    // The state before the window, the connect at the first activation
    // (OpenLink, BrickResponds and, when the brick answers, ReadLogEntries),
    // CloseLink at the close. The warning keeps its own title: nothing is
    // appended to it on its way to the window system.
    const struct {
        const char* setting;
        const char* trace;
    } cases[] = {
        {"QUORVEL_TEST_CONTROL", "state 24|window|call 22|call 37|call 68|call 85"},
        {"QUORVEL_TEST_SILENT_BRICK",
         "state 24|window|call 22|call 37|kind=0 title=Warnung visible=1|Kein Kontakt zu Lego-Brick!|call 85"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        const StartRun run = runStart(c.setting);
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        QStringList trace;
        bool boxText = false;
        for (const QString& line : run.output.split(QLatin1Char('\n'))) {
            if (boxText || line.startsWith(QLatin1String("state")) || line == QLatin1String("window")
                || line.startsWith(QLatin1String("call")) || line.startsWith(QLatin1String("kind=")))
                trace << line;
            boxText = line.startsWith(QLatin1String("kind="));
        }
        EXPECT_EQ(trace.join(QLatin1Char('|')).toStdString(), c.trace);
    }
}

// The program's start installs the help key: F1 in the window opens the
// guide that lies beside the program (here the build tree's copy).
TEST(StartTest, F1InTheWindowOpensTheGuideBesideTheProgram)
{
    const StartRun run = runStart("QUORVEL_TEST_CONTROL", "QUORVEL_TEST_HELP_KEY");
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    const QString page = QDir::cleanPath(QFileInfo(QStringLiteral(START_PROBE)).absolutePath() +
                                         QStringLiteral("/../share/doc/quorvel/erste-schritte.html"));
    ASSERT_TRUE(QFileInfo(page).isFile()) << page.toStdString();
    const QStringList lines = run.output.split(QLatin1Char('\n'));
    const qsizetype opened = lines.indexOf(QStringLiteral("open ") + QUrl::fromLocalFile(page).toString());
    EXPECT_GE(opened, 0) << run.output.toStdString();
    EXPECT_EQ(lines.count(QStringLiteral("open ") + QUrl::fromLocalFile(page).toString()), 1);
    // While the window was open, and with no box.
    EXPECT_LT(opened, lines.indexOf(QStringLiteral("call 85"))) << run.output.toStdString();
    EXPECT_FALSE(run.output.contains(QStringLiteral("kind="))) << run.output.toStdString();
}

// --help and --version are answered on the terminal: the text, exit 0, and
// no window (the probe's control would print its state and calls), even
// without any display.
TEST(StartTest, HelpAndVersionAnswerWithoutAWindow)
{
    const QString page = QDir::cleanPath(QFileInfo(QStringLiteral(START_PROBE)).absolutePath() +
                                         QStringLiteral("/../share/doc/quorvel/erste-schritte.html"));
    const struct {
        const char* arg;
        QStringList says;
    } cases[] = {
        {"--help", {QStringLiteral("Aufruf: quorvel"), QStringLiteral("quorvel-brick"), QStringLiteral("quorvel-firmware"),
                    QStringLiteral("„Erste Schritte mit Quorvel“"), page, QStringLiteral("Quorvel-Messungen")}},
        {"-h", {QStringLiteral("Aufruf: quorvel")}},
        {"--version", {QStringLiteral("quorvel 0.")}},
        {"-v", {QStringLiteral("quorvel 0.")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("QUORVEL_TEST_CONTROL"), QStringLiteral("1"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(START_PROBE), {QString::fromLatin1(c.arg)});
        ASSERT_TRUE(process.waitForFinished(30000));
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        const QString err = QString::fromUtf8(process.readAllStandardError());
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
        for (const QString& part : c.says)
            EXPECT_TRUE(out.contains(part)) << part.toStdString() << " not in:\n" << out.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("state")) || err.contains(QStringLiteral("window"))) << err.toStdString();
    }
}

}  // namespace
