// The virtual brick's link end: frames from a raw client, peer and directory
// checks, the command line.

#include "support/brick_process.h"
#include "support/control_support.h"
#include "support/env_var.h"
#include "support/tower_process.h"
#include "protocol/calllink.h"
#include "protocol/socketpath.h"
#include "vbrick/brick.h"
#include "vbrick/server.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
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
        {"oversized", header(1u << 24), "über der Grenze"},
        {"oversized after a good request", [] {
             auto b = request(calllink::id::BrickResponds);
             auto h = header(calllink::kMaxBody + 1);
             b.insert(b.end(), h.begin(), h.end());
             return b;
         }(), "über der Grenze"},
        {"too short", header(3, {1, 2, 3}), "fehlerhafter Rahmen"},
        {"odd length", header(6, {1, 22, 0, 0, 0, 1}), "fehlerhafter Rahmen"},
        {"unbekannte Art", header(5, {9, 22, 0, 0, 0}), "unbekannte Art"},
        {"a reply instead of a request", calllink::encode({calllink::Kind::Reply, 22, 1, 0, {1}}), "keine Anfrage"},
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
        EXPECT_TRUE(after.back().startsWith(QLatin1String("quorvel-brick: Verbindung ")));
        EXPECT_TRUE(after.back().contains(QString::fromUtf8(c.reason))) << after.back().toStdString();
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

// Refused connections the brick's log tells of: "Verbindung 5 abgewiesen: ..."
// counts one, "90 weitere Verbindungen abgewiesen: ..." ninety.
int refusalsTold(const QString& log)
{
    int told = 0;
    const QRegularExpression more(QStringLiteral("(\\d+) weitere Verbindungen abgewiesen"));
    for (const QString& line : log.split(QLatin1Char('\n'))) {
        if (line.contains(QRegularExpression(QStringLiteral("Verbindung \\d+ abgewiesen"))))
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
    ASSERT_TRUE(spinUntil([&] { return brick.errors().contains(QLatin1String("Verbindung 1 geschlossen")); }, 20000))
        << brick.errors().toStdString();
    EXPECT_EQ(linesWith(brick.errors(), QStringLiteral("Verbindung 1 angehalten")), 1) << brick.errors().toStdString();
    EXPECT_EQ(linesWith(brick.errors(), QStringLiteral("Verbindung 1 geschlossen: ihre Antworten werden nicht gelesen")), 1)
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
    ASSERT_TRUE(spinUntil([&] { return brick.errors().contains(QLatin1String("Verbindung 1 angehalten")); }))
        << brick.errors().toStdString();
    for (int k = 1; k <= kRequests; ++k) {
        SCOPED_TRACE(k);
        calllink::Message m;
        ASSERT_EQ(late.read(&m), RawClient::Got::Message);
        EXPECT_EQ(m.seq, k);
        EXPECT_EQ(m.values.size(), 3u * calllink::kMaxLogEntriesPerReply);
    }
    EXPECT_EQ(tracedCalls(brick.traceLines(), QStringLiteral("ReadLogEntries")), kRequests);
    EXPECT_FALSE(brick.errors().contains(QLatin1String(" geschlossen: ")));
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
    EXPECT_LE(linesWith(brick.errors(), QStringLiteral("abgewiesen")), 3) << brick.errors().toStdString();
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
    EXPECT_TRUE(second.errors().contains(QLatin1String("antwortet schon"))) << second.errors().toStdString();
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
                               "tower-powercut:K", "tower-damage:K", "tower-lose-lead", "tower-lose-step", "tower-read-limit:N[:ART]",
                               "--repeated-last", "takes-again"})
        EXPECT_TRUE(text.contains(QLatin1String(option))) << option;

    // The help is German, Qt's own lines included, and says which faults may come more than once.
    EXPECT_TRUE(text.startsWith(QLatin1String("Aufruf: "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Zeigt Hilfe zu den Kommandozeilenoptionen an.")));
    EXPECT_TRUE(text.contains(QStringLiteral("Mehrfach angeben lassen sich tower-drop:K"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("Usage")) || text.contains(QLatin1String("Options:")));

    // Each mistake: exit 2 and a German sentence that names it.
    struct Bad {
        QStringList args;
        const char* says;
    };
    const std::vector<Bad> bads{
        {{"--sensor", "4=const:1"}, "Der Sensor „4=const:1“ passt nicht"},
        {{"--sensor", "1=wave:3"}, "Die Quelle „wave:3“ passt nicht"},
        {{"--sensor", "1=const:500"}, "Die Quelle „const:500“ passt nicht; erwartet ist const:L mit einem Pegel L von 0 bis 100"},
        {{"--sensor", "2=sine:-5:80:5s"}, "Die Quelle „sine:-5:80:5s“ passt nicht"},
        {{"--fault", "explode"}, "Den Fehler „explode“ gibt es nicht"},
        {{"--fault", "tower-drop:0"}, "Den Fehler „tower-drop:0“ gibt es nicht"},
        {{"--fault", "tower-garble:x"}, "„tower-garble:x“"},
        {{"--fault", "tower-silent:0"}, "„tower-silent:0“"},
        {{"--fault", "tower-drop:TransferData:0"}, "„tower-drop:TransferData:0“"},
        {{"--fault", "tower-hear-noise:101"}, "„tower-hear-noise:101“"},
        {{"--fault", "tower-noise:nan"}, "„tower-noise:nan“"},
        {{"--fault", "tower-silent:2:x"}, "„tower-silent:2:x“"},
        {{"--fault", "tower-silent:0:100"}, "„tower-silent:0:100“"},
        {{"--fault", "tower-powercut:0"}, "„tower-powercut:0“"},
        {{"--fault", "tower-powercut"}, "„tower-powercut“"},
        {{"--fault", "malformed:1"}, "„malformed:1“"},
        {{"--fault", "tower-lose-step:1"}, "„tower-lose-step:1“"},
        {{"--fault", "tower-read-limit:0"}, "„tower-read-limit:0“"},
        {{"--fault", "tower-read-limit:50:loud"}, "„tower-read-limit:50:loud“"},
        // drop:K holds one number: a second one would quietly replace it.
        {{"--fault", "drop:1", "--fault", "drop:2"}, "Den Fehler drop:K gibt es nur einmal, „drop:2“ ist schon der zweite"},
        {{"--repeated-last", "twice"}, "„twice“ passt nicht zu --repeated-last"},
        {{"--speed", "0"}, "Die Geschwindigkeit „0“ ist keine Zahl über 0"},
        {{"--speed", "nan"}, "Die Geschwindigkeit „nan“ ist keine Zahl über 0"},
        {{"--speed", "inf"}, "Die Geschwindigkeit „inf“ ist keine Zahl über 0"},
        {{"--port", "x"}, "Der Port „x“ ist keine Zahl von 1 bis 9"},
        {{"--port", "0"}, "Der Port „0“ ist keine Zahl von 1 bis 9"},
        {{"--port", "99999"}, "Der Port „99999“ ist keine Zahl von 1 bis 9"},
        {{"--log-preset", "-3"}, "Die Zahl der Messwerte „-3“ für --log-preset liegt nicht zwischen 0 und 32766"},
        {{"--bogus"}, "Unbekannte Option 'bogus'"},
    };
    for (const Bad& bad : bads) {
        SCOPED_TRACE(bad.args.join(' ').toStdString());
        BrickProcess b(QString{});
        EXPECT_FALSE(b.start(bad.args));
        b.process().waitForFinished(5000);
        EXPECT_EQ(b.process().exitCode(), 2);
        EXPECT_TRUE(b.errors().contains(QString::fromUtf8(bad.says))) << b.errors().toStdString();
        EXPECT_TRUE(b.errors().startsWith(QLatin1String("quorvel-brick: "))) << b.errors().toStdString();
        EXPECT_TRUE(b.errors().trimmed().endsWith(QLatin1String("(siehe --help)"))) << b.errors().toStdString();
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

// A brick with its ROM alone (after a firmware's deletion, or started so)
// refuses over the call link what it refuses over the tower: the window
// meets the same sentences and the same transfer code on either link.
// Both controls talk to one brick process, through its socket and its tower.
TEST(NoFirmwareTest, BothLinksRefuseTheSameAndTheBrickKeepsNothing)
{
    RuntimeDir runtime;
    TowerProcess brick(runtime, runtime.file(QStringLiteral("trace.txt")));
    ASSERT_TRUE(brick.start({QStringLiteral("--no-firmware"), QStringLiteral("--autorun"), QStringLiteral("--speed"),
                             QStringLiteral("50")}))
        << brick.errors().toStdString();
    std::shared_ptr<spirit::SpiritCtrl> tower = makeControl();
    std::shared_ptr<spirit::SpiritCtrl> callLink;
    {
        // Without the variable, port 1 is the brick's socket.
        testsupport::EnvVar none("QUORVEL_TOWER_1", QByteArray());
        callLink = makeControl();
        ASSERT_TRUE(call(*callLink, calllink::id::OpenLink).toBool());
    }
    ASSERT_TRUE(call(*tower, calllink::id::OpenLink).toBool());
    const QString refusal = QStringLiteral("Auf dem Brick ist keine Firmware geladen (nur ROM 3.1), darum ist das %1 "
                                           "nicht möglich. Laden Sie die Firmware mit Quorvel-Firmware");
    for (const auto& [name, control] : {std::pair{"tower", tower}, std::pair{"call link", callLink}}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(call(*control, calllink::id::BrickResponds).toBool());  // the ROM answers
        EXPECT_EQ(errorOf([&] { call(*control, calllink::id::ReadLogEntries, {0, 1}); }),
                  refusal.arg(QStringLiteral("Lesen der Messwerte")));
        EXPECT_EQ(errorOf([&] { call(*control, calllink::id::SetLogSize, {4}); }),
                  refusal.arg(QStringLiteral("Einstellen der Anzahl der Messwerte")));
        // The program itself, as far as the control gathers it: the transfer
        // ends with the code of a brick without firmware ("Übertragungsfehler: @").
        RecordingSink sink;
        control->advise(&sink);
        std::vector<Step> program = loggingProgram(4, 1);
        program.erase(program.begin(), program.begin() + 2);  // without SetLogSize and SelectProgramSlot
        run(*control, program);
        ASSERT_TRUE(spinUntil([&] { return !sink.events.empty(); }, 20000));
        EXPECT_EQ(sink.events.front().first, protocol::bytecode::NoFirmware);
        control->advise(nullptr);
    }
    // No transfer ended with 0 over the call link: nothing was stored for
    // --autorun to run.
    for (const QString& line : brick.traceLines())
        EXPECT_FALSE(line.startsWith(QStringLiteral("OnDownloadDone 0 "))) << line.toStdString();
    call(*tower, calllink::id::CloseLink);
    call(*callLink, calllink::id::CloseLink);
}

// A second start with a panel while a brick with a panel answers on the
// port (the menu's "Quorvel-Brick" chosen twice): the running panel is
// called to the front, the second one ends with 0 and takes nothing away.
TEST(SecondStartTest, BringsTheRunningPanelToTheFront)
{
    RuntimeDir runtime;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(QStringLiteral(QUORVEL_BRICK), {});
    QByteArray out;
    ASSERT_TRUE(spinUntil([&] {
        first.waitForReadyRead(50);
        out += first.readAllStandardOutput();
        return out.contains("bereit");
    }, 10000)) << out.toStdString();
    // The panel's call is open once the panel is up, just after "bereit".
    ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(runtime.file(QStringLiteral("quorvel/panel-1"))); }));

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(QUORVEL_BRICK), {});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_TRUE(QString::fromUtf8(second.readAllStandardOutput())
                    .contains(QStringLiteral("Auf Port 1 läuft schon ein virtueller Brick; sein Fenster ist jetzt vorn.")));
    // The first one answers as before.
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(vbrick::LinkServer::answers(1));
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(5000));
    EXPECT_FALSE(QFileInfo::exists(runtime.file(QStringLiteral("quorvel/panel-1"))));
}

}  // namespace
