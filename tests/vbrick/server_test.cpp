// The virtual brick's link end: frames from a raw client, peer and directory
// checks, the command line.

#include "support/brick_process.h"
#include "support/control_support.h"
#include "protocol/calllink.h"
#include "protocol/socketpath.h"
#include "vbrick/brick.h"
#include "vbrick/server.h"

#include <QDir>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace testsupport;
namespace calllink = protocol::calllink;

namespace {

class RawClient {
public:
    explicit RawClient(const std::string& path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Bounds connect and send: a brick that takes nothing blocks neither for long.
        const timeval bound{5, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawClient() { ::close(m_fd); }
    void send(const std::vector<std::uint8_t>& bytes) { (void)::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Sends what the brick takes within timeoutMs; returns how much that was.
    std::size_t sendSome(const std::vector<std::uint8_t>& bytes, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        std::size_t done = 0;
        while (done < bytes.size() && !deadline.hasExpired()) {
            const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                break;
            pollfd p{m_fd, POLLOUT, 0};
            ::poll(&p, 1, 20);
        }
        return done;
    }
    // Reads until a message, the end of the stream, or the bound; spins the
    // event loop so an in-process server can work meanwhile.
    enum class Got { Message, Closed, Nothing };
    Got read(calllink::Message* out, int timeoutMs = 3000)
    {
        Got got = Got::Nothing;
        spinUntil([&] {
            // Takes what is there before the event loop runs again (bounded).
            for (int k = 0; k < 256; ++k) {
                if (auto m = m_decoder.next()) {
                    if (out)
                        *out = *m;
                    got = Got::Message;
                    return true;
                }
                pollfd p{m_fd, POLLIN, 0};
                if (::poll(&p, 1, 0) != 1)
                    return false;
                std::uint8_t buf[4096];
                const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    got = Got::Closed;
                    return true;
                }
                m_decoder.feed(buf, static_cast<std::size_t>(n));
            }
            return false;
        }, timeoutMs);
        return got;
    }
    bool connected = false;

private:
    int m_fd = -1;
    calllink::Decoder m_decoder;
};

std::vector<std::uint8_t> request(std::uint8_t id, std::vector<std::int16_t> args = {}, std::uint16_t seq = 1)
{
    return calllink::encode({calllink::Kind::Request, id, seq, 0, std::move(args)});
}

std::vector<std::uint8_t> header(std::uint32_t length, std::vector<std::uint8_t> body = {})
{
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
    for (std::uint8_t b : body)
        out.push_back(b);
    return out;
}

class ServerTest : public ::testing::Test {
protected:
    RuntimeDir runtime;
    BrickProcess brick{runtime.file(QStringLiteral("trace.txt"))};
    std::string path() const { return protocol::sock::socketPath(1); }
};

TEST_F(ServerTest, BadFramesCloseThatConnectionWithOneLine)
{
    ASSERT_TRUE(brick.start());
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"oversized", header(1u << 24), "exceeds the limit"},
        {"oversized after a good request", [] {
             auto b = request(calllink::id::BrickResponds);
             auto h = header(calllink::kMaxBody + 1);
             b.insert(b.end(), h.begin(), h.end());
             return b;
         }(), "exceeds the limit"},
        {"too short", header(3, {1, 2, 3}), "malformed frame"},
        {"odd length", header(6, {1, 22, 0, 0, 0, 1}), "malformed frame"},
        {"unknown kind", header(5, {9, 22, 0, 0, 0}), "unknown kind"},
        {"a reply instead of a request", calllink::encode({calllink::Kind::Reply, 22, 1, 0, {1}}), "no request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QStringList before = brick.errors().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        RawClient client(path());
        ASSERT_TRUE(client.connected);
        client.send(c.bytes);
        calllink::Message m;
        RawClient::Got got = client.read(&m);
        if (got == RawClient::Got::Message)  // the good request's reply comes first
            got = client.read(&m);
        EXPECT_EQ(got, RawClient::Got::Closed);
        ASSERT_TRUE(spinUntil([&] { return brick.errors().split(QLatin1Char('\n'), Qt::SkipEmptyParts).size() > before.size(); }));
        const QStringList after = brick.errors().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(after.size(), before.size() + 1) << brick.errors().toStdString();
        EXPECT_TRUE(after.back().startsWith(QLatin1String("quorvel-brick: closing connection")));
        EXPECT_TRUE(after.back().contains(QLatin1String(c.reason))) << after.back().toStdString();
    }
    // The brick lives on and answers a well-formed client.
    RawClient good(path());
    good.send(request(calllink::id::BrickResponds, {}, 42));
    calllink::Message reply;
    ASSERT_EQ(good.read(&reply), RawClient::Got::Message);
    EXPECT_EQ(reply.kind, calllink::Kind::Reply);
    EXPECT_EQ(reply.seq, 42);
    EXPECT_EQ(reply.values, std::vector<std::int16_t>{1});
}

TEST_F(ServerTest, RequestsSplitAcrossWritesAndPipelined)
{
    ASSERT_TRUE(brick.start());
    RawClient client(path());
    std::vector<std::uint8_t> bytes = request(calllink::id::SetLogSize, {4}, 1);
    const auto second = request(calllink::id::ReadLogEntries, {0, 1}, 2);
    bytes.insert(bytes.end(), second.begin(), second.end());
    for (std::uint8_t b : bytes)
        client.send({b});
    calllink::Message a, b;
    ASSERT_EQ(client.read(&a), RawClient::Got::Message);
    ASSERT_EQ(client.read(&b), RawClient::Got::Message);
    EXPECT_EQ(a.seq, 1);
    EXPECT_EQ(b.seq, 2);
    EXPECT_EQ(b.values, (std::vector<std::int16_t>{0, 0, 1}));
    EXPECT_EQ(brick.traceLines(), (QStringList{QStringLiteral("SetLogSize 4"), QStringLiteral("ReadLogEntries 0 1")}));
}

int linesWith(const QString& text, const QString& needle)
{
    return static_cast<int>(text.split(QLatin1Char('\n')).filter(needle).size());
}

// Refused connections the brick's log tells of: "refused connection 5: ..."
// counts one, "refused 90 more connections: ..." ninety.
int refusalsTold(const QString& log)
{
    int told = 0;
    const QRegularExpression more(QStringLiteral("refused (\\d+) more connections"));
    for (const QString& line : log.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("refused connection ")))
            ++told;
        else if (const QRegularExpressionMatch m = more.match(line); m.hasMatch())
            told += m.captured(1).toInt();
    }
    return told;
}

int tracedCalls(const QStringList& trace, const QString& name)
{
    return static_cast<int>(std::count_if(trace.begin(), trace.end(), [&](const QString& l) { return l.startsWith(name); }));
}

// Requests for 10000 log entries each: every reply is 60 KB.
std::vector<std::uint8_t> bigReads(int count)
{
    std::vector<std::uint8_t> bytes;
    for (int k = 1; k <= count; ++k) {
        const auto r = request(calllink::id::ReadLogEntries, {0, calllink::kMaxLogEntriesPerReply}, static_cast<std::uint16_t>(k));
        bytes.insert(bytes.end(), r.begin(), r.end());
    }
    return bytes;
}

const QStringList kFullLog{QStringLiteral("--log-preset"), QString::number(calllink::kMaxLogEntriesPerReply - 1)};

TEST_F(ServerTest, ClientThatLeavesItsRepliesUnreadIsHeldThenDropped)
{
    ASSERT_TRUE(brick.start(kFullLog));
    // 60 MB of replies asked for in 13 KB; this client reads none of them.
    constexpr int kRequests = 1000;
    const std::vector<std::uint8_t> bytes = bigReads(kRequests);
    RawClient deaf(path());
    ASSERT_TRUE(deaf.connected);
    ASSERT_EQ(deaf.sendSome(bytes, 5000), bytes.size());

    // Another client is served meanwhile.
    auto control = makeControl();
    EXPECT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    EXPECT_TRUE(call(*control, calllink::id::BrickResponds).toBool());

    // The brick stopped after a few replies' worth and, as the client stays
    // deaf, drops it: a line for each.
    ASSERT_TRUE(spinUntil([&] { return brick.errors().contains(QLatin1String("closing connection 1")); }, 20000))
        << brick.errors().toStdString();
    EXPECT_EQ(linesWith(brick.errors(), QStringLiteral("holding back connection 1")), 1) << brick.errors().toStdString();
    EXPECT_EQ(linesWith(brick.errors(), QStringLiteral("closing connection 1: its replies are not read")), 1)
        << brick.errors().toStdString();
    const int handled = tracedCalls(brick.traceLines(), QStringLiteral("ReadLogEntries"));
    EXPECT_GT(handled, 0);
    EXPECT_LT(handled, kRequests / 10);
    calllink::Message m;
    RawClient::Got got = RawClient::Got::Message;
    for (int k = 0; k < kRequests && got == RawClient::Got::Message; ++k)
        got = deaf.read(&m);
    EXPECT_EQ(got, RawClient::Got::Closed);
    EXPECT_TRUE(call(*control, calllink::id::BrickResponds).toBool());
}

TEST_F(ServerTest, ClientThatReadsLateGetsEveryReplyInOrder)
{
    ASSERT_TRUE(brick.start(kFullLog));
    constexpr int kRequests = 100;  // 6 MB of replies, more than the brick lets pile up
    const std::vector<std::uint8_t> bytes = bigReads(kRequests);
    RawClient late(path());
    ASSERT_EQ(late.sendSome(bytes, 5000), bytes.size());
    ASSERT_TRUE(spinUntil([&] { return brick.errors().contains(QLatin1String("holding back connection 1")); }))
        << brick.errors().toStdString();
    for (int k = 1; k <= kRequests; ++k) {
        SCOPED_TRACE(k);
        calllink::Message m;
        ASSERT_EQ(late.read(&m), RawClient::Got::Message);
        EXPECT_EQ(m.seq, k);
        EXPECT_EQ(m.values.size(), 3u * calllink::kMaxLogEntriesPerReply);
    }
    EXPECT_EQ(tracedCalls(brick.traceLines(), QStringLiteral("ReadLogEntries")), kRequests);
    EXPECT_FALSE(brick.errors().contains(QLatin1String("closing connection")));
}

TEST_F(ServerTest, ConnectionsBeyondTheCapAreRefusedAndTheBrickKeepsListening)
{
    // Fewer file descriptors than clients: without a cap they run out.
    brick.process().setChildProcessModifier([] {
        const rlimit few{64, 64};
        ::setrlimit(RLIMIT_NOFILE, &few);
    });
    ASSERT_TRUE(brick.start());
    constexpr int kClients = 100;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int k = 0; k < kClients; ++k)
        clients.push_back(std::make_unique<RawClient>(path()));
    int served = 0;
    for (auto& c : clients) {
        if (!c->connected)
            continue;
        c->send(request(calllink::id::BrickResponds));
        if (c->read(nullptr) == RawClient::Got::Message)
            ++served;
    }
    EXPECT_EQ(served, vbrick::LinkServer::kMaxConnections);
    // Every refusal is told: the first at once, the rest counted in a line a
    // second, so a flood of connects does not flood the log.
    EXPECT_TRUE(spinUntil([&] { return refusalsTold(brick.errors()) == kClients - served; }, 10000))
        << brick.errors().toStdString();
    EXPECT_LE(linesWith(brick.errors(), QStringLiteral("refused")), 3) << brick.errors().toStdString();
    // A control finds the brick busy: no contact, no error.
    auto control = makeControl();
    EXPECT_FALSE(call(*control, calllink::id::OpenLink).toBool());
    EXPECT_TRUE(QFile::exists(QString::fromStdString(path())));

    // Once the clients have gone, the brick serves again.
    clients.clear();
    EXPECT_TRUE(spinUntil([&] {
        RawClient again(path());
        again.send(request(calllink::id::BrickResponds));
        return again.read(nullptr, 500) == RawClient::Got::Message;
    }, 10000));
    EXPECT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    EXPECT_TRUE(call(*control, calllink::id::BrickResponds).toBool());
}

TEST_F(ServerTest, PeerOfAnotherUserIsRefusedByTheBrick)
{
    vbrick::Brick model;
    vbrick::LinkServer server(&model);
    QStringList log;
    server.setLog([&](const QString& l) { log << l; });
    server.setExpectedPeerUid(::getuid() + 1);
    const protocol::Result<> listening = server.listen(1);
    ASSERT_TRUE(listening) << listening.error();
    RawClient client(path());
    ASSERT_TRUE(client.connected);
    client.send(request(calllink::id::BrickResponds));
    EXPECT_EQ(client.read(nullptr), RawClient::Got::Closed);
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log.front().contains(QLatin1String("anderen Benutzer"))) << log.front().toStdString();

    // And the control refuses a brick of another user.
    auto control = makeControl();
    control->callLink().setExpectedPeerUid(::getuid() + 1);
    server.setExpectedPeerUid(::getuid());
    try {
        call(*control, calllink::id::OpenLink);
        ADD_FAILURE() << "no error";
    } catch (const ole::OleError& e) {
        EXPECT_TRUE(e.text().startsWith(QStringLiteral("Die Gegenstelle der Verbindung zum Brick gehört einem anderen Benutzer")))
            << e.text().toStdString();
    }
    EXPECT_FALSE(control->linkOpen());
}

TEST_F(ServerTest, UnsafeSocketDirectoryIsRefusedByBothEnds)
{
    const QString dir = runtime.file(QStringLiteral("quorvel"));
    ASSERT_TRUE(QDir().mkdir(dir));
    struct Case {
        const char* what;
        mode_t mode;
        bool foreignOwner;
        const char* reason;
    };
    for (const Case& c : {Case{"open to others", 0755, false, "für andere Benutzer offen"},
                          Case{"open to the group", 0770, false, "für andere Benutzer offen"},
                          Case{"owned by another user", 0700, true, "gehört einem anderen Benutzer"}}) {
        SCOPED_TRACE(c.what);
        if (c.foreignOwner && ::geteuid() != 0)
            GTEST_SKIP() << "giving the directory away needs root";
        ASSERT_EQ(::chmod(dir.toLocal8Bit().constData(), c.mode), 0);
        ASSERT_EQ(::chown(dir.toLocal8Bit().constData(), c.foreignOwner ? 65534 : ::getuid(), ::getgid()), 0);
        BrickProcess b(QString{});
        EXPECT_FALSE(b.start());
        b.process().waitForFinished(5000);
        EXPECT_EQ(b.process().exitCode(), 1);
        EXPECT_TRUE(b.errors().contains(QString::fromUtf8(c.reason))) << b.errors().toStdString();

        auto control = makeControl();
        try {
            call(*control, calllink::id::OpenLink);
            ADD_FAILURE() << "no error";
        } catch (const ole::OleError& e) {
            EXPECT_TRUE(e.text().contains(QString::fromUtf8(c.reason))) << e.text().toStdString();
        }
    }
    ASSERT_EQ(::chown(dir.toLocal8Bit().constData(), ::getuid(), ::getgid()), 0);
}

TEST_F(ServerTest, OnePortOneBrick)
{
    auto probe = [] {
        QProcess p;
        p.start(QStringLiteral(QUORVEL_BRICK), {QStringLiteral("--probe"), QStringLiteral("--port"), QStringLiteral("1")});
        return p.waitForFinished(5000) ? p.exitCode() : -1;
    };
    EXPECT_EQ(probe(), 1);
    ASSERT_TRUE(brick.start());
    EXPECT_EQ(probe(), 0);
    BrickProcess second(QString{});
    EXPECT_FALSE(second.start());
    second.process().waitForFinished(5000);
    EXPECT_EQ(second.process().exitCode(), 1);
    EXPECT_TRUE(second.errors().contains(QLatin1String("already answers"))) << second.errors().toStdString();
    // The first one still answers: its socket was not taken away.
    RawClient client(path());
    client.send(request(calllink::id::BrickResponds));
    EXPECT_EQ(client.read(nullptr), RawClient::Got::Message);
    // A brick that ended leaves no socket behind, and a stale one is replaced.
    brick.stop();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path())));
    BrickProcess third(QString{});
    EXPECT_TRUE(third.start());
    third.kill();
    BrickProcess fourth(QString{});
    EXPECT_TRUE(fourth.start());
}

TEST_F(ServerTest, CommandLine)
{
    BrickProcess help(QString{});
    help.process().start(QStringLiteral(QUORVEL_BRICK), {QStringLiteral("--help")});
    ASSERT_TRUE(help.process().waitForFinished(5000));
    EXPECT_EQ(help.process().exitCode(), 0);
    const QString text = QString::fromUtf8(help.process().readAllStandardOutput());
    for (const char* option : {"--headless", "--port", "--speed", "--autorun", "--sensor", "--log-preset", "--trace",
                               "--fault", "drop:K", "delay:MS", "malformed", "sine:LOW:HIGH:PERIOD", "--tower",
                               "--no-echo", "--no-firmware", "tower-drop:K", "tower-garble:K", "tower-delay:MS",
                               "tower-silent", "tower-drop:KIND:K", "tower-silent:K", "quorvel/tower-N",
                               "tower-noise:P[:SEED]", "tower-hear-noise:P[:SEED]", "tower-silent:K:MS",
                               "tower-powercut:K", "tower-damage:K", "tower-lose-lead", "tower-lose-step", "--repeated-last", "takes-again"})
        EXPECT_TRUE(text.contains(QLatin1String(option))) << option;

    for (const QStringList& bad : {QStringList{"--sensor", "4=const:1"}, QStringList{"--sensor", "1=wave:3"},
                                   QStringList{"--fault", "explode"}, QStringList{"--fault", "tower-drop:0"},
                                   QStringList{"--fault", "tower-garble:x"}, QStringList{"--fault", "tower-silent:0"},
                                   QStringList{"--fault", "tower-drop:TransferData:0"},
                                   QStringList{"--fault", "tower-hear-noise:101"}, QStringList{"--fault", "tower-silent:2:x"},
                                   QStringList{"--fault", "tower-silent:0:100"}, QStringList{"--fault", "tower-powercut:0"},
                                   QStringList{"--fault", "tower-powercut"}, QStringList{"--fault", "malformed:1"},
                                   QStringList{"--fault", "tower-lose-step:1"},
                                   QStringList{"--repeated-last", "twice"},
                                   QStringList{"--speed", "0"},
                                   QStringList{"--port", "x"}, QStringList{"--log-preset", "-3"}}) {
        SCOPED_TRACE(bad.join(' ').toStdString());
        BrickProcess b(QString{});
        EXPECT_FALSE(b.start(bad));
        b.process().waitForFinished(5000);
        EXPECT_EQ(b.process().exitCode(), 2);
        EXPECT_TRUE(b.errors().startsWith(QLatin1String("quorvel-brick: "))) << b.errors().toStdString();
    }
}

TEST_F(ServerTest, AutorunLogsTheSensorAndTraceShowsTheEvent)
{
    ASSERT_TRUE(brick.start({QStringLiteral("--autorun"), QStringLiteral("--speed"), QStringLiteral("100"),
                             QStringLiteral("--sensor"), QStringLiteral("1=const:57")}));
    auto control = makeControl();
    RecordingSink sink;
    control->advise(&sink);
    ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    run(*control, loggingProgram(4, 10));
    ASSERT_TRUE(spinUntil([&] { return !sink.events.empty(); }));
    EXPECT_EQ(sink.events.front().first, 0);
    ASSERT_TRUE(spinUntil([&] { return call(*control, calllink::id::ReadLogEntries, {0, 1}).at(2, 0).toInt32() == 5; }));
    for (int k = 1; k <= 4; ++k) {
        const ole::Variant e = call(*control, calllink::id::ReadLogEntries, {k, 1});
        EXPECT_EQ(e.at(0, 0).toInt32(), 9);
        EXPECT_EQ(e.at(2, 0).toInt32(), 57);  // light sensor in percent
    }
    EXPECT_TRUE(brick.traceLines().contains(QStringLiteral("OnDownloadDone 0 1")));
    control->advise(nullptr);
}

}  // namespace
