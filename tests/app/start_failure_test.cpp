// The start failure through the program's real start path: a build of the
// same start code without the brick control.

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

struct StartRun {
    int exitCode = -1;
    QString output;
};

StartRun runStart(bool notAControl)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (notAControl)
        env.insert(QStringLiteral("QUORVEL_TEST_NOT_A_CONTROL"), QStringLiteral("1"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(START_WITHOUT_CONTROL), {});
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
        bool notAControl;
        const char* className;
        const char* text;
    } cases[] = {
        {"not registered", false, "EOleSysError", "Klasse nicht registriert"},
        {"no control", true, "EOleSysError", "Schnittstelle nicht unterstützt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const StartRun run = runStart(c.notAControl);
        EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
        const QRegularExpression box(QStringLiteral(
            "kind=2 title=Anwendungsfehler visible=0\n"
            "Exception %1 im Modul start_without_control bei [0-9A-F]{8,16}\\.\n%2\n")
                                         .arg(QString::fromLatin1(c.className), QString::fromUtf8(c.text)));
        EXPECT_TRUE(box.match(run.output).hasMatch()) << run.output.toStdString();
        EXPECT_EQ(run.output.count(QStringLiteral("kind=")), 1) << "the start failure is the only box";
    }
}

}  // namespace
