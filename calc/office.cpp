#include "office.h"

#include "ole/error.h"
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

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <atomic>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

using namespace css;

namespace calc {

namespace {

constexpr int kStartTimeoutMs = 60000;
constexpr int kProfileRestartCode = 81;

[[noreturn]] void fail(const QString& description) { throw ole::OleError(ole::hr::ServerExecFailure, description); }

// One local UNO environment per program; the bridge to every office runs in it.
uno::Reference<uno::XComponentContext> localContext()
{
    static uno::Reference<uno::XComponentContext> context;
    if (!context.is()) {
        rtl::Bootstrap::set(OUString("URE_BOOTSTRAP"),
                            OUString("vnd.sun.star.pathname:" QUORVEL_LO_PROGRAM_DIR "/fundamentalrc"));
        context = cppu::defaultBootstrap_InitialComponentContext();
    }
    return context;
}

// Process groups of private offices still running. They are ended when the
// program ends, also through SIGTERM, SIGINT or SIGHUP (a closed terminal, a
// kill), so neither a forgotten reference nor a killed tool leaves an
// invisible office behind. A fixed table of atomics, since the signal
// handler reads it.
constexpr int kMaxGroups = 64;
std::atomic<pid_t> g_groups[kMaxGroups];

void endAllGroups()
{
    for (auto& slot : g_groups) {
        const pid_t g = slot.load();
        if (g > 0)
            ::kill(-g, SIGKILL);
    }
}

extern "C" void endGroupsOnSignal(int sig)
{
    endAllGroups();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void hookProgramEnd()
{
    static const bool hooked = [] {
        std::atexit(endAllGroups);
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            struct sigaction old {};
            // Only where nobody else handles the signal.
            if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
                ::signal(sig, endGroupsOnSignal);
        }
        return true;
    }();
    (void)hooked;
}

void trackGroup(pid_t group)
{
    hookProgramEnd();
    for (auto& slot : g_groups) {
        pid_t free = 0;
        if (slot.compare_exchange_strong(free, group))
            return;
    }
}

void untrackGroup(pid_t group)
{
    for (auto& slot : g_groups) {
        pid_t expected = group;
        slot.compare_exchange_strong(expected, 0);
    }
}

// A member of the group that still runs; zombies waiting for a reaper that
// may never come (a container's first process) do not count.
// Notes the end of the bridge: the office's side of the pipe closed.
class BridgeWatch : public cppu::WeakImplHelper1<lang::XEventListener> {
public:
    explicit BridgeWatch(std::shared_ptr<std::atomic<bool>> gone) : m_gone(std::move(gone)) {}
    void SAL_CALL disposing(const lang::EventObject&) override { *m_gone = true; }

private:
    std::shared_ptr<std::atomic<bool>> m_gone;
};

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

}  // namespace

QString Office::launcherPath()
{
    const QString configured = qEnvironmentVariable("QUORVEL_SOFFICE");
    if (!configured.isEmpty())
        return configured;
    return QStringLiteral(QUORVEL_LO_PROGRAM_DIR "/soffice");
}

Office::Office(bool headless) : m_headless(headless)
{
    const QFileInfo launcher(launcherPath());
    if (!launcher.isFile() || !launcher.isExecutable())
        fail(QStringLiteral("LibreOffice ist nicht installiert (%1 fehlt)").arg(launcher.filePath()));

    QByteArray tmpl = QFile::encodeName(QDir::tempPath() + QStringLiteral("/quorvel-office-XXXXXX"));
    if (!::mkdtemp(tmpl.data()))
        fail(QStringLiteral("Kein temporäres Profil für LibreOffice möglich"));
    m_profileDir = QFile::decodeName(tmpl);
    m_pipe = QStringLiteral("quorvel-%1-%2").arg(::getpid()).arg(QUuid::createUuid().toString(QUuid::Id128));

    try {
        spawn();
        connect();
    } catch (...) {
        endProcessGroup(false);
        QDir(m_profileDir).removeRecursively();
        throw;
    }
}

Office::~Office()
{
    if (m_released) {
        untrackGroup(m_pid);
        return;
    }
    shutdown();
}

void Office::spawn()
{
    const QByteArray program = QFile::encodeName(launcherPath());
    std::vector<QByteArray> args{program};
    if (m_headless)
        args.emplace_back("--headless");
    for (const char* flag : {"--invisible", "--nologo", "--nodefault", "--norestore", "--nolockcheck", "--nocrashreport"})
        args.emplace_back(flag);
    args.push_back("-env:UserInstallation=" + QUrl::fromLocalFile(m_profileDir).toEncoded());
    args.push_back("--accept=pipe,name=" + m_pipe.toUtf8() + ";urp;StarOffice.ComponentContext");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        fail(QStringLiteral("LibreOffice konnte nicht gestartet werden"));
    if (pid == 0) {
        // Its own process group: ending it reaches the launcher and the office
        // behind it, and nothing else.
        ::setpgid(0, 0);
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);  // also from here, so it holds before any kill
    m_pid = pid;
    m_ended = false;
    trackGroup(pid);
}

bool Office::alive()
{
    if (m_ended || m_pid <= 0 || (m_remote.is() && *m_bridgeGone))
        return false;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        m_ended = true;
        m_status = status;
        return false;
    }
    return r == 0;
}

void Office::connect()
{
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
        } catch (const uno::Exception& e) {
            fail(QStringLiteral("Keine Verbindung zu LibreOffice: %1").arg(fromOU(e.Message)));
        }
        if (!alive()) {
            if (WIFEXITED(m_status) && WEXITSTATUS(m_status) == kProfileRestartCode && !restarted) {
                // The first start made the profile and asks to be started again.
                restarted = true;
                untrackGroup(m_pid);
                spawn();
                continue;
            }
            const int code = WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
            fail(QStringLiteral("LibreOffice hat sich beim Start beendet (Status %1)").arg(code));
        }
        if (clock.elapsed() > kStartTimeoutMs)
            fail(QStringLiteral("LibreOffice antwortet nicht"));
        QThread::msleep(50);
    }
}

void Office::shutdown()
{
    if (m_pid <= 0)
        return;
    if (m_remote.is() && alive()) {
        try {
            uno::Reference<frame::XDesktop2> desktop = frame::Desktop::create(m_remote);
            desktop->terminate();
        } catch (const uno::Exception&) {
            // A bridge that goes away while the office ends is the normal case.
        }
    }
    m_remote.clear();
    if (m_bridge.is()) {
        try {
            uno::Reference<lang::XComponent>(m_bridge, uno::UNO_QUERY_THROW)->dispose();
        } catch (const uno::Exception&) {
        }
        m_bridge.clear();
    }
    endProcessGroup(true);
    QDir(m_profileDir).removeRecursively();
}

void Office::endProcessGroup(bool graceful)
{
    if (m_pid <= 0)
        return;
    const auto waitGone = [this](int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            alive();  // reaps the launcher
            if (!groupExists(m_pid))
                return true;
            QThread::msleep(20);
        }
        alive();
        return !groupExists(m_pid);
    };
    if (!waitGone(graceful ? 3000 : 0)) {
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
    untrackGroup(m_pid);
    m_pid = -1;
}

}  // namespace calc
