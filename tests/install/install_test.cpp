// The installed Quorvel: `cmake --install` into a temporary prefix, the
// installed desktop files checked by the desktop's own validators, the
// guide where the programs look for it, and a
// whole measurement with the installed programs started from PATH, exported
// through the template that lies beside the real executable.

#include "app/guide.h"
#include "support/brick_process.h"
#include "support/processes.h"
#include "support/xsession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

const QStringList kPrograms{QStringLiteral("quorvel"), QStringLiteral("quorvel-brick"), QStringLiteral("quorvel-firmware"),
                            QStringLiteral("quorvel-messungen")};
const QStringList kApps{QStringLiteral("org.quorvel.Quorvel"), QStringLiteral("org.quorvel.QuorvelBrick"),
                        QStringLiteral("org.quorvel.QuorvelFirmware"), QStringLiteral("org.quorvel.QuorvelMessungen")};

struct Outcome {
    bool finished = false;
    int exitCode = -1;
    QString out, err;
};

Outcome runTool(const QString& program, const QStringList& args, int ms = 60000,
        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Outcome r;
    r.finished = p.waitForFinished(ms);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(2000);
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// A fresh installation of this build, removed with the fixture.
class Installed : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        prefix = dir.filePath(QStringLiteral("prefix"));
        const Outcome r = runTool(QStringLiteral(QUORVEL_CMAKE),
                          {QStringLiteral("--install"), QStringLiteral(QUORVEL_BUILD_DIR), QStringLiteral("--prefix"), prefix});
        ASSERT_TRUE(r.finished && r.exitCode == 0) << qPrintable(r.out + r.err);
    }
    QString path(const QString& relative) const { return prefix + QLatin1Char('/') + relative; }
    QString programDir() const { return path(QStringLiteral(QUORVEL_PROGRAM_DIR)); }

    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/quorvel-install-XXXXXX")};
    QString prefix;
};

TEST_F(Installed, ProgramsLiveInTheirFolderAndBinLinksToThem)
{
    for (const QString& program : kPrograms) {
        SCOPED_TRACE(program.toStdString());
        const QFileInfo link(path(QStringLiteral("bin/") + program));
        ASSERT_TRUE(link.isSymLink());
        EXPECT_EQ(link.canonicalFilePath(), QFileInfo(programDir() + QLatin1Char('/') + program).canonicalFilePath());
        EXPECT_TRUE(link.isExecutable());

        // Everything it loads is found outside the build and source trees.
        const Outcome ldd = runTool(QStringLiteral("ldd"), {link.canonicalFilePath()});
        ASSERT_EQ(ldd.exitCode, 0) << qPrintable(ldd.err);
        EXPECT_FALSE(ldd.out.contains(QStringLiteral("not found"))) << qPrintable(ldd.out);
        EXPECT_FALSE(ldd.out.contains(QStringLiteral(QUORVEL_BUILD_DIR))) << qPrintable(ldd.out);
        EXPECT_FALSE(ldd.out.contains(QStringLiteral(QUORVEL_SOURCE_DIR))) << qPrintable(ldd.out);
    }
#ifdef QUORVEL_TEMPLATE_FILE
    EXPECT_TRUE(QFileInfo(programDir() + QStringLiteral("/vorlage.xls")).isFile());
#endif
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("bin/vorlage.xls"))));
}

TEST_F(Installed, DesktopFilesPassTheDesktopsValidators)
{
    struct Check {
        const char* tool;
        QStringList args;
    };
    std::vector<Check> checks;
    for (const QString& app : kApps) {
        const QString desktop = path(QStringLiteral("share/applications/%1.desktop").arg(app));
        checks.push_back({"desktop-file-validate", {desktop}});
        checks.push_back({"appstreamcli", {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                           path(QStringLiteral("share/metainfo/%1.metainfo.xml").arg(app))}});

        // The entry's icon in the hicolor theme, scalable and as a bitmap; its
        // program among the installed ones.
        QFile file(desktop);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(desktop);
        const QString text = QString::fromUtf8(file.readAll());
        const QString icon = QRegularExpression(QStringLiteral("^Icon=(.*)$"), QRegularExpression::MultilineOption)
                                 .match(text).captured(1);
        const QString exec = QRegularExpression(QStringLiteral("^Exec=(\\S+)"), QRegularExpression::MultilineOption)
                                 .match(text).captured(1);
        EXPECT_EQ(icon, app);
        for (const QString& image : {QStringLiteral("scalable/apps/%1.svg"), QStringLiteral("48x48/apps/%1.png")})
            EXPECT_TRUE(QFile::exists(path(QStringLiteral("share/icons/hicolor/") + image.arg(icon)))) << qPrintable(image.arg(icon));
        EXPECT_TRUE(kPrograms.contains(exec)) << qPrintable(exec);
    }
    // The viewer is also an action of the tool's entry, as F2 in its window.
    {
        QFile entry(path(QStringLiteral("share/applications/org.quorvel.Quorvel.desktop")));
        ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
        const QString action = QString::fromUtf8(entry.readAll()).section(QStringLiteral("[Desktop Action messungen]"), 1);
        EXPECT_TRUE(action.contains(QStringLiteral("\nName[de]=Messungen ansehen\n"))) << qPrintable(action);
        const QString exec = QRegularExpression(QStringLiteral("^Exec=(\\S+)$"), QRegularExpression::MultilineOption)
                                 .match(action).captured(1);
        EXPECT_EQ(exec, programDir() + QStringLiteral("/quorvel-messungen"));
        EXPECT_TRUE(QFileInfo(exec).isExecutable()) << qPrintable(exec);
    }
    for (const QString& program : kPrograms)
        checks.push_back({"man", {QStringLiteral("--warnings"), QStringLiteral("-E"), QStringLiteral("UTF-8"),
                                  QStringLiteral("-l"), QStringLiteral("-Tutf8"), QStringLiteral("-Z"),
                                  path(QStringLiteral("share/man/man1/%1.1").arg(program))}});

    for (const Check& c : checks) {
        SCOPED_TRACE((QString::fromLatin1(c.tool) + QLatin1Char(' ') + c.args.last()).toStdString());
        const QString tool = QStandardPaths::findExecutable(QString::fromLatin1(c.tool));
        if (tool.isEmpty()) {
            ADD_FAILURE() << c.tool << " is missing (scripts/setup installs it)";
            continue;
        }
        const Outcome r = runTool(tool, c.args);
        EXPECT_EQ(r.exitCode, 0) << qPrintable(r.out + r.err);
        // The manual pages: no formatter warnings, which come on stderr alone.
        if (QLatin1String(c.tool) == QLatin1String("man")) {
            EXPECT_EQ(r.err, QString());
        }
    }
}

// The guide lies where the programs look for it, with every picture it
// shows, and each menu entry's action "Anleitung" opens that file.
TEST_F(Installed, GuideIsInstalledWhereTheProgramsFindItAndTheMenuOpensIt)
{
    const QString page = path(QStringLiteral("share/doc/quorvel/erste-schritte.html"));
    ASSERT_TRUE(QFileInfo(page).isFile());
    EXPECT_EQ(guide::installedPath(programDir()), page);
    EXPECT_EQ(guide::find(programDir()), page);
    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(html.contains(QStringLiteral("<title>Erste Schritte mit Quorvel</title>")));
    auto it = QRegularExpression(QStringLiteral("<img [^>]*src=\"([^\"]+)\"")).globalMatch(html);
    int pictures = 0;
    while (it.hasNext()) {
        const QString src = it.next().captured(1);
        ++pictures;
        EXPECT_TRUE(QFileInfo(QFileInfo(page).dir().filePath(src)).isFile()) << qPrintable(src);
    }
    EXPECT_GE(pictures, 3);

    for (const QString& app : kApps) {
        SCOPED_TRACE(app.toStdString());
        QFile entry(path(QStringLiteral("share/applications/%1.desktop").arg(app)));
        ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(entry.readAll());
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^Actions=(.*;)?guide;"), QRegularExpression::MultilineOption)
                        .match(text).hasMatch());
        const QString action = text.section(QStringLiteral("[Desktop Action guide]"), 1).section(QStringLiteral("\n["), 0, 0);
        EXPECT_TRUE(action.contains(QStringLiteral("\nName[de]=Anleitung\n"))) << qPrintable(action);
        EXPECT_TRUE(action.contains(QStringLiteral("\nExec=xdg-open %1\n").arg(page))) << qPrintable(action);
    }
}

// Design positions in the window (centres of the buttons).
constexpr int kPgrBtn[] = {408, 188};
constexpr int kGetDataBtn[] = {528, 268};
constexpr int kExportBtn[] = {528, 300};

class InstalledPrograms : public Installed {
protected:
    void SetUp() override
    {
        const QString missing = XSession::missingTools();
        if (!missing.isEmpty())
            GTEST_SKIP() << "needs " << missing.toStdString();
        if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty())
            GTEST_SKIP() << "needs LibreOffice";
        Installed::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(x.start(runtime.path())) << qPrintable(x.why());
        // The programs as a user starts them: by name, from PATH. The office's
        // private profile goes below a TMPDIR of the test's own.
        env = x.env();
        env.insert(QStringLiteral("PATH"), path(QStringLiteral("bin")) + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        tmp = dir.filePath(QStringLiteral("tmp"));
        ASSERT_TRUE(QDir().mkpath(tmp));
        env.insert(QStringLiteral("TMPDIR"), tmp);
    }

    // The program that a shell with this environment would start by name.
    QString fromPath(const QString& name) const
    {
        return QStandardPaths::findExecutable(name, env.value(QStringLiteral("PATH")).split(QLatin1Char(':')));
    }

    QStringList trace() const
    {
        QFile f(runtime.file(QStringLiteral("trace.txt")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    bool traceHas(const QRegularExpression& line, int timeoutMs)
    {
        return spinUntil([&] { return trace().indexOf(line) >= 0; }, timeoutMs);
    }
    QString failureContext()
    {
        return QStringLiteral("windows: %1\ntrace: %2\nquorvel: %3")
            .arg(x.windowNames().join(QLatin1String(" | ")), trace().join(QLatin1String(" | ")),
                 QString::fromUtf8(quorvel.proc.readAllStandardError()));
    }

    // The workbook as comma-separated lines, read by a throw-away office.
    QStringList readBack(const QString& workbook)
    {
        const QString out = dir.filePath(QStringLiteral("csv"));
        const Outcome r = runTool(fromPath(QStringLiteral("soffice")),
                          {QStringLiteral("--headless"), QStringLiteral("--invisible"), QStringLiteral("--nologo"),
                           QStringLiteral("--norestore"), QStringLiteral("--nolockcheck"), QStringLiteral("--nocrashreport"),
                           QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(dir.filePath(QStringLiteral("profile"))).toString(),
                           QStringLiteral("--convert-to"), QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"),
                           QStringLiteral("--outdir"), out, workbook},
                          120000, env);
        QFile csv(out + QLatin1Char('/') + QFileInfo(workbook).completeBaseName() + QStringLiteral(".csv"));
        if (!r.finished || !csv.open(QIODevice::ReadOnly))
            return {QStringLiteral("<not converted: %1>").arg(r.err)};
        return QString::fromUtf8(csv.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    RuntimeDir runtime;
    XSession x;
    QProcessEnvironment env;
    QString tmp;
    Helper brick, quorvel;
};

TEST_F(InstalledPrograms, MeasureAndExportWithTheTemplateBesideTheProgram)
{
    // The installed virtual brick: constant light on input 1, a program runs
    // as soon as it arrived, a hundred times faster than real time; a log of
    // 20 samples, so the window's sample count reads 20 after the connect.
    brick.proc.setProcessEnvironment(env);
    brick.proc.start(fromPath(QStringLiteral("quorvel-brick")),
                     {QStringLiteral("--headless"), QStringLiteral("--autorun"), QStringLiteral("--speed"), QStringLiteral("100"),
                      QStringLiteral("--sensor"), QStringLiteral("1=const:57"), QStringLiteral("--log-preset"), QStringLiteral("20"),
                      QStringLiteral("--trace"), runtime.file(QStringLiteral("trace.txt"))});
    ASSERT_TRUE(brick.proc.waitForStarted(5000));
    ASSERT_TRUE(spinUntil([&] { return runTool(fromPath(QStringLiteral("quorvel-brick")), {QStringLiteral("--probe")}, 5000, env).exitCode == 0; },
                          10000))
        << "the installed virtual brick does not answer";

    quorvel.proc.setProcessEnvironment(env);
    ASSERT_EQ(fromPath(QStringLiteral("quorvel")), path(QStringLiteral("bin/quorvel")));
    quorvel.proc.start(fromPath(QStringLiteral("quorvel")), {});
    ASSERT_TRUE(quorvel.proc.waitForStarted(5000));
    const QString window = x.waitForWindow(QStringLiteral("^Quorvel$"), 20000);
    ASSERT_FALSE(window.isEmpty()) << qPrintable(failureContext());
    // The window manager activates a new window; should it have started too
    // late for that, the test activates it.
    if (!traceHas(QRegularExpression(QStringLiteral("^ReadLogEntries 0 1$")), 5000))
        x.xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    ASSERT_TRUE(traceHas(QRegularExpression(QStringLiteral("^ReadLogEntries 0 1$")), 15000)) << qPrintable(failureContext());

    // Upload, the transfer's end, the brick's own run. The preset's 20
    // values were never downloaded: the upload asks first, "Nein" the
    // default; the teacher moves to "Ja" and presses it.
    x.click(window, kPgrBtn[0], kPgrBtn[1]);
    const QString question = x.waitForWindow(QStringLiteral("^Pgr-Upload$"), 15000);
    ASSERT_FALSE(question.isEmpty()) << qPrintable(failureContext());
    x.key(question, QStringLiteral("shift+Tab"));
    x.key(question, QStringLiteral("space"));
    ASSERT_TRUE(traceHas(QRegularExpression(QStringLiteral("^SignalOnBrick 2$")), 15000)) << qPrintable(failureContext());
    ASSERT_TRUE(trace().contains(QStringLiteral("SetLogSize 20"))) << qPrintable(failureContext());

    // Download until the whole new log came; a click before the program
    // ended reads fewer entries.
    const qsizetype uploaded = trace().indexOf(QStringLiteral("SignalOnBrick 2"));
    ASSERT_TRUE(spinUntil(
        [&] {
            x.click(window, kGetDataBtn[0], kGetDataBtn[1]);
            return spinUntil([&] { return trace().indexOf(QStringLiteral("ReadLogEntries 20 1"), uploaded) > uploaded; }, 2000);
        },
        20000))
        << qPrintable(failureContext());

    // Export, answering the save dialog as a user does.
    const QString target = dir.filePath(QStringLiteral("messung"));
    x.click(window, kExportBtn[0], kExportBtn[1]);
    const QString dialog = x.waitForWindow(QStringLiteral("^Export nach Excel$"), 15000);
    ASSERT_FALSE(dialog.isEmpty()) << qPrintable(failureContext());
    x.type(dialog, target);
    x.key(dialog, QStringLiteral("Return"));
    const QString workbook = target + QStringLiteral(".xls");
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(workbook); }, 60000)) << qPrintable(failureContext());
    // Saved and closed: the tool's private office has ended.
    ASSERT_TRUE(spinUntil([&] { return processesWith(tmp + QStringLiteral("/quorvel-office-")).empty(); }, 60000))
        << qPrintable(failureContext());
    // No box on the way: the window is the only one (once the office's
    // windows, if it showed any, are gone).
    EXPECT_TRUE(spinUntil([&] { return x.windowNames() == QStringList{QStringLiteral("Quorvel")}; }, 10000))
        << qPrintable(failureContext());

    // A key pressed while the activation is still on its way can miss the
    // window on a loaded machine; as a user would, press it again then.
    bool closed = false;
    for (int press = 0; press < 3 && !closed; ++press) {
        x.key(window, QStringLiteral("alt+F4"));
        closed = quorvel.proc.waitForFinished(8000);
    }
    ASSERT_TRUE(closed) << "the window did not close";
    EXPECT_EQ(quorvel.proc.exitCode(), 0);
    EXPECT_EQ(trace().constLast(), QStringLiteral("CloseLink"));

    // The template's first three rows (found by the program beside itself,
    // not beside the link that started it), then the download from row 4 on.
    const QStringList lines = readBack(workbook);
    ASSERT_EQ(lines.size(), 23) << qPrintable(lines.join(QLatin1Char('\n')));
#ifdef QUORVEL_TEMPLATE_FILE
    const QStringList templ = readBack(QStringLiteral(QUORVEL_TEMPLATE_FILE));
    ASSERT_GE(templ.size(), 3) << qPrintable(templ.join(QLatin1Char('\n')));
    EXPECT_EQ(lines.mid(0, 3), templ.mid(0, 3)) << qPrintable(lines.mid(0, 3).join(QLatin1String(" | ")));
#endif
    const QString value = lines[3].section(QLatin1Char(','), 3);
    bool numeric = false;
    value.toInt(&numeric);
    EXPECT_TRUE(numeric) << qPrintable(lines[3]);
    for (int k = 1; k <= 20; ++k)
        EXPECT_EQ(lines[k + 2], QStringLiteral("%1,Sensor Value,1,%2").arg(k).arg(value));
}

}  // namespace

// The menu entry's action "Mit dem virtuellen Brick üben", run as the
// desktop runs it (its Exec line, here with the port and a trace for the
// brick it starts): with no brick on the port it starts the virtual brick's
// panel and then the tool, which connects to that brick; with a brick there
// it starts the tool alone, which connects to the brick that was there.
TEST_F(InstalledPrograms, PractiseActionStartsTheVirtualBrickOnlyWhenNoneAnswers)
{
    QFile entry(path(QStringLiteral("share/applications/org.quorvel.Quorvel.desktop")));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    ASSERT_TRUE(text.contains(QStringLiteral("\nActions=practice;messungen;guide;\n")));
    const QString action = text.section(QStringLiteral("[Desktop Action practice]"), 1);
    EXPECT_TRUE(action.contains(QStringLiteral("\nName[de]=Mit dem virtuellen Brick üben\n"))) << qPrintable(action);
    const QStringList exec = QRegularExpression(QStringLiteral("^Exec=(.*)$"), QRegularExpression::MultilineOption)
                                 .match(action).captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    ASSERT_FALSE(exec.isEmpty()) << qPrintable(action);
    EXPECT_EQ(exec.first(), programDir() + QStringLiteral("/brick-if-absent"));
    EXPECT_TRUE(QFileInfo(exec.first()).isExecutable());

    for (const bool brickThere : {false, true}) {
        SCOPED_TRACE(brickThere ? "a brick answers" : "no brick");
        const QString ours = runtime.file(brickThere ? QStringLiteral("ours.txt") : QStringLiteral("unused.txt"));
        const QString started = runtime.file(brickThere ? QStringLiteral("unused.txt") : QStringLiteral("started.txt"));
        const auto traced = [](const QString& file) {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) && f.readAll().contains("ReadLogEntries 0 1\n");
        };
        Helper existing;
        if (brickThere) {
            existing.proc.setProcessEnvironment(env);
            existing.proc.start(fromPath(QStringLiteral("quorvel-brick")),
                                {QStringLiteral("--headless"), QStringLiteral("--trace"), ours});
            ASSERT_TRUE(spinUntil(
                [&] { return runTool(fromPath(QStringLiteral("quorvel-brick")), {QStringLiteral("--probe")}, 5000, env).exitCode == 0; },
                10000));
        }

        Helper practice;
        practice.proc.setProcessEnvironment(env);
        practice.proc.start(exec.first(), exec.mid(1) + QStringList{QStringLiteral("1"), QStringLiteral("--trace"), started});
        const QString window = x.waitForWindow(QStringLiteral("^Quorvel$"), 30000);
        ASSERT_FALSE(window.isEmpty()) << qPrintable(x.windowNames().join(QLatin1String(" | ")));
        if (!brickThere) {
            EXPECT_FALSE(x.waitForWindow(QStringLiteral("^Quorvel-Brick$"), 20000).isEmpty())
                << qPrintable(x.windowNames().join(QLatin1String(" | ")));
        }
        const QString connectedTo = brickThere ? ours : started;
        if (!spinUntil([&] { return traced(connectedTo); }, 5000))
            x.xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        EXPECT_TRUE(spinUntil([&] { return traced(connectedTo); }, 15000)) << qPrintable(x.windowNames().join(QLatin1String(" | ")));
        // Once the tool has connected the script is done: it started no other brick.
        EXPECT_TRUE(processesWith(brickThere ? started : ours).empty());

        bool closed = false;
        for (int press = 0; press < 3 && !closed; ++press) {
            x.key(window, QStringLiteral("alt+F4"));
            closed = practice.proc.waitForFinished(8000);
        }
        EXPECT_TRUE(closed) << "the window did not close";
        // The brick the action started runs on until its panel is closed; here it is ended.
        for (const pid_t pid : processesWith(started))
            ::kill(pid, SIGTERM);
        EXPECT_TRUE(spinUntil([&] { return processesWith(started).empty(); }, 10000));
    }
}
