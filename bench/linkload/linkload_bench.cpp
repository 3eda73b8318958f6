// The brick link under load it should shrug off, with the figures that tell:
//   flood    a peer on brick-1 sends events without pause: how long a call
//            takes to come back, the longest stall of the event loop, the
//            tool's peak memory;
//   noread   a client asks the virtual brick for 60 KB replies and reads
//            none: the brick's peak memory, another client's round trips;
//   connect  many connections held open on a brick with 1024 descriptors:
//            how many are served, whether the brick still listens after.
// Usage: linkload_bench [flood|noread|connect]...  (all three by default)

#include "support/control_support.h"
#include "spirit/call_link.h"
#include "protocol/socketpath.h"
#include "support/brick_process.h"
#include "support/scripted_peer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace calllink = protocol::calllink;
using testsupport::ScriptedPeer;

namespace {

// VmHWM of a process in KiB, or -1.
long peakKiB(qint64 pid)
{
    // A pid of 0 or less means this process, which is how flood() asks for its own figure.
    QFile f(pid > 0 ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "VmHWM:    5120 kB" loses its six-character label, is trimmed to "5120 kB"
    // and cut at the space, which gives 5120.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    return -1;
}

// Starts this process's peak memory afresh.
void resetPeak()
{
    // The peak falls to the memory resident now, not to zero, so a later figure still holds what
    // Qt and earlier parts keep. If the write cannot be made, the peak goes on covering everything
    // since the process began.
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// Gives a bare connected descriptor that the caller must close, or -1. With no link object behind
// it, nothing reads from the socket unless the bench does.
int rawConnect(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying at most one byte less than the field into a zeroed address keeps the path
    // terminated; a longer path would be cut short.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // On Linux the send timeout also bounds connect() on a Unix socket, which otherwise blocks
    // while the listener's queue is full. Each attempt thus gives up after 2 seconds.
    const timeval bound{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    // A failed socket() ends here too, since connect() on descriptor -1 fails.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The failure is looked at only once the result is known not to hold a message.
const char* outcomeName(const spirit::Result<protocol::calllink::Message>& r)
{
    if (r)
        return "ok";
    switch (r.failure().kind) {
    case spirit::Failure::Kind::Unavailable: return "not open";
    case spirit::Failure::Kind::NoReply: return "timeout";
    case spirit::Failure::Kind::Lost: return "broken";
    case spirit::Failure::Kind::Garbled: return "malformed";
    default: return "?";
    }
}

constexpr int kFloodMs = 3000;  // how long the peer floods at most
const calllink::Message kEvent{calllink::Kind::Event, calllink::id::OnDownloadDone, 0, 0, {0, 1}};

// Two scenes share one socket path, so each has its own block: the first peer and link are gone
// before the second peer is made. Each block resets the peak, so the memory figures stay apart.
void flood()
{
    const std::string path = protocol::sock::socketPath(1);
    std::printf("flood: a peer sends OnDownloadDone without pause, for at most %d ms\n", kFloodMs);
    {
        // A call waiting for its reply while the events pour in.
        resetPeak();
        ScriptedPeer peer(path);
        std::size_t sent = 0;
        peer.serve([&](ScriptedPeer::Conn& c) {
            // The request is read at once but answered only after the flood, so the reply queues
            // behind all the events. The call waits 2000 ms and the flood may last 3000 ms, so the
            // reply comes in time only if the flood ends early.
            const auto request = c.readRequest();
            // The limit of 68,719,476,736 is so high that kFloodMs should end the flood first. The
            // cast comes before the shift because a 32-bit int cannot be shifted by 36.
            sent = c.flood(kEvent, std::size_t(1) << 36, kFloodMs);
            if (request)
                c.reply(*request, {1});
        });
        spirit::CallLink link;
        static_cast<void>(link.open(QString::fromStdString(path)));
        QElapsedTimer t;
        t.start();
        const auto o = link.call(calllink::id::BrickResponds, {}, 2000);
        // Taken before close(), so that closing the link is not counted as part of the call.
        const double ms = t.nsecsElapsed() / 1e6;
        link.close();
        // The handler writes to sent by reference, so its end is awaited before the figure is
        // printed. Ten seconds leave ample room for a flood of three.
        testsupport::spinUntil([&] { return peer.finished(); }, 10000);
        std::printf("  call while flooded       back after %.1f ms, outcome %s, %.1f KB flooded\n", ms, outcomeName(o),
                    sent / 1e3);
        std::printf("  peak memory (VmHWM)      %ld KiB\n", peakKiB(0));
    }
    {
        // The control idle, the event loop running with a 10 ms timer.
        resetPeak();
        ScriptedPeer peer(path);
        std::size_t sent = 0;
        peer.serve([&](ScriptedPeer::Conn& c) {
            // This first answer lets the OpenLink call below complete. The flood then waits for
            // proceed(), so it cannot start before the lost handler, the timer and the clocks are
            // in place.
            if (const auto request = c.readRequest())
                c.reply(*request, {1});
            if (c.awaitProceed())
                sent = c.flood(kEvent, std::size_t(1) << 36, kFloodMs);
        });
        auto control = testsupport::makeControl();
        testsupport::RecordingSink sink;
        control->advise(&sink);
        const bool opened = testsupport::call(*control, calllink::id::OpenLink).toBool();
        bool lost = false;
        QElapsedTimer t;
        qint64 lostAt = -1;
        // The clock t starts just before proceed(), so lostAt counts from the start of the flood.
        // It stays -1 if the link is never lost.
        QObject::connect(&control->callLink(), &spirit::CallLink::lost, [&] {
            lost = true;
            lostAt = t.elapsed();
        });
        QElapsedTimer tick;
        qint64 longest = 0;
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            // restart() gives the milliseconds since the previous tick and begins the next span. A
            // free loop yields about 10, while one blocked for 250 ms yields at least 250, so the
            // figure includes the timer's own interval.
            longest = std::max(longest, tick.restart());
        });
        timer.start();
        t.start();
        tick.start();
        peer.proceed();
        // Until the flood is over and the loop has run a while after it.
        testsupport::spinUntil([&] { return peer.finished(); }, kFloodMs + 10000);
        QElapsedTimer after;
        after.start();
        testsupport::spinUntil([&] { return after.elapsed() > 300; }, 1000);
        // The sink is declared after the control and so destroyed before it; taking it off here
        // keeps the control from holding a pointer to a dead object.
        control->advise(nullptr);
        std::printf("  idle, opened %-5s        link lost %s after %lld ms, %zu events reached the window, "
                    "%.1f KB flooded\n",
                    opened ? "yes," : "no,", lost ? "yes" : "no", static_cast<long long>(lostAt), sink.events.size(),
                    sent / 1e3);
        std::printf("  longest event-loop stall %lld ms (timer every 10 ms)\n", static_cast<long long>(longest));
        std::printf("  peak memory (VmHWM)      %ld KiB\n", peakKiB(0));
    }
}

void noRead()
{
    constexpr int kRunMs = 6000;
    std::printf("noread: a client sends 0.5 MB of requests for 60 KB replies and reads none, for %d ms\n", kRunMs);
    testsupport::BrickProcess brick(QString{});
    if (!brick.start({QStringLiteral("--log-preset"), QString::number(calllink::kMaxLogEntriesPerReply - 1)})) {
        std::printf("  the virtual brick did not start\n");
        return;
    }
    const std::string path = protocol::sock::socketPath(1);
    // Taken before any client connects, as the figure to compare the final peak with.
    const long idle = peakKiB(brick.pid());
    std::vector<std::uint8_t> bytes;
    // Requests are appended until at least 500,000 bytes are there, so the last may overshoot. The
    // third field is the offset so far cut to 16 bits: at offset 65,546 it is 10. Numbers can
    // repeat, but no reply is read here to be matched.
    while (bytes.size() < 500000)
        calllink::encode({calllink::Kind::Request, calllink::id::ReadLogEntries, static_cast<std::uint16_t>(bytes.size()), 0,
                       {0, calllink::kMaxLogEntriesPerReply}},
                      bytes);
    const int deaf = rawConnect(path);
    spirit::CallLink other;
    static_cast<void>(other.open(QString::fromStdString(path)));
    std::vector<double> trips;
    int failed = 0;
    std::size_t sent = 0;
    bool deafClosed = false;
    QElapsedTimer run;
    run.start();
    while (run.elapsed() < kRunMs) {
        // The deaf client pushes on as far as the brick takes it...
        if (deaf >= 0 && !deafClosed && sent < bytes.size()) {
            // MSG_DONTWAIT makes a full socket buffer return EAGAIN instead of holding up the
            // other client's calls. MSG_NOSIGNAL turns a closed connection into an error, where
            // SIGPIPE would end the bench.
            const ssize_t n = ::send(deaf, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            // A partial send moves the offset on and the next round carries on from there. EAGAIN
            // just means trying again next round; any other error ends the sending for good.
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                deafClosed = true;
        }
        // ...while the other one calls every 100 ms.
        QElapsedTimer t;
        // The clock starts before a possible reopening, so the cost of reconnecting counts in the
        // round trip.
        t.start();
        if (!other.isOpen())
            static_cast<void>(other.open(QString::fromStdString(path)));
        if (other.call(calllink::id::BrickResponds, {}, 2000))
            trips.push_back(t.nsecsElapsed() / 1e6);
        else
            ++failed;
        // The condition is never true, so this runs the full 100 ms. With that pause a run of 6000
        // ms holds at most about 60 calls.
        testsupport::spinUntil([] { return false; }, 100);  // the event loop reads the brick's log meanwhile
    }
    // Sorting puts the slowest trip last and the median in the middle; with 60 trips index 30 is
    // the upper of the two middle ones.
    std::sort(trips.begin(), trips.end());
    brick.process().waitForReadyRead(200);
    std::printf("  requests taken           %.1f KB of %.1f KB\n", sent / 1e3, bytes.size() / 1e3);
    std::printf("  other client's calls     %zu answered, %d failed; median %.2f ms, slowest %.2f ms\n", trips.size(),
                failed, trips.empty() ? 0.0 : trips[trips.size() / 2], trips.empty() ? 0.0 : trips.back());
    // Read while the brick is still running, since its entry in /proc goes with the process.
    std::printf("  brick's peak memory      %ld KiB (%ld KiB idle)\n", peakKiB(brick.pid()), idle);
    const QString log = brick.errors();
    std::printf("  brick's log              %s\n",
                log.isEmpty() ? "(nothing)" : qPrintable(log.trimmed().replace(QLatin1Char('\n'), QLatin1String(" | "))));
    // Closed only now, so the unread connection stays open through the whole run and the memory
    // reading.
    if (deaf >= 0)
        ::close(deaf);
}

void manyConnections()
{
    constexpr int kLimit = 1024;
    constexpr int kClients = 1100;
    std::printf("connect: %d connections held open on a brick with %d file descriptors\n", kClients, kLimit);
    testsupport::BrickProcess brick(QString{});
    // The modifier runs in the child before the brick's program is loaded, so only the brick is
    // limited and the bench keeps its own raised limit. It has to be set before start().
    brick.process().setChildProcessModifier([] {
        const rlimit limit{kLimit, kLimit};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    if (!brick.start()) {
        std::printf("  the virtual brick did not start\n");
        return;
    }
    const std::string path = protocol::sock::socketPath(1);
    std::vector<int> held;
    int notConnected = 0;
    QElapsedTimer t;
    t.start();
    // A connect can succeed while the connection merely waits in the listen queue, so being
    // connected does not yet mean being served. At least 76 of the 1100 are beyond what 1024
    // descriptors can hold at once.
    for (int k = 0; k < kClients; ++k) {
        const int fd = rawConnect(path);
        if (fd >= 0)
            held.push_back(fd);
        else
            ++notConnected;
        QCoreApplication::processEvents();  // takes in the brick's log, so its pipe never fills
    }
    const double connectMs = t.nsecsElapsed() / 1e6;
    // Which of them the brick answers.
    const std::vector<std::uint8_t> ping = calllink::encode({calllink::Kind::Request, calllink::id::BrickResponds, 1, 0, {}});
    int served = 0, closed = 0;
    for (int fd : held) {
        (void)::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL);
        pollfd p{fd, POLLIN, 0};
        std::uint8_t buf[64];
        // poll() also reports a hang-up, and recv() then gives 0 or an error, which counts as
        // closed. A timeout counts as neither and shows up as silent; 76 silent connections would
        // cost 76 times 200 ms, or 15.2 s.
        if (::poll(&p, 1, 200) == 1) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0)
                ++served;
            else
                ++closed;
        }
    }
    // Checked before the connections are closed, to show the socket file's state under full load.
    const bool socketThere = QFile::exists(QString::fromStdString(path));
    for (int fd : held)
        ::close(fd);
    // And whether a control reaches it afterwards.
    spirit::CallLink link;
    QElapsedTimer back;
    back.start();
    bool answered = false;
    // The brick may need a moment to notice the closed connections, so opening and calling are
    // retried. The limit is tested only between attempts, so the last one can run past 5 s.
    while (!answered && back.elapsed() < 5000) {
        const spirit::Result<bool> opened = link.open(QString::fromStdString(path));
        answered = opened && opened.value() && link.call(calllink::id::BrickResponds, {}, 500);
        if (!answered)
            ::usleep(10000);
    }
    // Without an answer this is the time until the bench gave up.
    const double backMs = back.nsecsElapsed() / 1e6;
    brick.process().waitForReadyRead(200);
    const QString log = brick.errors();
    std::printf("  connects                 %zu connected, %d failed, in %.1f ms\n", held.size(), notConnected, connectMs);
    std::printf("  of the connected         %d served, %d closed by the brick, %zu silent\n", served, closed,
                held.size() - static_cast<std::size_t>(served + closed));
    std::printf("  socket while they held   %s\n", socketThere ? "there" : "gone");
    std::printf("  a control afterwards     %s after %.1f ms\n", answered ? "answered" : "no answer", backMs);
    const QStringList refusals = log.split(QLatin1Char('\n')).filter(QLatin1String("abgewiesen"));
    std::printf("  brick's log              %lld lines of refusals: %s\n", static_cast<long long>(refusals.size()),
                qPrintable(refusals.join(QLatin1String(" | "))));
    std::printf("  brick's peak memory      %ld KiB\n", peakKiB(brick.pid()));
}

}  // namespace

int main(int argc, char** argv)
{
    // Set before QApplication is built, which reads it to choose its platform; a value already
    // given by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The bench holds more connections than the brick has descriptors.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // The soft limit is often 1024, too low for 1100 sockets, so it is raised as far as the hard
    // limit allows.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    ole::Scope com;
    QApplication qt(argc, argv);
    testsupport::RuntimeDir runtime;
    static_cast<void>(protocol::sock::ensureRuntimeDir(protocol::sock::runtimeDir(), ::getuid()));
    QStringList parts;
    for (int i = 1; i < argc; ++i)
        parts << QString::fromLocal8Bit(argv[i]);
    if (parts.isEmpty())
        parts = {QStringLiteral("flood"), QStringLiteral("noread"), QStringLiteral("connect")};
    // Parts run in the order given, and a repeated name runs again. An unknown name stops the
    // bench with 2 only when its turn comes, after the parts before it have run.
    for (const QString& part : parts) {
        if (part == QLatin1String("flood"))
            flood();
        else if (part == QLatin1String("noread"))
            noRead();
        else if (part == QLatin1String("connect"))
            manyConnections();
        else {
            std::fprintf(stderr, "unknown part '%s': flood, noread or connect\n", qPrintable(part));
            return 2;
        }
        // Flushed after each part, so finished figures are out even if a later part hangs or
        // stdout is a pipe.
        std::fflush(stdout);
    }
    return 0;
}
