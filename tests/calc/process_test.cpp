// The private office process: started for the adapter only, ended by Quit
// or when the last reference goes, never meeting the user's own session.

#include "office_fixture.h"

#include "export/Excel.h"
#include "office.h"
#include "officeprofile.h"
#include "ole/error.h"
#include "ole/registry.h"
#include "support/recording_modal.h"
#include "support/xserver.h"

#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace calctest;
using namespace css;
using ole::Variant;

namespace {

const QString kSheet = QStringLiteral("Tabelle1");

int openDocuments(const uno::Reference<uno::XComponentContext>& context)
{
    const uno::Reference<frame::XDesktop2> desktop = frame::Desktop::create(context);
    const uno::Reference<container::XEnumeration> all = desktop->getComponents()->createEnumeration();
    int n = 0;
    while (all->hasMoreElements()) {
        all->nextElement();
        ++n;
    }
    return n;
}

}  // namespace

// Without the office (or with one that ends at once) creation fails, and the
// component says so.
TEST_F(OfficeTest, OfficeMissingOrDyingAtStart)
{
    for (const char* launcher : {"/nonexistent/libreoffice/soffice", "/bin/false"}) {
        SCOPED_TRACE(launcher);
        qputenv("QUORVEL_SOFFICE", launcher);
        EXPECT_THROW(ole::createObject(QStringLiteral("Excel.Application")), ole::OleError);

        testsupport::RecordingModal modal;
        TExcel excel;
        excel.oeffnen(QString());
        EXPECT_EQ(modal.texts(), QStringList{QStringLiteral("Konnte Excel nicht starten")});
    }
    qunsetenv("QUORVEL_SOFFICE");
}

// An export through the component against the real office shows no message
// and writes the cells from row 4 on.
TEST_F(OfficeTest, ComponentExportsWithoutMessages)
{
    const QString file = path(QStringLiteral("export.xls"));
    testsupport::RecordingModal modal;
    {
        TExcel excel;
        excel.oeffnen(QString());
        for (int r = 1; r <= 20; ++r) {
            excel.setze(kSheet, r + 3, 1, QString::number(r));
            excel.setze(kSheet, r + 3, 2, QStringLiteral("Sensor Value"));
            excel.setze(kSheet, r + 3, 3, QStringLiteral("2"));
            excel.setze(kSheet, r + 3, 4, QString::number(r * 1.5, 'f', 1));
        }
        QString text = QStringLiteral("unchanged");
        excel.hole(kSheet, 23, 4, text);
        EXPECT_EQ(text, QLocale().toString(30.0));
        excel.speichern(file);
        excel.schliessen();
        EXPECT_EQ(excel.app().type(), ole::VarType::I4);  // 0 after a complete close
    }
    EXPECT_TRUE(modal.texts().isEmpty()) << modal.texts().join(u'|').toStdString();
    // The office ends after the close, in the background: its folder goes,
    // and its guard is reaped, not left as a zombie.
    EXPECT_TRUE(waitUntil([this] { return ourOffices().empty() && officeFolders().isEmpty(); }, 10000));
    EXPECT_TRUE(waitUntil([] { return testsupport::unreapedChildren().empty(); }, 10000));

    const Variant app = start();
    open(app, file);
    EXPECT_EQ(cell(app, kSheet, 4, 1).doubleValue(), 1);
    EXPECT_EQ(cell(app, kSheet, 23, 4).doubleValue(), 30);
    EXPECT_EQ(cell(app, kSheet, 10, 2).textValue(), QStringLiteral("Sensor Value"));
    closeAndQuit(app);
}

// The office killed in the middle of an export, after a few cells or while
// thousands are on their way to it: the rest fails with the component's
// messages, quickly, and no process of it is left.
TEST_F(OfficeTest, OfficeKilledMidExport)
{
    for (const int rows : {5, 3000}) {
        SCOPED_TRACE(rows);
        const QString file = path(QStringLiteral("export%1.xls").arg(rows));
        testsupport::RecordingModal modal;
        TExcel excel;
        excel.oeffnen(QString());
        for (int r = 1; r <= rows; ++r)
            for (int column = 1; column <= 4; ++column)
                excel.setze(kSheet, r + 3, column, QString::number(r));
        ASSERT_TRUE(modal.texts().isEmpty()) << modal.texts().join(u'|').toStdString();

        const std::vector<pid_t> offices = processesWith(m_dir->path() + QStringLiteral("/quorvel/office-"));
        ASSERT_FALSE(offices.empty());
        for (pid_t pid : offices) {
            QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (cmd.open(QIODevice::ReadOnly) && cmd.readAll().contains("soffice.bin"))
                ::kill(pid, SIGKILL);
        }
        // The launcher follows the office it started, and the guard both.
        ASSERT_TRUE(waitUntil([this] { return ourOffices().empty(); }, 10000));
        ASSERT_TRUE(waitUntil([] { return testsupport::runningChildren("office-guard").empty(); }, 10000));
        // Whether the bridge has yet noticed is a race: a write to the dead office
        // must fail, not end the tool with SIGPIPE. Such a write, made here:
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        ::close(ends[1]);
        errno = 0;
        EXPECT_EQ(::write(ends[0], "x", 1), -1);
        EXPECT_EQ(errno, EPIPE);
        ::close(ends[0]);

        for (int r = rows + 1; r <= rows + 3; ++r)
            excel.setze(kSheet, r + 3, 1, QString::number(r));
        excel.speichern(file);
        excel.schliessen();
        const QString missing = QStringLiteral("Blatt Tabelle1 konnte nicht gefunden werden");
        const QStringList expected{missing, missing, missing, QStringLiteral("Datei konnte nicht gespiechert werden")};
        EXPECT_EQ(modal.texts(), expected) << modal.texts().join(u'|').toStdString();
        EXPECT_FALSE(QFileInfo::exists(file));
        EXPECT_TRUE(waitUntil([this] { return ourOffices().empty(); }, 10000));
    }
}

// A template locked by someone else (its lock file beside it), or open in an
// office of ours that was killed (which, opening it as a template, locks
// nothing): the export still opens it, writes into it and saves.
TEST_F(OfficeTest, LockedTemplateStillTakesTheData)
{
    const QString vorlage = path(QStringLiteral("vorlage.xls"));
    const QString lock = path(QStringLiteral(".~lock.vorlage.xls#"));
    saveTemplate(vorlage, QStringLiteral("Titel"));
    for (const char* lockedBy : {"another user", "our killed office"}) {
        SCOPED_TRACE(lockedBy);
        QFile::remove(lock);
        testsupport::RecordingModal modal;
        if (QByteArray(lockedBy) == "another user") {
            QFile f(lock);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(",anna,messplatz-2,18.12.2025 09:49,file:///home/anna/.config/libreoffice/4;");
        } else {
            TExcel excel;
            excel.oeffnen(vorlage);
            ASSERT_TRUE(modal.texts().isEmpty()) << modal.texts().join(u'|').toStdString();
            for (pid_t pid : processesWith(m_dir->path() + QStringLiteral("/quorvel/office-"))) {
                QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
                if (cmd.open(QIODevice::ReadOnly) && cmd.readAll().contains("soffice.bin"))
                    ::kill(pid, SIGKILL);
            }
            ASSERT_TRUE(waitUntil([this] { return ourOffices().empty(); }, 10000));
        }
        EXPECT_EQ(QFileInfo::exists(lock), QByteArray(lockedBy) == "another user");

        const QString out = path(QStringLiteral("out.xls"));
        QFile::remove(out);
        {
            TExcel excel;
            excel.oeffnen(vorlage);
            excel.setze(kSheet, 4, 1, QStringLiteral("7"));
            excel.speichern(out);
            excel.schliessen();
        }
        EXPECT_TRUE(modal.texts().isEmpty()) << modal.texts().join(u'|').toStdString();
        ASSERT_TRUE(QFileInfo(out).isFile());

        const Variant app = start();
        open(app, out);
        EXPECT_EQ(cell(app, kSheet, 1, 1).textValue(), QStringLiteral("Titel"));
        EXPECT_EQ(cell(app, kSheet, 4, 1).doubleValue(), 7);
        closeAndQuit(app);
    }
}

// Dropping the last reference without Quit ends the hidden office too.
TEST_F(OfficeTest, DroppedReferenceLeavesNoOffice)
{
    {
        Variant app = start();
        newWorkbook(app);
        setCell(app, kSheet, 4, 1, QStringLiteral("1"));
        ASSERT_FALSE(ourOffices().empty());
    }
    EXPECT_TRUE(waitUntil([this] { return ourOffices().empty(); }, 10000));
}

// A user's own office, with a profile of its own, keeps running with its
// document while we export and quit.
TEST_F(OfficeTest, UsersOwnOfficeUntouched)
{
    const QByteArray outside = m_oldTmp.isEmpty() ? QByteArray("/tmp") : m_oldTmp;
    QTemporaryDir userTmp(QFile::decodeName(outside) + QStringLiteral("/quorvel-user-XXXXXX"));
    ASSERT_TRUE(userTmp.isValid());
    const QByteArray ours = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(userTmp.path()));
    std::unique_ptr<calc::Office> user = std::make_unique<calc::Office>(true);
    qputenv("XDG_RUNTIME_DIR", ours);

    const uno::Reference<frame::XComponentLoader> loader(frame::Desktop::create(user->context()), uno::UNO_QUERY_THROW);
    beans::PropertyValue hidden;
    hidden.Name = "Hidden";
    hidden.Value <<= true;
    loader->loadComponentFromURL("private:factory/scalc", "_blank", 0, uno::Sequence<beans::PropertyValue>(&hidden, 1));
    ASSERT_EQ(openDocuments(user->context()), 1);

    {
        testsupport::RecordingModal modal;
        TExcel excel;
        excel.oeffnen(QString());
        excel.setze(kSheet, 4, 1, QStringLiteral("1"));
        excel.speichern(path(QStringLiteral("export.xls")));
        excel.schliessen();
        EXPECT_TRUE(modal.texts().isEmpty()) << modal.texts().join(u'|').toStdString();
    }
    EXPECT_TRUE(waitUntil([this] { return ourOffices().empty(); }, 10000));
    EXPECT_TRUE(user->alive());
    EXPECT_FALSE(processesWith(user->profileDir()).empty());
    EXPECT_EQ(openDocuments(user->context()), 1);
    const QString userFolder = user->folder();
    user->shutdown();
    EXPECT_TRUE(waitUntil([&] { return processesWith(userFolder).empty() && !QFileInfo::exists(userFolder); }, 10000));
}

QStringList existing(const QStringList& files)
{
    QStringList out;
    for (const QString& f : files)
        if (QFileInfo::exists(f))
            out << f;
    return out;
}

// The holder program in the middle of an export, on the display given (none:
// a headless office); stopped, whatever is left of it, when it goes.
class Holder {
public:
    Holder(const QString& display, const QStringList& args = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (display.isEmpty())
            env.remove(QStringLiteral("DISPLAY"));
        else
            env.insert(QStringLiteral("DISPLAY"), display);
        proc.setProcessEnvironment(env);
        // The test's folder, which the holder ignores, names the holder and
        // its guard among the processes: tests running side by side each
        // find their own.
        proc.start(QStringLiteral(OFFICE_HOLDER), args + QStringList{QDir::tempPath()});
    }
    ~Holder()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }
    bool ready()
    {
        if (!proc.waitForStarted(5000))
            return false;
        QByteArray out;
        while (!out.contains("ready") && proc.state() == QProcess::Running && proc.waitForReadyRead(60000))
            out += proc.readAllStandardOutput();
        return out.contains("ready");
    }
    pid_t pid() const { return pid_t(proc.processId()); }
    QProcess proc;
};

QString commandLine(pid_t pid)
{
    QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return cmd.open(QIODevice::ReadOnly) ? QString::fromUtf8(cmd.readAll().replace('\0', ' ')) : QString();
}

// However the tool ends in the middle of an export (a kill, Ctrl+C, a closed
// terminal, a crash, SIGKILL), its office ends with it, headless or with its
// window shown, and the office's folder and its socket files in /tmp go too;
// so does the guard.
TEST_F(OfficeTest, ToolEndedAnyWayLeavesNothing)
{
    testsupport::XServer x;
    QStringList displays{QString()};
    if (x.start())
        displays << x.display();
    for (const QString& display : displays) {
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGABRT, SIGKILL}) {
            SCOPED_TRACE((display.isEmpty() ? QStringLiteral("headless ") : QStringLiteral("shown ")).toStdString() +
                         sigabbrev_np(sig));
            Holder holder(display);
            ASSERT_TRUE(holder.ready()) << holder.proc.readAllStandardError().toStdString();
            const std::vector<pid_t> offices = ourOffices();
            ASSERT_FALSE(offices.empty());
            for (pid_t pid : offices) {
                if (!commandLine(pid).startsWith(QStringLiteral(OFFICE_HOLDER))) {
                    EXPECT_EQ(commandLine(pid).contains(QStringLiteral("--headless")), display.isEmpty());
                }
            }
            const QStringList folders = officeFolders();
            ASSERT_EQ(folders.size(), 1);
            const QString pipe = QStringLiteral("quorvel-") + QFileInfo(folders[0]).fileName().mid(7);
            const QStringList sockets = existing(calc::Office::socketFiles(pipe, folders[0] + QStringLiteral("/profile")));
            ASSERT_EQ(sockets.size(), 2) << "the office's own socket and its single-instance socket";

            ::kill(holder.pid(), sig);
            ASSERT_TRUE(holder.proc.waitForFinished(15000));
            EXPECT_EQ(holder.proc.exitStatus(), QProcess::CrashExit) << "ended by the signal itself";
            EXPECT_TRUE(waitUntil([&] { return ourOffices().empty(); }, 15000)) << "the office or its guard still runs";
            EXPECT_TRUE(waitUntil([&] { return officeFolders().isEmpty(); }, 5000)) << folders[0].toStdString();
            EXPECT_EQ(existing(sockets).join(u' ').toStdString(), "");
        }
    }
}

// An office left to the user (its reference dropped while its workbook is on
// show) runs on when the tool is killed: its guard has let go of the tool.
// Once the office ends by itself, the guard removes its folder and sockets.
TEST_F(OfficeTest, OfficeLeftToTheUserIsCleanedUpAfterItEnds)
{
    testsupport::XServer x;
    if (!x.start())
        GTEST_SKIP() << "needs Xvfb";
    Holder holder(x.display(), {QStringLiteral("--hand-over")});
    ASSERT_TRUE(holder.ready()) << holder.proc.readAllStandardError().toStdString();
    const QStringList folders = officeFolders();
    ASSERT_EQ(folders.size(), 1);
    const QString pipe = QStringLiteral("quorvel-") + QFileInfo(folders[0]).fileName().mid(7);
    const QStringList sockets = existing(calc::Office::socketFiles(pipe, folders[0] + QStringLiteral("/profile")));
    ASSERT_EQ(sockets.size(), 2);

    // The guard: the holder's other process. Once handed over, it holds no
    // link to the tool any more, so the tool's end cannot reach it.
    pid_t guard = 0;
    for (pid_t pid : ourOffices())
        if (pid != holder.pid() && commandLine(pid).startsWith(QStringLiteral(OFFICE_HOLDER)))
            guard = pid;
    ASSERT_GT(guard, 0);
    const auto holdsSocket = [guard] {
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(guard));
        for (const QString& fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
            char target[64] = {};
            if (::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target - 1) > 0 &&
                std::strncmp(target, "socket:", 7) == 0)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(waitUntil([&] { return !holdsSocket(); }, 10000));
    ::kill(holder.pid(), SIGKILL);
    ASSERT_TRUE(holder.proc.waitForFinished(15000));
    const std::vector<pid_t> offices = ourOffices();
    ASSERT_TRUE(std::any_of(offices.begin(), offices.end(),
                            [](pid_t pid) { return commandLine(pid).contains(QStringLiteral("soffice.bin")); }))
        << "the office went with the tool";
    EXPECT_FALSE(officeFolders().isEmpty());

    // The user ends the office.
    for (pid_t pid : offices)
        if (commandLine(pid).contains(QStringLiteral("soffice.bin")))
            ::kill(pid, SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return ourOffices().empty(); }, 15000));
    EXPECT_TRUE(waitUntil([&] { return officeFolders().isEmpty(); }, 5000));
    EXPECT_EQ(existing(sockets).join(u' ').toStdString(), "");
}

namespace {

// A socket file as a killed office leaves it: bound, then no longer served.
bool leaveSocketFile(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (fd < 0 || name.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, name.constData(), name.size());
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

bool makeOld(const QString& path)
{
    const timespec twoMinutesAgo[2] = {{std::time(nullptr) - 120, 0}, {std::time(nullptr) - 120, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), twoMinutesAgo, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

// A tool killed together with its guard leaves its office's folder and
// sockets behind; the next start removes them. Folders in use, in the
// making, or not ours stay, and a link is not followed.
TEST_F(OfficeTest, NextStartRemovesWhatDeadToolsLeft)
{
    const QString base = m_dir->filePath(QStringLiteral("quorvel"));
    ASSERT_TRUE(QDir().mkdir(base));
    ASSERT_EQ(::chmod(QFile::encodeName(base).constData(), 0700), 0);
    const auto hexId = [] { return QString::number(QRandomGenerator::global()->generate64() | (1ULL << 63), 16); };
    const QString outside = m_dir->filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(outside + QStringLiteral("/profile")));

    struct Case {
        const char* what;
        QString name;
        bool old;
        bool expectGone;
    };
    const std::vector<Case> cases{
        {"left by a dead tool", QStringLiteral("office-") + hexId(), true, true},
        {"in use", QStringLiteral("office-") + hexId(), true, false},
        {"in the making", QStringLiteral("office-") + hexId(), false, false},
        // Not the pattern of ours, yet a name of this run's own: its office
        // sockets lie in the shared /tmp, where another run may test at once.
        {"not ours", QStringLiteral("office-notours-") + hexId(), true, false},
    };
    std::vector<QStringList> sockets;
    int inUse = -1;
    for (const Case& c : cases) {
        const QString folder = base + u'/' + c.name;
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/profile/user")));
        QFile file(folder + QStringLiteral("/profile/user/registrymodifications.xcu"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QStringList ours;
        for (const QString& socket : calc::Office::socketFiles(QStringLiteral("quorvel-") + c.name.mid(7), folder + QStringLiteral("/profile"))) {
            if (socket.startsWith(QStringLiteral("/tmp/")) && leaveSocketFile(socket))
                ours << socket;
        }
        ASSERT_EQ(ours.size(), 2) << c.what;
        sockets.push_back(ours);
        if (c.old) {
            ASSERT_TRUE(makeOld(folder));
        }
        if (QByteArray(c.what) == "in use") {
            inUse = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_EQ(::flock(inUse, LOCK_EX), 0);
        }
    }
    const QString link = base + QStringLiteral("/office-") + hexId();
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(link).constData()), 0);
    ASSERT_TRUE(makeOld(link));

    const Variant app = start();
    ole::call(app, QStringLiteral("Quit"));

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const QString folder = base + u'/' + cases[i].name;
        EXPECT_EQ(QFileInfo::exists(folder), !cases[i].expectGone);
        EXPECT_EQ(existing(sockets[i]).join(u' ').toStdString(),
                  cases[i].expectGone ? std::string() : sockets[i].join(u' ').toStdString());
        QDir(folder).removeRecursively();
        for (const QString& socket : sockets[i])
            QFile::remove(socket);
    }
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/profile")));
    QFile::remove(link);
    ::close(inUse);
}

namespace {

// Every file and folder below root, as paths relative to it.
QStringList tree(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

}  // namespace

// The first office fills a profile once, by itself, and keeps it as the
// seed, with the record of the office's version that spares every start the
// office's render tests; later offices start on copies of it and never on
// the seed itself. A seed that cannot be copied, or that others may change,
// costs only time: the office then starts on a new profile.
TEST_F(OfficeTest, OfficesStartOnCopiesOfOneSeed)
{
    const QString version = calc::profile::officeVersion(calc::Office::launcherPath());
    ASSERT_FALSE(version.isEmpty());
    const QDir base(m_dir->filePath(QStringLiteral("quorvel")));
    const auto seeds = [&] {
        return base.entryList({QStringLiteral("profile-seed-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    };
    const QByteArray record = "<prop oor:name=\"ooSetupLastVersion\" oor:op=\"fuse\"><value>" + version.toUtf8() + "</value>";
    const auto settings = [](const QString& profile) {
        QFile file(profile + QStringLiteral("/user/registrymodifications.xcu"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    calc::Office(true).shutdown();
    ASSERT_EQ(seeds().size(), 1);
    const QString seed = base.filePath(seeds().constFirst());
    const QStringList seedTree = tree(seed);
    EXPECT_TRUE(seedTree.contains(QStringLiteral("user/extensions"))) << seedTree.join(u' ').toStdString();
    EXPECT_TRUE(settings(seed).contains(record)) << settings(seed).toStdString();

    {
        calc::Office second(true);
        const QStringList copied = tree(second.profileDir());
        for (const QString& entry : seedTree)
            EXPECT_TRUE(copied.contains(entry)) << entry.toStdString();
        EXPECT_TRUE(settings(second.profileDir()).contains(record));
        second.shutdown();
    }
    EXPECT_EQ(seeds().size(), 1);
    EXPECT_EQ(tree(seed), seedTree) << "an office started on the seed itself";

    const QString broken = seed + QStringLiteral("/user/broken-link");
    ASSERT_EQ(::symlink("/nonexistent", QFile::encodeName(broken).constData()), 0);
    {
        calc::Office third(true);
        EXPECT_TRUE(third.alive());
        EXPECT_FALSE(QFileInfo(third.profileDir() + QStringLiteral("/user/broken-link")).isSymLink());
        EXPECT_TRUE(settings(third.profileDir()).contains(record));
        third.shutdown();
    }
    QFile::remove(broken);

    // A seed others may change is not ours to start from: in a shared
    // temporary folder anybody could have left it, settings and macros too.
    const QString planted = seed + QStringLiteral("/user/planted");
    ASSERT_TRUE(QDir().mkpath(planted));
    ASSERT_EQ(::chmod(QFile::encodeName(seed).constData(), 0777), 0);
    {
        calc::Office fourth(true);
        EXPECT_TRUE(fourth.alive());
        EXPECT_FALSE(QFileInfo::exists(fourth.profileDir() + QStringLiteral("/user/planted")));
        EXPECT_TRUE(settings(fourth.profileDir()).contains(record));
        fourth.shutdown();
    }
    ::chmod(QFile::encodeName(seed).constData(), 0700);
}
