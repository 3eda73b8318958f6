#include "office.h"

#include "ole/error.h"
#include "officeprofile.h"
#include "unoutil.h"

#include <com/sun/star/bridge/BridgeFactory.hpp>
#include <com/sun/star/bridge/XBridge.hpp>
#include <com/sun/star/bridge/XBridgeFactory2.hpp>
#include <com/sun/star/connection/Connector.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/connection/XConnection.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XEventListener.hpp>
#include <cppuhelper/implbase1.hxx>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <rtl/bootstrap.hxx>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace css;

namespace calc {

namespace {

void ignoreSignal(int) {}

// The bridge writes to the office's pipe; an office that died (crashed, or
// killed) must make that write fail, not end the whole tool with SIGPIPE.
// A handler that does nothing rather than SIG_IGN, which the programs the
// tool starts would inherit; a disposition somebody else chose stays.
void writesToADeadOfficeFail()
{
    struct sigaction now {};
    if (::sigaction(SIGPIPE, nullptr, &now) != 0 || now.sa_handler != SIG_DFL)
        return;
    struct sigaction quiet {};
    quiet.sa_handler = ignoreSignal;
    sigemptyset(&quiet.sa_mask);
    quiet.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &quiet, nullptr);
}


constexpr int kStartTimeoutMs = 60000;
// The office listens some 100 ms after its start; a failed try on its pipe
// costs next to nothing, so it is tried often rather than found late.
constexpr int kConnectPollMs = 5;
constexpr int kProfileRestartCode = 81;
// A folder this old whose lock nobody holds belongs to a tool and a guard
// that are both gone. Younger ones may be in the making: the lock follows
// the folder's creation.
constexpr int kStaleAfterSeconds = 60;

[[noreturn]] void fail(const QString& description) { throw ole::OleError(ole::hr::ServerExecFailure, description); }

// One local UNO environment per program; the bridge to every office runs in
// it. An office may be started in the background while another one ends.
uno::Reference<uno::XComponentContext> localContext()
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    static uno::Reference<uno::XComponentContext> context;
    if (!context.is()) {
        rtl::Bootstrap::set(OUString("URE_BOOTSTRAP"),
                            OUString("vnd.sun.star.pathname:" QUORVEL_LO_PROGRAM_DIR "/fundamentalrc"));
        context = cppu::defaultBootstrap_InitialComponentContext();
    }
    return context;
}

// Notes the end of the bridge: the office's side of the pipe closed.
class BridgeWatch : public cppu::WeakImplHelper1<lang::XEventListener> {
public:
    explicit BridgeWatch(std::shared_ptr<std::atomic<bool>> gone) : m_gone(std::move(gone)) {}
    void SAL_CALL disposing(const lang::EventObject&) override { *m_gone = true; }

private:
    std::shared_ptr<std::atomic<bool>> m_gone;
};

// A member of the group that still runs; zombies waiting for a reaper that
// may never come (a container's first process) do not count.
bool groupExists(pid_t group)
{
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        entry.toInt(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // pid (comm) state ppid pgrp ...; comm may hold blanks and parentheses.
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 2 && fields[0] != "Z" && fields[2].toInt() == group)
            return true;
    }
    return false;
}

struct Place {
    QString base;    // the folder that holds the offices' folders
    QString prefix;  // of their names, before the 16 hex digits
};

// $XDG_RUNTIME_DIR/quorvel, as the brick link uses it, when it is a folder
// of this user closed to everybody else; the temporary folder otherwise.
Place officePlace()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        const QByteArray dir = runtime + "/quorvel";
        ::mkdir(dir.constData(), 0700);
        struct stat st {};
        if (::lstat(dir.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0)
            return {QFile::decodeName(dir), QStringLiteral("office-")};
    }
    return {QDir::tempPath(), QStringLiteral("quorvel-office-")};
}

QString pipeFor(const QString& id) { return QStringLiteral("quorvel-") + id; }

QString profileUrl(const QString& profileDir) { return QString::fromLatin1(QUrl::fromLocalFile(profileDir).toEncoded()); }

// What a tool and its guard, both killed, left behind: folders whose lock
// nobody holds, and their socket files.
void removeStaleFolders(const Place& place)
{
    const QRegularExpression ours(QStringLiteral("^%1([0-9a-f]{16})$").arg(QRegularExpression::escape(place.prefix)));
    const QStringList entries = QDir(place.base).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        const QRegularExpressionMatch match = ours.match(entry);
        if (!match.hasMatch())
            continue;
        const QString folder = place.base + u'/' + entry;
        const QByteArray path = QFile::encodeName(folder);
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
            std::time(nullptr) - st.st_mtime < kStaleAfterSeconds)
            continue;
        const int lock = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (lock < 0)
            continue;
        if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
            const QString profile = folder + QStringLiteral("/profile");
            for (const QString& socket : Office::socketFiles(pipeFor(match.captured(1)), profile))
                removeSocket(QFile::encodeName(socket).constData());
            removeTree(path.constData());
        }
        ::close(lock);
    }
}

}  // namespace

QStringList Office::socketFiles(const QString& pipe, const QString& profileDir)
{
    // The office names its single-instance socket after the MD5 of its
    // profile's URL (UTF-16 code units), each byte in hex without leading
    // zeros, and puts its sockets into /tmp, or /var/tmp when /tmp is not
    // writable.
    const QString url = profileUrl(profileDir);
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray(reinterpret_cast<const char*>(url.utf16()), url.size() * qsizetype(sizeof(char16_t))), QCryptographicHash::Md5);
    QString hash;
    for (const char byte : digest)
        hash += QString::number(uchar(byte), 16);
    const QString uid = QString::number(::getuid());
    QStringList files;
    for (const char* dir : {"/tmp", "/var/tmp"}) {
        for (const QString& name : {pipe, QStringLiteral("SingleOfficeIPC_") + hash})
            files << QStringLiteral("%1/OSL_PIPE_%2_%3").arg(QLatin1String(dir), uid, name);
    }
    return files;
}

QString Office::launcherPath()
{
    const QString configured = qEnvironmentVariable("QUORVEL_SOFFICE");
    if (!configured.isEmpty())
        return configured;
    return QStringLiteral(QUORVEL_LO_PROGRAM_DIR "/soffice");
}

QString Office::programPath()
{
    // The launcher, a shell script, starts a starter that starts the office:
    // some 15 ms before the office itself begins. What they add (a splash
    // screen, the search for a Java runtime, a restart the office asks for)
    // the export does not need, or does itself (connect(), prepareProfile()).
    if (!qEnvironmentVariableIsEmpty("QUORVEL_SOFFICE"))
        return launcherPath();
    const QFileInfo office(QStringLiteral(QUORVEL_LO_PROGRAM_DIR "/soffice.bin"));
    return office.isFile() && office.isExecutable() ? office.filePath() : launcherPath();
}

Office::Office(bool headless, const std::atomic<bool>* cancelled) : m_headless(headless), m_cancelled(cancelled)
{
    const QFileInfo launcher(launcherPath());
    if (!launcher.isFile() || !launcher.isExecutable())
        fail(QStringLiteral("LibreOffice ist nicht installiert (%1 fehlt)").arg(launcher.filePath()));

    const Place place = officePlace();
    removeStaleFolders(place);
    // One random name for the folder and the pipe: the pipe's socket file
    // lies in the shared temporary folder, and a stale folder's name tells
    // which one was its own.
    for (int attempt = 0; attempt < 16 && m_folder.isEmpty(); ++attempt) {
        const QString id = QString::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, u'0');
        const QString folder = place.base + u'/' + place.prefix + id;
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) == 0) {
            m_folder = folder;
            m_pipe = pipeFor(id);
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (m_folder.isEmpty())
        fail(QStringLiteral("Kein temporäres Profil für LibreOffice möglich"));
    // Held by this object and the guard: while either lives, the folder is in use.
    m_folderLock = ::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folderLock >= 0)
        ::flock(m_folderLock, LOCK_EX);
    m_profileDir = m_folder + QStringLiteral("/profile");

    try {
        if (m_folderLock < 0 || !QDir().mkdir(m_profileDir) || !QDir().mkdir(m_folder + QStringLiteral("/tmp")))
            fail(QStringLiteral("Kein temporäres Profil für LibreOffice möglich"));
        prepareProfile(place.base);
        spawn();
        connect();
    } catch (...) {
        endProcessGroup(Ending::Terminate);
        removeFolder();
        throw;
    }
}

Office::~Office()
{
    if (m_released) {
        handOver(m_guard);
        if (m_folderLock >= 0)
            ::close(m_folderLock);
        return;
    }
    shutdown();
}

void Office::prepareProfile(const QString& base)
{
    const QString version = profile::officeVersion(launcherPath());
    if (version.isEmpty())
        return;  // an office we do not know makes its profile as it likes
    const QString seed = profile::seedFolder(base, launcherPath(), version);
    if (profile::trustedSeed(seed)) {
        if (profile::copyTree(seed, m_profileDir))
            return;
        // What a failed copy left is not a profile: start from nothing.
        removeTree(QFile::encodeName(m_profileDir).constData());
        if (!QDir().mkdir(m_profileDir))
            fail(QStringLiteral("Kein temporäres Profil für LibreOffice möglich"));
    }
    if (!profile::writeSettings(m_profileDir, version))
        return;
    // The office fills the new profile and ends: the seed for the next ones.
    // Having made it, it may ask to be started once more.
    for (int start = 0; start < 2; ++start) {
        spawn(true);
        QElapsedTimer clock;
        clock.start();
        while (alive()) {
            checkCancelled();
            if (clock.elapsed() > kStartTimeoutMs)
                fail(QStringLiteral("LibreOffice antwortet nicht"));
            QThread::msleep(5);
        }
        if (!WIFEXITED(m_status) || WEXITSTATUS(m_status) != kProfileRestartCode)
            break;
    }
    if (WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0)
        profile::keepAsSeed(m_profileDir, m_folder + QStringLiteral("/seed"), seed);
}

void Office::spawn(bool fillProfileOnly)
{
    GuardedStart start;
    start.argv.push_back(QFile::encodeName(programPath()));
    // Filling a profile needs no display.
    if (m_headless || fillProfileOnly)
        start.argv.emplace_back("--headless");
    for (const char* flag : {"--invisible", "--nologo", "--nodefault", "--norestore", "--nolockcheck", "--nocrashreport"})
        start.argv.emplace_back(flag);
    start.argv.push_back("-env:UserInstallation=" + profileUrl(m_profileDir).toLatin1());
    if (fillProfileOnly)
        start.argv.emplace_back("--terminate_after_init");
    else
        start.argv.push_back("--accept=pipe,name=" + m_pipe.toUtf8() + ";urp;StarOffice.ComponentContext");
    // The office's own temporary files go into its folder, and with it.
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "TMPDIR=", 7) != 0 && std::strncmp(*e, "SAL_ENABLE_FILE_LOCKING=", 24) != 0)
            start.environment.emplace_back(*e);
    }
    start.environment.push_back("TMPDIR=" + QFile::encodeName(m_folder + QStringLiteral("/tmp")));
    // As the launcher sets it: the office locks the files it opens.
    start.environment.emplace_back("SAL_ENABLE_FILE_LOCKING=1");
    start.folder = QFile::encodeName(m_folder);
    for (const QString& socket : socketFiles(m_pipe, m_profileDir))
        start.leftovers.push_back(QFile::encodeName(socket));
    start.folderLock = m_folderLock;

    closeLifeline();
    m_guard = startGuarded(start);
    if (m_guard.pid < 0)
        fail(QStringLiteral("LibreOffice konnte nicht gestartet werden"));
    m_pid = m_guard.pid;
    m_ended = false;
    m_seenRunning = -1;
}

bool Office::alive()
{
    if (m_ended || m_pid <= 0 || (m_remote.is() && *m_bridgeGone))
        return false;
    // Asked before every automation call, tens of thousands of times in an
    // export: the process itself is looked at once a millisecond at most.
    // An office that goes away closes its end of the bridge, which the
    // check above sees at once.
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const qint64 nowNs = qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    if (m_seenRunning >= 0 && nowNs - m_seenRunning < 1000000)
        return true;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        m_ended = true;
        m_status = status;
        return false;
    }
    if (r == 0)
        m_seenRunning = nowNs;
    return r == 0;
}

void Office::connect()
{
    writesToADeadOfficeFail();
    const uno::Reference<uno::XComponentContext> local = localContext();
    const uno::Reference<connection::XConnector> connector = connection::Connector::create(local);
    const uno::Reference<bridge::XBridgeFactory2> bridges = bridge::BridgeFactory::create(local);
    const OUString where = toOU(QStringLiteral("pipe,name=%1").arg(m_pipe));
    bool restarted = false;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        try {
            const uno::Reference<connection::XConnection> link = connector->connect(where);
            const uno::Reference<bridge::XBridge> bridge = bridges->createBridge(OUString(), OUString("urp"), link, nullptr);
            m_bridgeGone = std::make_shared<std::atomic<bool>>(false);
            uno::Reference<lang::XComponent>(bridge, uno::UNO_QUERY_THROW)->addEventListener(new BridgeWatch(m_bridgeGone));
            m_remote.set(bridge->getInstance(OUString("StarOffice.ComponentContext")), uno::UNO_QUERY_THROW);
            m_bridge = bridge;
            return;
        } catch (const connection::NoConnectException&) {
            // Not listening yet: checked below, then tried again.
        } catch (const uno::Exception& e) {
            fail(QStringLiteral("Keine Verbindung zu LibreOffice: %1").arg(fromOU(e.Message)));
        }
        if (!alive()) {
            if (WIFEXITED(m_status) && WEXITSTATUS(m_status) == kProfileRestartCode && !restarted) {
                // The first start made the profile and asks to be started again.
                restarted = true;
                spawn();
                continue;
            }
            const int code = WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
            fail(QStringLiteral("LibreOffice hat sich beim Start beendet (Status %1)").arg(code));
        }
        checkCancelled();
        if (clock.elapsed() > kStartTimeoutMs)
            fail(QStringLiteral("LibreOffice antwortet nicht"));
        QThread::msleep(kConnectPollMs);
    }
}

void Office::shutdown()
{
    if (m_pid <= 0)
        return;
    bool terminated = false;
    if (m_remote.is() && alive()) {
        try {
            uno::Reference<frame::XDesktop2> desktop = frame::Desktop::create(m_remote);
            letGo(m_guard);
            terminated = desktop->terminate();
        } catch (const uno::Exception&) {
            // A bridge that goes away while the office ends is the normal case.
        }
    }
    m_remote.clear();
    if (m_bridge.is()) {
        try {
            uno::Reference<lang::XComponent>(m_bridge, uno::UNO_QUERY_THROW)->dispose();
        } catch (const uno::Exception&) {
            // Already taken down by the office's end; its processes go next either way.
        }
        m_bridge.clear();
    }
    if (terminated) {
        endInTheBackground();
        return;
    }
    endProcessGroup(Ending::Graceful);
    removeFolder();
}

void Office::checkCancelled() const
{
    if (m_cancelled && *m_cancelled)
        fail(QStringLiteral("Der Start von LibreOffice wurde abgebrochen"));
}

void Office::endInTheBackground()
{
    // The office has closed its documents and is ending: nobody waits for
    // the rest. Its guard, told that the tool has let go, ends what is left
    // and removes the folder; a thread of the tool reaps the guard.
    closeLifeline();
    if (m_folderLock >= 0)
        ::close(m_folderLock);
    m_folderLock = -1;
    m_folder.clear();
    std::thread([guard = m_pid] {
        while (::waitpid(guard, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    m_ended = true;
    m_pid = -1;
}

void Office::removeFolder()
{
    if (m_folder.isEmpty())
        return;
    for (const QString& socket : socketFiles(m_pipe, m_profileDir))
        removeSocket(QFile::encodeName(socket).constData());
    removeTree(QFile::encodeName(m_folder).constData());
    if (m_folderLock >= 0)
        ::close(m_folderLock);
    m_folderLock = -1;
}

void Office::closeLifeline()
{
    if (m_guard.lifeline >= 0)
        ::close(m_guard.lifeline);
    m_guard.lifeline = -1;
}

void Office::endProcessGroup(Ending how)
{
    if (m_pid <= 0)
        return;
    // The guard ends last, once it has reaped all of the office, so the
    // process table is searched only after it has gone.
    const auto waitGone = [this](int ms) {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            if (!alive() && !groupExists(m_pid))
                return true;
            if (clock.elapsed() >= ms)
                return false;
            QThread::msleep(5);
        }
    };
    if (!waitGone(how == Ending::Graceful ? 3000 : 0)) {
        ::kill(-m_pid, SIGTERM);
        if (!waitGone(3000)) {
            ::kill(-m_pid, SIGKILL);
            waitGone(2000);
        }
    }
    if (!m_ended) {
        int status = 0;
        if (::waitpid(m_pid, &status, 0) == m_pid)
            m_status = status;
        m_ended = true;
    }
    // The guard is gone; it cannot take the lifeline's end for the tool's.
    closeLifeline();
    m_pid = -1;
}

}  // namespace calc
