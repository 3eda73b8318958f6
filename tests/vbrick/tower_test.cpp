// quorvel-brick --tower as a process: its pseudo-terminal, the echo, the
// silence on a bad checksum, the published link, the faults, the call link
// beside it, and the pacing measured as a figure.

#include "support/brick_process.h"
#include "support/pty_end.h"
#include "protocol/calllink.h"
#include "protocol/socketpath.h"
#include "protocol/tower.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using namespace testsupport;
namespace tower = protocol::tower;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The control's end of the tower, each write checked.
class PtyClient : public PtyEnd {
public:
    using PtyEnd::PtyEnd;
    void send(const Bytes& bytes) { ASSERT_TRUE(PtyEnd::send(bytes)); }
    void flood(const Bytes& bytes) { ASSERT_TRUE(PtyEnd::flood(bytes)); }
    // The brick hears nothing for 30 ms (at --speed 1) after its last byte:
    // the gap every sender keeps (the protocol's own rule, not a wait for an
    // outcome). slower: how many times slower than 1 the brick runs.
    static void keepGap(int slower = 1) { QThread::msleep(40 * static_cast<unsigned long>(slower)); }
};

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes packet(const Bytes& payload) { return tower::encodePacket(payload); }

class TowerTest : public ::testing::Test {
protected:
    RuntimeDir runtime;
    BrickProcess brick{runtime.file(QStringLiteral("trace.txt"))};
    QString link() const { return runtime.file(QStringLiteral("quorvel/tower-1")); }
    bool start(QStringList extra = {})
    {
        extra.prepend(QStringLiteral("--tower"));
        return brick.start(extra);
    }
    bool traced(const QString& line)
    {
        return spinUntil([&] { return brick.traceLines().contains(line); });
    }
};

const Bytes kAlive = packet({0x10});
const Bytes kAliveReply = packet({0xEF});

TEST_F(TowerTest, EchoesRepliesStaysSilentOnABadChecksumAndTakesItsLinkAlong)
{
    // A link left by a brick that has gone is replaced.
    ASSERT_TRUE(QDir().mkdir(runtime.file(QStringLiteral("quorvel"))));
    QFile::setPermissions(runtime.file(QStringLiteral("quorvel")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_EQ(::symlink("/dev/pts/nothing-here", QFile::encodeName(link()).constData()), 0);

    ASSERT_TRUE(start());
    const QFileInfo info(link());
    ASSERT_TRUE(info.isSymLink());
    EXPECT_TRUE(info.symLinkTarget().startsWith(QLatin1String("/dev/pts/"))) << info.symLinkTarget().toStdString();
    EXPECT_TRUE(info.exists());

    PtyClient pty(link());
    ASSERT_TRUE(pty.isOpen());
    // The recorded exchange: the request comes back, then the reply.
    pty.send(kAlive);
    EXPECT_EQ(pty.read(14), (Bytes{0x55, 0xFF, 0x00, 0x10, 0xEF, 0x10, 0xEF, 0x55, 0xFF, 0x00, 0xEF, 0x10, 0xEF, 0x10}));
    PtyClient::keepGap();

    // A bad checksum: echoed, never answered. The alive sent after it shows
    // that nothing came between the two echoes.
    Bytes bad = packet({0x52, 0x05, 0x00});
    bad[bad.size() - 2] ^= 0x01;
    bad[bad.size() - 1] ^= 0x01;
    pty.send(bad);
    ASSERT_TRUE(traced(QStringLiteral("tower BadChecksum")));
    const Bytes alive2 = packet({0x18});
    pty.send(alive2);
    EXPECT_EQ(pty.read(bad.size() + 14), concat({bad, alive2, packet({0xE7})}));
    EXPECT_EQ(brick.traceLines(),
              (QStringList{QStringLiteral("tower Alive"), QStringLiteral("tower BadChecksum"), QStringLiteral("tower Alive")}));

    // SIGTERM: the brick ends and its link goes with it.
    brick.stop();
    EXPECT_FALSE(QFileInfo(link()).isSymLink());
}

TEST_F(TowerTest, WhatComesWhileTheBrickAnswersIsLost)
{
    // A quarter of the speed: the reply takes 128 ms and the gap after it 120 ms.
    ASSERT_TRUE(start({QStringLiteral("--speed"), QStringLiteral("0.25")}));
    PtyClient pty(link());
    pty.send(kAlive);
    EXPECT_EQ(pty.read(7), kAlive);
    // Sent while the reply is on its way: echoed but not heard.
    const Bytes battery = packet({0x30});
    pty.send(battery);
    ASSERT_TRUE(traced(QStringLiteral("tower Lost 7")));
    EXPECT_EQ(pty.read(14), concat({kAliveReply, battery}));
    PtyClient::keepGap(4);
    pty.send(battery);
    EXPECT_EQ(pty.read(7 + 11, 10000), concat({battery, packet({0xCF, 0x54, 0x24})}));
    EXPECT_EQ(brick.traceLines(),
              (QStringList{QStringLiteral("tower Alive"), QStringLiteral("tower Lost 7"), QStringLiteral("tower Battery")}));
}

TEST_F(TowerTest, WithoutEchoOnlyTheRepliesCome)
{
    ASSERT_TRUE(start({QStringLiteral("--no-echo")}));
    PtyClient pty(link());
    pty.send(kAlive);
    EXPECT_EQ(pty.read(7), kAliveReply);
    PtyClient::keepGap();
    const Bytes battery = packet({0x38});
    pty.send(battery);
    EXPECT_EQ(pty.read(11), packet({0xC7, 0x54, 0x24}));
}

TEST_F(TowerTest, FaultsOnTheTowerLink)
{
    const Bytes setLog = packet({0x52, 0x05, 0x00});
    const Bytes setLogReply = packet({0xAD, 0x00});
    Bytes garbled = kAliveReply;
    garbled[garbled.size() - 2] ^= 0x10;
    struct Case {
        const char* fault;
        std::vector<Bytes> requests;  // sent one after the other, each after the trace shows the one before
        Bytes expected;               // everything the control reads
        QStringList trace;
    };
    const std::vector<Case> cases = {
        // The reply to the first is lost; the identical retry gets it without a second SetLogSize.
        {"tower-drop:1", {setLog, setLog}, concat({setLog, setLog, setLogReply}),
         {QStringLiteral("tower SetLogSize 5"), QStringLiteral("tower SetLogSize 5 (repeat)")}},
        {"tower-garble:1", {kAlive}, concat({kAlive, garbled}), {QStringLiteral("tower Alive")}},
        {"tower-silent", {kAlive, setLog}, concat({kAlive, setLog}),
         {QStringLiteral("tower Alive"), QStringLiteral("tower SetLogSize 5")}},
        {"tower-delay:300", {kAlive}, concat({kAlive, kAliveReply}), {QStringLiteral("tower Alive")}},
        {"tower-lose-lead", {kAlive}, concat({kAlive, Bytes(kAliveReply.begin() + 1, kAliveReply.end())}),
         {QStringLiteral("tower Alive")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        RuntimeDir own;
        BrickProcess b(own.file(QStringLiteral("trace.txt")));
        ASSERT_TRUE(b.start({QStringLiteral("--tower"), QStringLiteral("--fault"), QLatin1String(c.fault)}));
        PtyClient pty(own.file(QStringLiteral("quorvel/tower-1")));
        QElapsedTimer clock;
        clock.start();
        for (std::size_t i = 0; i < c.requests.size(); ++i) {
            pty.send(c.requests[i]);
            ASSERT_TRUE(spinUntil([&] { return b.traceLines().size() > static_cast<int>(i); }));
            PtyClient::keepGap();
        }
        EXPECT_EQ(pty.read(c.expected.size()), c.expected);
        if (std::string(c.fault).starts_with("tower-delay"))
            std::printf("[ figure   ] tower-delay:300: the alive exchange took %lld ms (64 ms on the wire)\n",
                        static_cast<long long>(clock.elapsed()));
        EXPECT_EQ(b.traceLines(), c.trace);
    }
}

// The faults a transfer is tried against, and the two readings of the
// ROM's answer to a last block that comes again. An empty reply: the brick
// heard the request (its trace shows it) but answers nothing.
TEST_F(TowerTest, PowerCutTimedSilenceAndTheRepeatedLastBlock)
{
    const Bytes startTask = packet({0x25, 0x00, 0x00, 0x00, 0x06, 0x00});
    const Bytes block1 = packet({0x4D, 0x01, 0x00, 0x02, 0x00, 0x51, 0x01, 0x52});
    const Bytes block0 = packet({0x45, 0x00, 0x00, 0x04, 0x00, 0x27, 0x81, 0x43, 0x00, 0x00});
    const Bytes startFirmware = packet({0x75, 0x00, 0x80, 0x34, 0x12, 0x00});
    const Bytes ok = packet({0xBA, 0x00}), okOther = packet({0xB2, 0x00}), none;
    struct Case {
        const char* what;
        QStringList options;
        std::vector<std::pair<Bytes, Bytes>> steps;  // request, reply
        QString note;                                // a line the trace must hold
    };
    const std::vector<Case> cases = {
        {"a power cut at the last block", {QStringLiteral("--fault"), QStringLiteral("tower-powercut:3")},
         {{startTask, packet({0xDA, 0x00})}, {block1, okOther}, {block0, none}, {block0, packet({0xBA, 0x06})}},
         QStringLiteral("tower PowerCut")},
        {"the ROM: a last block again finds no download", {QStringLiteral("--no-firmware")},
         {{startFirmware, packet({0x8A, 0x00})}, {block0, ok}, {block0, packet({0xBA, 0x06})}}, {}},
        {"the ROM: a last block again is taken again",
         {QStringLiteral("--no-firmware"), QStringLiteral("--repeated-last"), QStringLiteral("takes-again")},
         {{startFirmware, packet({0x8A, 0x00})}, {block0, ok}, {block0, ok}, {block1, packet({0xB2, 0x06})}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RuntimeDir own;
        BrickProcess b(own.file(QStringLiteral("trace.txt")));
        ASSERT_TRUE(b.start(QStringList{QStringLiteral("--tower"), QStringLiteral("--speed"), QStringLiteral("10")} +
                            c.options));
        PtyClient pty(own.file(QStringLiteral("quorvel/tower-1")));
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto& [request, reply] = c.steps[i];
            const qsizetype heard = b.traceLines().size();
            pty.send(request);
            EXPECT_EQ(pty.read(request.size() + reply.size()), concat({request, reply})) << "step " << i;
            ASSERT_TRUE(spinUntil([&] { return b.traceLines().size() > heard; })) << "step " << i;
            PtyClient::keepGap();
        }
        if (!c.note.isEmpty()) {
            EXPECT_TRUE(b.traceLines().contains(c.note)) << b.traceLines().join(QLatin1Char('|')).toStdString();
        }
    }

    // Silent from the second request on for a second of real time, then answering again.
    RuntimeDir own;
    BrickProcess b(own.file(QStringLiteral("trace.txt")));
    ASSERT_TRUE(b.start({QStringLiteral("--tower"), QStringLiteral("--speed"), QStringLiteral("10"),
                         QStringLiteral("--fault"), QStringLiteral("tower-silent:2:1000")}));
    PtyClient pty(own.file(QStringLiteral("quorvel/tower-1")));
    pty.send(kAlive);
    EXPECT_EQ(pty.read(14), concat({kAlive, kAliveReply}));
    PtyClient::keepGap();
    QElapsedTimer clock;
    clock.start();
    bool answered = false;
    int tries = 0;
    while (!answered && clock.elapsed() < 5000) {
        pty.send(kAlive);
        ++tries;
        // The echo at once, the reply (if any) within a tenth of a second at this speed.
        answered = pty.read(14, 100) == concat({kAlive, kAliveReply});
        PtyClient::keepGap();
    }
    EXPECT_TRUE(answered);
    EXPECT_GE(clock.elapsed(), 1000);
    EXPECT_GT(tries, 1);
    EXPECT_EQ(b.traceLines().count(QStringLiteral("tower Alive")), tries + 1);
}

TEST_F(TowerTest, OneBrickBehindBothLinks)
{
    ASSERT_TRUE(start({QStringLiteral("--speed"), QStringLiteral("10")}));
    PtyClient pty(link());
    const Bytes setLog = packet({0x52, 0x04, 0x00}), logValue = packet({0x62, 0x09, 0x00});
    pty.send(setLog);
    EXPECT_EQ(pty.read(setLog.size() + 9), concat({setLog, packet({0xAD, 0})}));
    PtyClient::keepGap();
    pty.send(logValue);
    EXPECT_EQ(pty.read(logValue.size() + 9), concat({logValue, packet({0x9D, 0})}));

    // The call link sees the sample logged through the tower.
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(protocol::sock::socketPath(1)));
    ASSERT_TRUE(socket.waitForConnected(5000));
    const std::vector<std::uint8_t> request = protocol::calllink::encode({protocol::calllink::Kind::Request, 68, 7, 0, {0, 2}});
    socket.write(reinterpret_cast<const char*>(request.data()), static_cast<qint64>(request.size()));
    protocol::calllink::Decoder decoder;
    std::optional<protocol::calllink::Message> reply;
    ASSERT_TRUE(spinUntil([&] {
        socket.waitForReadyRead(10);
        const QByteArray got = socket.readAll();
        decoder.feed(reinterpret_cast<const std::uint8_t*>(got.constData()), static_cast<std::size_t>(got.size()));
        reply = decoder.next();
        return reply.has_value();
    }));
    ASSERT_EQ(reply->values.size(), 6u);
    EXPECT_EQ(reply->values[2], 2);  // entry 0: itself and the one sample
    EXPECT_EQ(reply->values[3], 9);  // the sample: input 1's value
    EXPECT_EQ(brick.traceLines(), (QStringList{QStringLiteral("tower SetLogSize 4"), QStringLiteral("tower LogValue 9 0"),
                                               QStringLiteral("ReadLogEntries 0 2")}));
}

// Bytes that come faster than the light path carries them are lost, as on
// the real link: a flood, with or without echo, leaves the brick no backlog.
// It answers the first good request after the flood within a second, and
// its trace tells the junk counted, not a line per piece.
TEST_F(TowerTest, AFloodCostsNoTimeAfterItEnds)
{
    struct Case {
        const char* what;
        bool echo;
        int seconds;  // 0: 32 KB at once
    };
    const std::vector<Case> cases = {
        {"32 KB at once, echo", true, 0},
        {"32 KB at once, no echo", false, 0},
        {"junk for 3 s, echo", true, 3},
    };
    std::mt19937 rng(11);
    auto junk = [&](std::size_t n) {
        Bytes b(n);
        for (std::uint8_t& x : b)
            x = static_cast<std::uint8_t>(rng());
        return b;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RuntimeDir own;
        BrickProcess b(own.file(QStringLiteral("trace.txt")));
        QStringList options{QStringLiteral("--tower")};
        if (!c.echo)
            options << QStringLiteral("--no-echo");
        ASSERT_TRUE(b.start(options));
        PtyClient pty(own.file(QStringLiteral("quorvel/tower-1")));
        if (c.seconds == 0) {
            pty.flood(junk(32768));
        } else {
            QElapsedTimer flooding;
            flooding.start();
            while (flooding.elapsed() < 1000 * c.seconds)
                pty.flood(junk(512));
        }
        ASSERT_TRUE(pty.drain(100, 10000));
        QElapsedTimer clock;
        clock.start();
        pty.send(kAlive);
        EXPECT_TRUE(pty.readUntil(kAliveReply, 1000));
        std::printf("[ figure   ] %s: the alive after it was answered after %lld ms\n", c.what,
                    static_cast<long long>(clock.elapsed()));
        ASSERT_TRUE(spinUntil([&] { return b.traceLines().contains(QStringLiteral("tower Alive")); }));
        const QStringList trace = b.traceLines();
        EXPECT_LT(trace.size(), 30) << trace.mid(0, 40).join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(trace.front().startsWith(QStringLiteral("tower Skipped ")) ||
                    trace.front().startsWith(QStringLiteral("tower Lost ")))
            << trace.front().toStdString();
    }
}

TEST_F(TowerTest, PacingAtTwentyFourHundredBaud)
{
    // Not a check, a figure: a read of 50 records is 15 bytes out (echoed)
    // and 307 back, 322 bytes at 4.58 ms each.
    for (const char* speed : {"1", "4"}) {
        SCOPED_TRACE(speed);
        RuntimeDir own;
        BrickProcess b(own.file(QStringLiteral("trace.txt")));
        ASSERT_TRUE(b.start({QStringLiteral("--tower"), QStringLiteral("--log-preset"), QStringLiteral("60"),
                             QStringLiteral("--speed"), QLatin1String(speed)}));
        PtyClient pty(own.file(QStringLiteral("quorvel/tower-1")));
        const Bytes request = packet({0xA4, 0, 0, 50, 0});
        const std::size_t replyBytes = 3 + 2 * (1 + 50 * 3 + 1);
        QElapsedTimer clock;
        clock.start();
        pty.send(request);
        const Bytes got = pty.read(request.size() + replyBytes, 20000);
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        ASSERT_EQ(got.size(), request.size() + replyBytes);
        const Bytes reply(got.begin() + static_cast<long>(request.size()), got.end());
        EXPECT_EQ(reply[3], 0x5B);
        EXPECT_EQ(reply[5], 0xFF);  // entry 0 ...
        EXPECT_EQ(reply[7], 61);    // ... holds 61
        const double expected = static_cast<double>(got.size()) * 11.0 / 2400.0 * 1000.0 / std::stod(speed);
        std::printf("[ figure   ] --speed %s: %zu bytes in %.1f ms, %.0f bytes/s; 2400 baud gives %.1f ms (ratio %.3f)\n",
                    speed, got.size(), ms, got.size() / ms * 1000.0, expected, ms / expected);
    }
}

}  // namespace
