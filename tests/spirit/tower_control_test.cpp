// The brick control over a tower: a pseudo-terminal with a small brick on
// the other end that speaks the brick's own protocol.

#include "protocol/bytecode.h"
#include "protocol/request_parser.h"
#include "protocol/transfer.h"

#include "support/qstring_print.h"
#include "support/control_support.h"
#include "support/brick_process.h"
#include "support/env_var.h"
#include "support/fake_sysfs.h"
#include "support/fake_tower_brick.h"
#include "spirit/call_wait.h"

#include "tower/tower_device.h"
#include "tower/tower_link.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <QFile>
#include <QRegularExpression>
#include <array>
#include <QFileInfo>
#include <QTemporaryDir>
#include <thread>
#include <chrono>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <termios.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;
namespace calllink = protocol::calllink;
namespace tw = protocol::tower;

using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes hex(const char* text)
{
    const QByteArray b = QByteArray::fromHex(QByteArray(text).replace(' ', ""));
    return Bytes(b.begin(), b.end());
}

bool contains(const Bytes& hay, const Bytes& needle)
{
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// The requests of one kind (either toggle form), in order.
std::vector<Bytes> requestsOf(const std::vector<Bytes>& all, std::uint8_t op)
{
    std::vector<Bytes> out;
    for (const Bytes& r : all)
        if (tw::baseOpcode(r[0]) == op)
            out.push_back(r);
    return out;
}

// The record counts of the read-log requests, in order (retries included).
std::vector<int> readCounts(const std::vector<Bytes>& all)
{
    std::vector<int> out;
    for (const Bytes& r : requestsOf(all, tw::op::ReadLog))
        out.push_back(r[3] | r[4] << 8);
    return out;
}

// Time and CPU time of the calling thread over a stretch of code.
class Stopwatch {
public:
    Stopwatch() { m_clock.start(), m_cpu0 = cpuMs(); }
    double ms() const { return static_cast<double>(m_clock.nsecsElapsed()) / 1e6; }
    double cpu() const { return cpuMs() - m_cpu0; }

private:
    static double cpuMs()
    {
        rusage u {};
        ::getrusage(RUSAGE_THREAD, &u);
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
    }
    QElapsedTimer m_clock;
    double m_cpu0;
};

class TowerControlTest : public ::testing::Test {
protected:
    RuntimeDir runtime;  // no virtual brick listens here
    FakeTowerBrick brick;
    EnvVar env{"QUORVEL_TOWER_1", QByteArray::fromStdString(brick.slavePath())};
    std::shared_ptr<spirit::SpiritCtrl> control = makeControl();
    RecordingSink sink;

    void SetUp() override
    {
        ASSERT_TRUE(control);
        control->advise(&sink);
    }
    void TearDown() override { control->advise(nullptr); }

    // Uploads the window's program and waits for its OnDownloadDone.
    std::pair<int, int> upload(const std::vector<Step>& program)
    {
        sink.events.clear();
        sink.insideCall = true;
        const int no = static_cast<int>(run(*control, program).intValue());
        sink.insideCall = false;
        // A brick that falls silent is waited for kQuietMs.
        if (!spinUntil([&] { return !sink.events.empty(); }, 2 * protocol::transfer::Policy::kQuietMs))
            return {-100, no};
        EXPECT_FALSE(sink.deliveredInsideCall);
        EXPECT_EQ(sink.events.front().second, no);
        return {sink.events.front().first, no};
    }
};

TEST_F(TowerControlTest, PacketsAreTheRecordedOnes)
{
    ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    EXPECT_TRUE(control->onTower());
    // The line as the serial tower needs it (a pseudo-terminal keeps no
    // parity bit itself, but the odd-parity choice stays).
    const int fd = ::open(brick.slavePath().c_str(), O_RDWR | O_NOCTTY);
    termios t {};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    ::close(fd);
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B2400));
    EXPECT_EQ(::cfgetispeed(&t), static_cast<speed_t>(B2400));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_TRUE(t.c_cflag & PARODD);
    EXPECT_FALSE(t.c_cflag & CSTOPB);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(t.c_iflag & (IXON | ICRNL));
    EXPECT_FALSE(t.c_oflag & OPOST);
    EXPECT_TRUE(call(*control, calllink::id::SelectProgramSlot, {4}).toBool());
    const Bytes raw = brick.rawReceived();
    EXPECT_TRUE(contains(raw, hex("55 FF 00 10 EF 10 EF"))) << "alive";
    EXPECT_TRUE(contains(raw, hex("55 FF 00 91 6E 04 FB 95 6A"))) << "select program slot 4";
    EXPECT_EQ(brick.selectedSlot(), 4);
    // The versions come before the first command: firmware is checked.
    const auto versions = requestsOf(brick.requests(), tw::op::Versions);
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(Bytes(versions[0].begin() + 1, versions[0].end()), hex("01 03 05 07 0B"));
}

TEST_F(TowerControlTest, ProgramIsCompiledAndDownloadedWithOrWithoutEcho)
{
    struct Case {
        const char* what;
        bool echo;
        bool dropHeader;
        std::vector<Step> program;
        std::vector<int> blocks;
    };
    // 60 beeps make more than one 200-byte block: a whole one, the one byte
    // before the last, the last.
    std::vector<Step> long_program = loggingProgram(20, 100);
    for (int i = 0; i < 60; ++i)
        long_program.insert(long_program.begin() + 9, Step{23, {440, 10}});
    const std::vector<Case> cases = {
        {"echo", true, false, loggingProgram(20, 100), {0}},
        {"no echo", false, false, loggingProgram(20, 100), {0}},
        {"no echo, no leading 55", false, true, loggingProgram(20, 100), {0}},
        {"three blocks", true, false, long_program, {1, 2, 0}},
    };
    ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        brick.setEcho(c.echo);
        brick.setDropHeader(c.dropHeader);
        brick.clearRecords();
        const auto [code, no] = upload(c.program);
        EXPECT_EQ(code, 0);
        EXPECT_GT(no, 0);
        EXPECT_EQ(brick.program(), compiled(c.program, 0));
        EXPECT_EQ(brick.programTask(), 0);
        std::vector<int> blocks;
        for (const Bytes& r : requestsOf(brick.executed(), tw::op::TransferData))
            blocks.push_back(r[1] | r[2] << 8);
        EXPECT_EQ(blocks, c.blocks);
        // The log size went to the brick as a request, the task's calls did not.
        EXPECT_EQ(requestsOf(brick.executed(), tw::op::SetLogSize).size(), 1u);
        EXPECT_TRUE(requestsOf(brick.executed(), tw::op::PlayTone).empty());
    }
}

TEST_F(TowerControlTest, LostRepliesAreRetriedWithTheIdenticalPacket)
{
    ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    ASSERT_TRUE(call(*control, calllink::id::Beep, {440, 10}).toBool());  // the session's versions are asked by now
    struct Case {
        const char* what;
        std::function<void()> fault;
    };
    const std::vector<Case> cases = {
        {"reply lost", [&] { brick.loseReplies(1); }},
        {"request lost", [&] { brick.loseRequests(1); }},
        {"reply garbled", [&] { brick.garbleReplies(1); }},
        {"two replies garbled", [&] { brick.garbleReplies(2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        brick.clearRecords();
        c.fault();
        EXPECT_TRUE(call(*control, calllink::id::SetLogSize, {20}).toBool());
        const auto sent = requestsOf(brick.requests(), tw::op::SetLogSize);
        ASSERT_GE(sent.size(), 2u);
        for (const Bytes& s : sent)
            EXPECT_EQ(s, sent.front());
        // Carried out once: the brick answers a repeated packet from memory.
        EXPECT_EQ(requestsOf(brick.executed(), tw::op::SetLogSize).size(), 1u);
    }
}

TEST_F(TowerControlTest, RepeatedCommandsAlternateTheToggleBit)
{
    ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(call(*control, calllink::id::SetLogSize, {20}).toBool());
    EXPECT_TRUE(call(*control, calllink::id::SignalOnBrick, {2}).toBool());
    EXPECT_TRUE(call(*control, calllink::id::SignalOnBrick, {2}).toBool());
    std::vector<int> ops;
    for (const Bytes& r : brick.executed())
        if (tw::baseOpcode(r[0]) == tw::op::SetLogSize || tw::baseOpcode(r[0]) == tw::op::PlaySound)
            ops.push_back(r[0]);
    EXPECT_EQ(ops, (std::vector<int>{0x52, 0x5A, 0x52, 0x51, 0x59}));
}

TEST_F(TowerControlTest, SilentOrGarblingBrickGivesFalseOrAGermanSentence)
{
    ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    ASSERT_TRUE(call(*control, calllink::id::BrickResponds).toBool());
    brick.setSilent(true);
    brick.clearRecords();
    EXPECT_FALSE(call(*control, calllink::id::BrickResponds).toBool());
    EXPECT_EQ(errorOf([&] { call(*control, calllink::id::SetLogSize, {20}); }),
              QStringLiteral("Der Brick antwortet beim Einstellen der Anzahl der Messwerte nicht (3 Versuche); "
                             "schalten Sie ihn ein und stellen Sie ihn vor den Tower"));
    EXPECT_TRUE(control->linkOpen());  // the tower is still there
    // Bounded: two alives for BrickResponds, then three to greet a brick
    // that may have been switched off, before SetLogSize itself is sent.
    tw::RequestParser parser;
    const Bytes raw = brick.rawReceived();
    parser.feed(raw.data(), raw.size());
    std::vector<int> sent;
    while (auto r = parser.next())
        if (r->kind == tw::RequestParser::Result::Request)
            sent.push_back(r->payload[0]);
    EXPECT_EQ(sent, (std::vector<int>{0x10, 0x10, 0x18, 0x18, 0x18}));
    // Switched on again: the next call is answered.
    brick.setSilent(false);
    EXPECT_TRUE(call(*control, calllink::id::SetLogSize, {20}).toBool());
    // Garbled replies show a brick that answers: they are asked for again
    // for a while, beyond the three tries a silent brick gets.
    brick.garbleReplies(1000);
    const QRegularExpression garbled(
        QStringLiteral("^Die Antwort des Bricks beim Lesen der Messwerte kam gestört an \\((\\d+) von (\\d+) Versuchen\\); "
                       "stellen Sie ihn näher vor den Tower und halten Sie helles Licht fern$"));
    const QRegularExpressionMatch m = garbled.match(errorOf([&] { call(*control, calllink::id::ReadLogEntries, {0, 1}); }));
    ASSERT_TRUE(m.hasMatch());
    EXPECT_EQ(m.captured(1), m.captured(2));
    EXPECT_GT(m.captured(1).toInt(), tower::TowerLink::kAttempts);
    brick.garbleReplies(0);
    EXPECT_EQ(call(*control, calllink::id::ReadLogEntries, {0, 1}).at(2, 0).toInt32(), 1);
}

TEST_F(TowerControlTest, LogIsReadAheadAndDroppedByOtherCalls)
{
    std::vector<FakeTowerBrick::Record> log;
    for (int i = 0; i < 200; ++i)
        log.push_back({static_cast<std::uint8_t>(tw::record::Sensor + i % 3), static_cast<std::int16_t>(i - 50)});
    log[7] = {0x05, 1234};                 // variable 5
    log[8] = {0x21, -7};                   // timer 1
    log[9] = {tw::record::Clock, 32767};   // the clock
    brick.setLog(log);
    ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    const ole::Variant zero = call(*control, calllink::id::ReadLogEntries, {0, 1});
    EXPECT_EQ(zero.at(0, 0).toInt32(), 0);
    EXPECT_EQ(zero.at(1, 0).toInt32(), 0);
    EXPECT_EQ(zero.at(2, 0).toInt32(), 201);

    brick.clearRecords();
    for (int k = 1; k <= 200; ++k) {
        const ole::Variant e = call(*control, calllink::id::ReadLogEntries, {k, 1});
        ASSERT_EQ(e.bounds()[1].count, 1);
        const FakeTowerBrick::Record& r = log[static_cast<std::size_t>(k - 1)];
        const auto src = tw::recordSource(r.kind);
        ASSERT_TRUE(src);
        EXPECT_EQ(e.at(0, 0).toInt32(), src->type) << k;
        EXPECT_EQ(e.at(1, 0).toInt32(), src->number) << k;
        EXPECT_EQ(e.at(2, 0).toInt32(), r.value) << k;
    }
    // 50, then a quarter more after each that came whole: 62, 77, and the last 11.
    EXPECT_EQ(readCounts(brick.requests()), (std::vector<int>{50, 62, 77, 11}));
    const double perRecord = static_cast<double>(brick.wireBytes()) / 200;
    std::printf("wire bytes per record: %.2f\n", perRecord);
    EXPECT_LE(perRecord, 7.0);

    struct Case {
        const char* what;
        std::function<void()> between;
        std::size_t requests;  // read-log requests for (1,1), what is between, (2,1)
    };
    // Entry 0 is read fresh: alone in the first case (the log was read to
    // its end just before), with the records after it in the others, which
    // then answer (1,1) and (2,1) unless a call between drops them. Either
    // way (2,1) costs no request of its own when nothing comes between.
    const std::vector<Case> cases = {
        {"nothing between", [] {}, 1},
        {"entry 0 again", [&] { call(*control, calllink::id::ReadLogEntries, {0, 1}); }, 1},
        {"a beep", [&] { call(*control, calllink::id::Beep, {440, 10}); }, 1},
        {"BrickResponds", [&] { call(*control, calllink::id::BrickResponds); }, 1},
        {"a reconnect", [&] { call(*control, calllink::id::OpenLink); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        call(*control, calllink::id::ReadLogEntries, {0, 1});
        brick.clearRecords();
        EXPECT_EQ(call(*control, calllink::id::ReadLogEntries, {1, 1}).at(2, 0).toInt32(), log[0].value);
        c.between();
        EXPECT_EQ(call(*control, calllink::id::ReadLogEntries, {2, 1}).at(2, 0).toInt32(), log[1].value);
        EXPECT_EQ(requestsOf(brick.requests(), tw::op::ReadLog).size(), c.requests);
    }
    // A new log size clears the log: nothing read before is handed out.
    call(*control, calllink::id::ReadLogEntries, {0, 1});
    call(*control, calllink::id::ReadLogEntries, {1, 1});
    EXPECT_TRUE(call(*control, calllink::id::SetLogSize, {10}).toBool());
    EXPECT_EQ(errorOf([&] { call(*control, calllink::id::ReadLogEntries, {2, 1}); }),
              QStringLiteral("Der Datenlog des Bricks hat keine Einträge ab Nummer 2"));
    EXPECT_EQ(call(*control, calllink::id::ReadLogEntries, {0, 1}).at(2, 0).toInt32(), 1);
}

TEST_F(TowerControlTest, SeveralEntriesInOneCall)
{
    brick.setLog({{0x40, 10}, {0x41, 11}, {0x42, 12}});
    ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    const ole::Variant all = call(*control, calllink::id::ReadLogEntries, {0, 4});
    ASSERT_EQ(all.bounds()[1].count, 4);
    EXPECT_EQ(all.at(2, 0).toInt32(), 4);
    EXPECT_EQ(all.at(1, 3).toInt32(), 2);
    EXPECT_EQ(all.at(2, 3).toInt32(), 12);
    EXPECT_EQ(call(*control, calllink::id::ReadLogEntries, {4, 0}).bounds()[1].count, 0);
    EXPECT_EQ(errorOf([&] { call(*control, calllink::id::ReadLogEntries, {3, 2}); }),
              QStringLiteral("Der Datenlog des Bricks hat keine Einträge ab Nummer 3"));
}

// Pieces past the size known to work may meet a limit of the brick's or the
// tower's that the notes leave open. Whatever form it takes, every record
// comes right, the longer piece is asked once, and the link stays at the
// known size until it is opened again.
TEST_F(TowerControlTest, ALimitPastTheKnownPieceFallsBackToItOnce)
{
    std::vector<FakeTowerBrick::Record> log;
    for (int i = 0; i < 300; ++i)
        log.push_back({static_cast<std::uint8_t>(tw::record::Sensor + i % 3), static_cast<std::int16_t>(7 * i - 900)});
    brick.setLog(log);
    const int known = spirit::TowerBrick::kKnownReadAhead;
    using Limit = FakeTowerBrick::ReadLimit;
    const std::pair<const char*, Limit> kinds[] = {
        {"silence", Limit::Silent}, {"a refusal", Limit::Refuse}, {"a reply cut off", Limit::Cut}};
    for (const auto& [what, kind] : kinds) {
        SCOPED_TRACE(what);
        brick.setReadLimit(known, kind);
        ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
        EXPECT_EQ(control->tower().readCeiling(), spirit::TowerBrick::kReadAhead);
        ASSERT_EQ(call(*control, calllink::id::ReadLogEntries, {0, 1}).at(2, 0).toInt32(), 301);
        brick.clearRecords();
        for (int k = 1; k <= 300; ++k) {
            const ole::Variant e = call(*control, calllink::id::ReadLogEntries, {k, 1});
            const FakeTowerBrick::Record& r = log[static_cast<std::size_t>(k - 1)];
            ASSERT_EQ(e.at(1, 0).toInt32(), r.kind - tw::record::Sensor) << k;
            ASSERT_EQ(e.at(2, 0).toInt32(), r.value) << k;
        }
        const std::vector<int> counts = readCounts(brick.requests());
        EXPECT_EQ(std::count_if(counts.begin(), counts.end(), [&](int n) { return n > known; }), 1);
        EXPECT_EQ(counts.front(), known);
        EXPECT_EQ(control->tower().readCeiling(), known);
        // Silence makes the caller's record come alone; the rest go at the known size.
        EXPECT_LE(counts.size(), 300u / known + 3);
        call(*control, calllink::id::CloseLink);
    }
    // Without the limit, a new link reads the longer pieces again.
    brick.setReadLimit(0);
    ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    call(*control, calllink::id::ReadLogEntries, {0, 1});
    brick.clearRecords();
    for (int k = 1; k <= 300; ++k)
        call(*control, calllink::id::ReadLogEntries, {k, 1});
    EXPECT_EQ(readCounts(brick.requests()), (std::vector<int>{50, 62, 77, 80, 31}));
    EXPECT_EQ(control->tower().readCeiling(), spirit::TowerBrick::kReadAhead);
}

TEST_F(TowerControlTest, GarbledReadsAskForFewerRecordsAndForMoreWhenTheyComeWhole)
{
    // Values such that no garbled reply of the pieces below happens to hold
    // a shorter reply that checks (a record's kind pair equal to the sum
    // before it): such a reply is taken, with the records it holds.
    std::vector<FakeTowerBrick::Record> log;
    for (int i = 0; i < 200; ++i)
        log.push_back({static_cast<std::uint8_t>(tw::record::Sensor + i % 3), static_cast<std::int16_t>(3 * i - 71)});
    brick.setLog(log);
    ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    ASSERT_EQ(call(*control, calllink::id::ReadLogEntries, {0, 1}).at(2, 0).toInt32(), 201);
    auto expectEntry = [&](int k) {
        const ole::Variant e = call(*control, calllink::id::ReadLogEntries, {k, 1});
        const FakeTowerBrick::Record& r = log[static_cast<std::size_t>(k - 1)];
        EXPECT_EQ(e.at(1, 0).toInt32(), r.kind - tw::record::Sensor) << k;
        EXPECT_EQ(e.at(2, 0).toInt32(), r.value) << k;
    };

    // Three replies garbled, as the light does: each try asks for half as
    // many, then a quarter more after each that came whole, past 50 again.
    brick.clearRecords();
    brick.garbleReplies(3);
    for (int k = 1; k <= 200; ++k)
        expectEntry(k);
    const std::vector<int> counts = readCounts(brick.requests());
    const std::vector<int> expected{50, 25, 12, 6, 7, 8, 10, 12, 15, 18, 22, 27, 33, 41};
    ASSERT_GE(counts.size(), expected.size());
    EXPECT_EQ(std::vector<int>(counts.begin(), counts.begin() + static_cast<long>(expected.size())), expected);
    EXPECT_GT(control->tower().readSize(), spirit::TowerBrick::kKnownReadAhead);
    EXPECT_EQ(control->tower().readCeiling(), spirit::TowerBrick::kReadAhead);

    // No reply comes whole any more: the read goes down to the one record
    // the window asked for and fails only when that one stays garbled.
    ASSERT_EQ(call(*control, calllink::id::ReadLogEntries, {0, 1}).at(2, 0).toInt32(), 201);  // what was read ahead goes
    brick.clearRecords();
    brick.garbleReplies(100000);
    const QString text = errorOf([&] { call(*control, calllink::id::ReadLogEntries, {151, 1}); });
    EXPECT_TRUE(text.startsWith(QStringLiteral("Die Antwort des Bricks beim Lesen der Messwerte kam gestört an ("))) << text.toStdString();
    const std::vector<int> down = readCounts(brick.requests());
    ASSERT_GT(down.size(), 8u);
    EXPECT_EQ(std::vector<int>(down.begin(), down.begin() + 6), (std::vector<int>{50, 25, 12, 6, 3, 1}));
    EXPECT_TRUE(std::all_of(down.begin() + 5, down.end(), [](int n) { return n == 1; }));
    brick.garbleReplies(0);
    expectEntry(151);
}

TEST_F(TowerControlTest, BrickRespondsOnAChatteringLineWithinHalfASecond)
{
    ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    ASSERT_TRUE(call(*control, calllink::id::BrickResponds).toBool());
    // Switched off, and the line never quiet: every attempt would wait for
    // the brick's gap before it sends.
    brick.setSilent(true);
    brick.setChatter(true);
    const Stopwatch watch;
    EXPECT_FALSE(call(*control, calllink::id::BrickResponds).toBool());
    const double ms = watch.ms();
    std::printf("[ figure   ] BrickResponds on a chattering line: false after %.0f ms\n", ms);
    // Its own bound is half a second; twice that is the old drain.
    EXPECT_LT(ms, 1.5 * spirit::TowerBrick::kRespondsBudgetMs);
    brick.setChatter(false);
}

TEST_F(TowerControlTest, BrickWithoutFirmwareSaysSo)
{
    brick.setFirmware(0, 0);
    ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    EXPECT_TRUE(call(*control, calllink::id::BrickResponds).toBool());  // the ROM answers
    EXPECT_EQ(errorOf([&] { call(*control, calllink::id::ReadLogEntries, {0, 1}); }),
              QStringLiteral("Auf dem Brick ist keine Firmware geladen (nur ROM 3.1), darum ist das Lesen der "
                             "Messwerte nicht möglich. Laden Sie die Firmware mit Quorvel-Firmware"));
    std::vector<Step> program = loggingProgram();
    program.erase(program.begin(), program.begin() + 2);  // without SetLogSize and SelectProgramSlot
    EXPECT_EQ(upload(program).first, spirit::TowerBrick::kTransferNoFirmware);
    // Firmware loaded meanwhile: a reconnect finds it.
    brick.setFirmware(3, 9);
    ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    EXPECT_EQ(call(*control, calllink::id::ReadLogEntries, {0, 1}).at(2, 0).toInt32(), 1);
}

TEST_F(TowerControlTest, TransferFailuresGiveTheirCodes)
{
    ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    struct Case {
        const char* what;
        std::function<void()> fault;
        int code;
    };
    const std::vector<Case> cases = {
        {"no memory", [&] { brick.setStartStatus(tw::status::NoMemory); }, 12},
        {"bad task", [&] { brick.setStartStatus(tw::status::BadTask); }, 13},
        {"block damaged every time", [&] { brick.setBlockStatus(tw::status::BlockChecksum, 10); }, 14},
        {"block damaged once", [&] { brick.setBlockStatus(tw::status::BlockChecksum, 1); }, 0},
        {"no download open once: the brick lost it, started over", [&] { brick.setBlockStatus(tw::status::NoDownload, 1); }, 0},
        {"another status", [&] { brick.setBlockStatus(tw::status::FirmwareChecksum, 1); }, 15},
        {"compiler: slot", [] {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        brick.setStartStatus(tw::status::Ok);
        brick.setBlockStatus(0, 0);
        c.fault();
        std::vector<Step> program = loggingProgram();
        if (c.code == 1)
            program[1].args = {5};
        EXPECT_EQ(upload(program).first, c.code);
    }
    // Switched off before the transfer: no answer.
    EXPECT_TRUE(call(*control, calllink::id::SelectProgramSlot, {0}).toBool());
    brick.setSilent(true);
    std::vector<Step> program = loggingProgram();
    program.erase(program.begin(), program.begin() + 2);
    EXPECT_EQ(upload(program).first, spirit::TowerBrick::kTransferNoReply);
}

// The transfer goes from the event loop one exchange a turn, so the window
// stays live between them: a timer ticking on every turn of the loop never
// sees two requests arrive between two ticks.
TEST_F(TowerControlTest, TransferGoesOneExchangeATurn)
{
    std::vector<Step> program = loggingProgram(20, 100);
    for (int i = 0; i < 100; ++i)
        program.insert(program.begin() + 9, Step{23, {440, 10}});
    ASSERT_TRUE(call(*control, 22).toBool());
    std::vector<std::size_t> seen;
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&] { seen.push_back(brick.requests().size()); });
    tick.start();
    EXPECT_EQ(upload(program).first, 0);
    tick.stop();
    EXPECT_EQ(requestsOf(brick.executed(), tw::op::TransferData).size(), 4u);
    ASSERT_GE(seen.size(), 2u);
    std::size_t most = 0;
    for (std::size_t i = 1; i < seen.size(); ++i)
        most = std::max(most, seen[i] - seen[i - 1]);
    EXPECT_EQ(most, 1u);
}

// The calls that follow an upload finish its transfer first and then wait
// for the tower themselves, the window answering meanwhile: the transfer's
// end, raised between its last exchange and the next call's, still comes
// only once that call has returned, never inside its wait. A question posted
// to the window's thread during the wait is answered inside it.
TEST_F(TowerControlTest, TheTransfersEndComesAfterTheCallThatWaits)
{
    std::vector<FakeTowerBrick::Record> log(60, {tw::record::Sensor, 7});
    brick.setLog(log);
    ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    ASSERT_EQ(call(*control, calllink::id::ReadLogEntries, {0, 1}).at(2, 0).toInt32(), 61);
    // A read of the 60 records lasts a while: 2 ms a byte.
    brick.setByteMicros(2000);
    std::vector<Step> program = loggingProgram();
    program.erase(program.begin());  // no new log size: the log stays to be read
    sink.events.clear();
    sink.insideCall = true;
    const int no = static_cast<int>(run(*control, program).intValue());
    bool answeredInCall = false;
    QObject probe;
    std::thread asker([&] {
        // Posted while the read below waits for its records.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        QMetaObject::invokeMethod(&probe, [&] { answeredInCall = spirit::CallWait::waiting(); }, Qt::QueuedConnection);
    });
    const ole::Variant e = call(*control, calllink::id::ReadLogEntries, {1, 1});
    asker.join();
    sink.insideCall = false;
    EXPECT_EQ(e.at(2, 0).toInt32(), 7);
    EXPECT_FALSE(requestsOf(brick.executed(), tw::op::TransferData).empty()) << "the transfer came first";
    EXPECT_TRUE(answeredInCall);
    EXPECT_TRUE(sink.events.empty()) << "the transfer's end came inside the call";
    ASSERT_TRUE(spinUntil([&] { return !sink.events.empty(); }));
    EXPECT_FALSE(sink.deliveredInsideCall);
    EXPECT_EQ(sink.events.front(), std::make_pair(0, no));
}

TEST_F(TowerControlTest, CallDuringATransferWaitsForItsEnd)
{
    ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    run(*control, loggingProgram());
    // SignalOnBrick right away: the program must be on the brick before it.
    EXPECT_TRUE(call(*control, calllink::id::SignalOnBrick, {2}).toBool());
    const auto executed = brick.executed();
    ASSERT_FALSE(executed.empty());
    EXPECT_EQ(tw::baseOpcode(executed.back()[0]), tw::op::PlaySound);
    EXPECT_FALSE(requestsOf(executed, tw::op::TransferData).empty());
    ASSERT_TRUE(spinUntil([&] { return !sink.events.empty(); }));
    EXPECT_EQ(sink.events.front().first, 0);
}

TEST(TowerDeviceTest, NamedDeviceThatCannotBeOpenedIsAnError)
{
    RuntimeDir runtime;
    EnvVar env("QUORVEL_TOWER_1", "/nonexistent/ttyS9");
    auto control = makeControl();
    EXPECT_EQ(errorOf([&] { call(*control, calllink::id::OpenLink); }),
              QStringLiteral("Das Gerät /nonexistent/ttyS9 aus QUORVEL_TOWER_1 gibt es nicht; stecken Sie den Tower "
                             "ein oder setzen Sie QUORVEL_TOWER_1 auf den richtigen Namen"));
    EXPECT_FALSE(control->linkOpen());
    // A virtual brick on port 1 does not stand in for the named device.
    BrickProcess vbrick(QString{});
    ASSERT_TRUE(vbrick.start());
    EXPECT_FALSE(errorOf([&] { call(*control, calllink::id::OpenLink); }).isEmpty());
    EXPECT_FALSE(control->linkOpen());
    EnvVar notDevice("QUORVEL_TOWER_1", QFile::encodeName(runtime.path()));
    EXPECT_EQ(errorOf([&] { call(*control, calllink::id::OpenLink); }),
              QStringLiteral("Das Gerät %1 aus QUORVEL_TOWER_1 ist keine serielle Schnittstelle und kein Tower")
                  .arg(runtime.path()));
}

// What opening the device as QUORVEL_TOWER_1 says in another process ("opened"
// or the failure's sentence), as "nobody" when asked.
QString openedInChild(const std::string& path, bool asNobody)
{
    int pipeFd[2];
    if (::pipe(pipeFd) != 0)
        return QStringLiteral("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFd[0]);
        if (asNobody && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        const auto r = tower::openTowerDevice({QString::fromStdString(path), tower::TowerDevice::Kind::Serial,
                                                QStringLiteral("QUORVEL_TOWER_1")});
        const QByteArray text = r ? QByteArray("opened") : QByteArray::fromStdString(r.error());
        [[maybe_unused]] ssize_t n = ::write(pipeFd[1], text.constData(), static_cast<size_t>(text.size()));
        ::_exit(0);
    }
    ::close(pipeFd[1]);
    QByteArray out;
    char buf[1024];
    for (ssize_t n; (n = ::read(pipeFd[0], buf, sizeof buf)) > 0;)
        out.append(buf, n);
    ::close(pipeFd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return QString::fromUtf8(out);
}

// The text a user without the right gets for the device: run as "nobody"
// when the test runs as root, else with the device closed to its owner.
QString textWithoutPermission(const std::string& path, uid_t owner, gid_t group, mode_t mode)
{
    const bool root = ::getuid() == 0;
    struct stat before {};
    ::stat(path.c_str(), &before);
    if (root)
        ::chown(path.c_str(), owner, group);
    ::chmod(path.c_str(), root ? mode : 0);
    const QString text = openedInChild(path, root);
    if (root)
        ::chown(path.c_str(), before.st_uid, before.st_gid);
    ::chmod(path.c_str(), before.st_mode & 07777);
    return text;
}

TEST(TowerDeviceTest, NoPermissionNamesTheGroupToJoin)
{
    FakeTowerBrick brick;
    const std::string path = brick.slavePath();
    const group* tty = ::getgrnam("tty");
    ASSERT_TRUE(tty);
    const QString text = textWithoutPermission(path, 0, tty->gr_gid, 0620);
    const QString user = ::getuid() == 0 ? QStringLiteral("nobody") : QString::fromLocal8Bit(qgetenv("USER"));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Das Gerät %1 aus QUORVEL_TOWER_1 darf nur die Gruppe tty öffnen; "
                                               "treten Sie ihr bei (sudo adduser ")
                                    .arg(QString::fromStdString(path))))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral(" tty) und melden Sie sich neu an"))) << text.toStdString();
    if (::getuid() != 0)
        GTEST_SKIP() << "a device of root's own group needs a root test run";
    EXPECT_TRUE(user == QLatin1String("nobody") && text.contains(user));
    // A serial line only root may open: the group serial ports belong to.
    EXPECT_EQ(textWithoutPermission(path, 0, 0, 0600),
              QStringLiteral("Das Gerät %1 aus QUORVEL_TOWER_1 darf nur root öffnen; serielle Schnittstellen gehören "
                             "sonst der Gruppe dialout: geben Sie sie dieser Gruppe, treten Sie ihr bei (sudo adduser "
                             "nobody dialout) und melden Sie sich neu an")
                  .arg(QString::fromStdString(path)));
    // The USB tower's node (the kernel's usbmisc major) only root may open:
    // the udev rule. Made where "nobody" can reach it (the run's own
    // temporary folder is closed to others); removed with the folder.
    if (!QFileInfo(QStringLiteral("/dev/shm")).isDir())
        GTEST_SKIP() << "no /dev/shm for a device node that others can reach";
    QTemporaryDir dev(QStringLiteral("/dev/shm/quorvel-node-XXXXXX"));
    ASSERT_TRUE(dev.isValid());
    QFile::setPermissions(dev.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                          QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    const std::string node = dev.filePath(QStringLiteral("tower0")).toStdString();
    ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0600, makedev(180, 160)), 0) << std::strerror(errno);
    EXPECT_EQ(textWithoutPermission(node, 0, 0, 0600),
              QStringLiteral("Das Gerät %1 aus QUORVEL_TOWER_1 darf nur root öffnen; die udev-Regel für den Tower "
                             "gibt es dem angemeldeten Benutzer: installieren Sie sie und stecken Sie den Tower neu ein")
                  .arg(QString::fromStdString(node)));
}

TEST(TowerDeviceTest, UsbTowersAreFoundThroughSysfs)
{
    FakeTowerBrick first, second;
    // Listed out of order: tower10 comes after tower2.
    FakeSysfs sysfs({{QStringLiteral("tower10"), second.slavePath()}, {QStringLiteral("tower2"), first.slavePath()}});
    const std::vector<QString> nodes = tower::usbTowerNodes(sysfs.sys(), sysfs.dev());
    EXPECT_EQ(nodes, (std::vector<QString>{sysfs.dev() + QStringLiteral("/usb/tower2"),
                                           sysfs.dev() + QStringLiteral("/usb/tower10")}));
    EXPECT_FALSE(tower::usbTower(3, sysfs.sys(), sysfs.dev()));
    EXPECT_TRUE(tower::usbTowerNodes(sysfs.dev(), sysfs.dev()).empty());

    RuntimeDir runtime;
    for (int port : {1, 2}) {
        SCOPED_TRACE(port);
        FakeTowerBrick& brick = port == 1 ? first : second;
        QByteArray state = windowState();
        state[16] = static_cast<char>(port);
        auto control = makeControl(state);
        control->setDeviceRoots(sysfs.sys(), sysfs.dev());
        ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
        EXPECT_TRUE(control->onTower());
        EXPECT_TRUE(call(*control, calllink::id::BrickResponds).toBool());
        // The USB tower gets a filler byte before every packet.
        const Bytes raw = brick.rawReceived();
        ASSERT_GE(raw.size(), 8u);
        EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 8), hex("FF 55 FF 00 10 EF 10 EF"));
    }
    QByteArray state = windowState();
    state[16] = 3;
    auto none = makeControl(state);
    none->setDeviceRoots(sysfs.sys(), sysfs.dev());
    EXPECT_FALSE(call(*none, calllink::id::OpenLink).toBool());
}

// The window's download, one record a call, through light noise on the
// replies: the serial tower (echo, replies with their 55) and the USB tower
// (reached through sysfs: no echo, a filler before each packet, replies
// that lose their 55). A garbled reply of any length is the brick
// answering, so either tower reads every record right.
TEST(TowerNoiseTest, DatalogThroughReplyNoiseGetsEveryRecordRightThroughEitherTower)
{
    struct Case {
        const char* what;
        bool usb;
        double noise;
        int records;
    };
    const std::vector<Case> cases = {
        {"serial tower, 1 %", false, 1, 120}, {"USB tower, 1 %", true, 1, 120},
        {"serial tower, 5 %", false, 5, 60},  {"USB tower, 5 %", true, 5, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RuntimeDir runtime;
        FakeTowerBrick brick;
        std::vector<FakeTowerBrick::Record> log;
        for (int i = 0; i < c.records; ++i)
            log.push_back({static_cast<std::uint8_t>(tw::record::Sensor + i % 3), static_cast<std::int16_t>(17 * i - 400)});
        brick.setLog(log);
        brick.setEcho(!c.usb);
        brick.setDropHeader(c.usb);
        FakeSysfs sysfs({{QStringLiteral("tower0"), brick.slavePath()}});
        EnvVar env("QUORVEL_TOWER_1", c.usb ? QByteArray() : QByteArray::fromStdString(brick.slavePath()));
        auto control = makeControl();
        control->setDeviceRoots(sysfs.sys(), sysfs.dev());
        ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
        ASSERT_TRUE(control->onTower());
        ASSERT_EQ(control->tower().link().device().kind,
                  c.usb ? tower::TowerDevice::Kind::Usb : tower::TowerDevice::Kind::Serial);
        brick.setReplyNoise(c.noise, 3);
        const Stopwatch watch;
        const LogRead read = readWholeLog(*control);
        ASSERT_TRUE(read.failure.isEmpty()) << read.failure.toStdString();
        ASSERT_EQ(read.count, c.records + 1);
        for (int k = 1; k <= c.records; ++k) {
            const FakeTowerBrick::Record& r = log[static_cast<std::size_t>(k - 1)];
            const std::array<int, 3> want{tw::source::SensorValue, r.kind - tw::record::Sensor, r.value};
            EXPECT_EQ(read.entries[static_cast<std::size_t>(k - 1)], want) << k;
        }
        const tower::TowerLink::Counters& n = control->tower().link().counters();
        std::printf("[ figure   ] %s: %d records in %.1f s, %llu requests, %llu retried\n", c.what, c.records,
                    watch.ms() / 1000, static_cast<unsigned long long>(n.exchanges),
                    static_cast<unsigned long long>(n.retries));
    }
}

TEST(TowerReconnectTest, UnpluggedTowerIsReopenedByTheNextCall)
{
    RuntimeDir runtime;
    const QString link = runtime.file(QStringLiteral("tower"));
    auto brick = std::make_unique<FakeTowerBrick>();
    ASSERT_TRUE(QFile::link(QString::fromStdString(brick->slavePath()), link));
    EnvVar env("QUORVEL_TOWER_1", QFile::encodeName(link));
    auto control = makeControl();
    ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    ASSERT_TRUE(call(*control, calllink::id::SetLogSize, {20}).toBool());

    // The next call sees the device gone before it sends, and says why it
    // cannot open it again.
    brick->unplug();
    EXPECT_EQ(errorOf([&] { call(*control, calllink::id::SetLogSize, {20}); }),
              QStringLiteral("Das Gerät %1 aus QUORVEL_TOWER_1 gibt es nicht; stecken Sie den Tower ein oder setzen "
                             "Sie QUORVEL_TOWER_1 auf den richtigen Namen")
                  .arg(link));
    EXPECT_FALSE(control->linkOpen());
    // Still unplugged: the call says why.
    brick.reset();
    EXPECT_TRUE(errorOf([&] { call(*control, calllink::id::SetLogSize, {20}); }).contains(QStringLiteral("gibt es nicht")));
    EXPECT_FALSE(call(*control, calllink::id::BrickResponds).toBool());

    // Plugged in again (here: a new pseudo-terminal behind the same name).
    brick = std::make_unique<FakeTowerBrick>();
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(QString::fromStdString(brick->slavePath()), link));
    EXPECT_TRUE(call(*control, calllink::id::SetLogSize, {20}).toBool());
    EXPECT_TRUE(control->linkOpen());
    EXPECT_EQ(requestsOf(brick->executed(), tw::op::SetLogSize).size(), 1u);

    // CloseLink is final until the next OpenLink.
    EXPECT_TRUE(call(*control, calllink::id::CloseLink).toBool());
    brick->clearRecords();
    EXPECT_FALSE(call(*control, calllink::id::BrickResponds).toBool());
    EXPECT_EQ(errorOf([&] { call(*control, calllink::id::SetLogSize, {20}); }),
              QStringLiteral("Die Verbindung zum Brick ist nicht geöffnet, darum ist das Einstellen der Anzahl der "
                             "Messwerte nicht möglich; stellen Sie sie zuerst her (Connect Brick)"));
    EXPECT_TRUE(brick->rawReceived().empty());
    EXPECT_FALSE(control->linkOpen());
}

TEST(TowerReconnectTest, RestartedVirtualBrickAnswersTheNextCall)
{
    RuntimeDir runtime;
    auto control = makeControl();
    auto vbrick = std::make_unique<BrickProcess>(QString{});
    ASSERT_TRUE(vbrick->start());
    ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    EXPECT_FALSE(control->onTower());
    vbrick->kill();
    EXPECT_FALSE(errorOf([&] { call(*control, calllink::id::SetLogSize, {20}); }).isEmpty());
    EXPECT_FALSE(call(*control, calllink::id::BrickResponds).toBool());
    vbrick = std::make_unique<BrickProcess>(QString{});
    ASSERT_TRUE(vbrick->start());
    EXPECT_TRUE(call(*control, calllink::id::BrickResponds).toBool());
    EXPECT_TRUE(call(*control, calllink::id::SetLogSize, {20}).toBool());
    EXPECT_TRUE(call(*control, calllink::id::CloseLink).toBool());
    EXPECT_FALSE(call(*control, calllink::id::BrickResponds).toBool());
}

// The tower's device goes away during a call (the adapter pulled out, the
// terminal's other end closed), or is a device that is always readable and
// never answers: the call ends at once, or at its bounds, without spinning.
TEST(TowerLostLinkTest, HangUpDuringACallIsALostLinkAtOnce)
{
    RuntimeDir runtime;
    FakeTowerBrick brick;
    std::vector<FakeTowerBrick::Record> log(60, {tw::record::Sensor, 5});
    brick.setLog(log);
    EnvVar env("QUORVEL_TOWER_1", QByteArray::fromStdString(brick.slavePath()));
    auto control = makeControl();
    ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    ASSERT_EQ(call(*control, calllink::id::ReadLogEntries, {0, 1}).at(2, 0).toInt32(), 61);
    // The next request is a read ahead of the 60 records: its attempt waits
    // a quarter of a second for the reply to begin, about two seconds for
    // all of it.
    const int begun = tower::TowerLink::attemptTimeoutMs(15, 0);
    const int deadline = tower::TowerLink::attemptTimeoutMs(15, tower::TowerLink::packetBytes(1 + 60 * 3));
    brick.hangUpOnNextRequest();
    const Stopwatch watch;
    const QString text = errorOf([&] { call(*control, calllink::id::ReadLogEntries, {1, 1}); });
    const double ms = watch.ms(), cpu = watch.cpu();
    EXPECT_EQ(text, QStringLiteral("Die Verbindung zum Tower %1 ist beim Lesen der Messwerte abgebrochen; stecken Sie "
                                   "ihn wieder ein und versuchen Sie es noch einmal")
                        .arg(QString::fromStdString(brick.slavePath())));
    EXPECT_FALSE(control->linkOpen());
    std::printf("[ figure   ] hang-up during a read: the call ended after %.1f ms, %.1f ms of CPU "
                "(the attempt waits %d ms for a reply to begin, %d ms for all of it)\n", ms, cpu, begun, deadline);
    // Bounds against waiting for the attempt's end and against spinning meanwhile.
    EXPECT_LT(ms, begun);
    EXPECT_LT(cpu, begun / 5.0);
}

// The null device under a name of the test's own: a tower is locked while a
// control has it open, and /dev/null itself is shared with every other test
// run on the machine. Making a device node needs root; elsewhere the shared
// /dev/null stands in.
QByteArray nullDeviceOfOwn(const RuntimeDir& runtime)
{
    const QByteArray own = QFile::encodeName(runtime.file(QStringLiteral("null")));
    struct stat null {};
    if (::stat("/dev/null", &null) == 0 && ::mknod(own.constData(), S_IFCHR | 0600, null.st_rdev) == 0) {
        // A folder mounted without devices opens no node.
        const int fd = ::open(own.constData(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return own;
        }
        ::unlink(own.constData());
    }
    return "/dev/null";
}

TEST(TowerLostLinkTest, DeviceThatIsAlwaysReadableAndNeverAnswersDoesNotSpin)
{
    RuntimeDir runtime;
    const QByteArray device = nullDeviceOfOwn(runtime);
    EnvVar env("QUORVEL_TOWER_1", device);
    auto control = makeControl();
    const Stopwatch watch;
    EXPECT_TRUE(call(*control, calllink::id::OpenLink).toBool());  // it opens; nobody answers
    EXPECT_FALSE(call(*control, calllink::id::BrickResponds).toBool());
    EXPECT_EQ(errorOf([&] { call(*control, calllink::id::SetLogSize, {20}); }),
              QStringLiteral("Der Brick antwortet beim Einstellen der Anzahl der Messwerte nicht (3 Versuche); "
                             "schalten Sie ihn ein und stellen Sie ihn vor den Tower"));
    const double ms = watch.ms(), cpu = watch.cpu();
    std::printf("[ figure   ] /dev/null as the tower: OpenLink, BrickResponds, SetLogSize took %.0f ms, %.1f ms of "
                "CPU\n", ms, cpu);
    EXPECT_LT(cpu, ms / 4);
    call(*control, calllink::id::CloseLink);
}

// What a second program on the same tower gets: told that the tower is in
// use, without a byte sent or a setting changed; the first goes on.
QString openedInAnotherProcess(const std::string& path) { return openedInChild(path, false); }

TEST(TowerDeviceTest, SecondProgramIsToldTheTowerIsInUse)
{
    RuntimeDir runtime;
    FakeTowerBrick brick;
    EnvVar env("QUORVEL_TOWER_1", QByteArray::fromStdString(brick.slavePath()));
    auto first = makeControl();
    ASSERT_TRUE(call(*first, calllink::id::OpenLink).toBool());
    ASSERT_TRUE(call(*first, calllink::id::SetLogSize, {20}).toBool());
    const QString busy = QStringLiteral("Das Gerät %1 aus QUORVEL_TOWER_1 ist belegt; beenden Sie das Programm, das den "
                                        "Tower benutzt")
                             .arg(QString::fromStdString(brick.slavePath()));

    // The line as the second one meets it: the first one's settings.
    const int fd = ::open(brick.slavePath().c_str(), O_RDWR | O_NOCTTY);
    termios before {};
    ASSERT_EQ(::tcgetattr(fd, &before), 0);
    // Set apart from the first's, so a change by the second would show.
    termios marked = before;
    ::cfsetospeed(&marked, B9600);
    ::cfsetispeed(&marked, B9600);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &marked), 0);
    brick.clearRecords();

    auto second = makeControl();
    EXPECT_EQ(errorOf([&] { call(*second, calllink::id::OpenLink); }), busy);
    EXPECT_FALSE(second->linkOpen());
    EXPECT_EQ(openedInAnotherProcess(brick.slavePath()), busy);
    EXPECT_TRUE(brick.rawReceived().empty());
    termios after {};
    ASSERT_EQ(::tcgetattr(fd, &after), 0);
    EXPECT_EQ(::cfgetospeed(&after), static_cast<speed_t>(B9600));
    EXPECT_EQ(after.c_cflag, marked.c_cflag);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &before), 0);
    ::close(fd);

    // The first goes on undisturbed; once it lets go, the second may.
    EXPECT_TRUE(call(*first, calllink::id::SetLogSize, {10}).toBool());
    EXPECT_EQ(requestsOf(brick.executed(), tw::op::SetLogSize).size(), 1u);
    EXPECT_TRUE(call(*first, calllink::id::CloseLink).toBool());
    EXPECT_TRUE(call(*second, calllink::id::OpenLink).toBool());
    EXPECT_TRUE(call(*second, calllink::id::BrickResponds).toBool());
}

// The control against the virtual brick's own tower stand-in
// (quorvel-brick --tower): a pseudo-terminal at 2400 baud, scaled by --speed.
class VirtualTowerTest : public ::testing::Test {
protected:
    RuntimeDir runtime;
    EnvVar env{"QUORVEL_TOWER_1", QFile::encodeName(runtime.file(QStringLiteral("quorvel/tower-1")))};
    BrickProcess brick{runtime.file(QStringLiteral("trace.txt"))};
    std::shared_ptr<spirit::SpiritCtrl> control = makeControl();
    RecordingSink sink;

    void SetUp() override { control->advise(&sink); }
    void TearDown() override { control->advise(nullptr); }

    bool start(const QStringList& extra)
    {
        return brick.start(QStringList{QStringLiteral("--tower")} + extra);
    }
    QStringList towerLines(const QString& request)
    {
        QStringList out;
        for (const QString& l : brick.traceLines())
            if (l.startsWith(QStringLiteral("tower ") + request))
                out << l;
        return out;
    }
};

TEST_F(VirtualTowerTest, MeasurementOverTheTower)
{
    ASSERT_TRUE(start({QStringLiteral("--speed"), QStringLiteral("50"), QStringLiteral("--autorun"),
                       QStringLiteral("--sensor"), QStringLiteral("1=const:57")}))
        << brick.errors().toStdString();
    ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    ASSERT_TRUE(control->onTower());
    ASSERT_TRUE(call(*control, calllink::id::BrickResponds).toBool());
    const int no = static_cast<int>(run(*control, loggingProgram(40, 100)).intValue());
    ASSERT_TRUE(spinUntil([&] { return !sink.events.empty(); }, 10000));
    EXPECT_EQ(sink.events.front(), std::make_pair(0, no));
    EXPECT_TRUE(call(*control, calllink::id::SignalOnBrick, {2}).toBool());
    // 40 samples a second apart at 50 times the speed: under a second.
    int fill = 0;
    ASSERT_TRUE(spinUntil([&] { return (fill = call(*control, calllink::id::ReadLogEntries, {0, 1}).at(2, 0).toInt32()) >= 41; }, 10000));
    ASSERT_EQ(fill, 41);
    for (int k = 1; k <= 40; ++k) {
        const ole::Variant e = call(*control, calllink::id::ReadLogEntries, {k, 1});
        EXPECT_EQ(e.at(0, 0).toInt32(), 9) << k;
        EXPECT_EQ(e.at(1, 0).toInt32(), 0) << k;
        EXPECT_EQ(e.at(2, 0).toInt32(), 57) << k;
    }
    // Entry 0 read with as many records as the brick last said it held
    // (the log fills meanwhile), and the rest in one piece after it.
    const QStringList reads = towerLines(QStringLiteral("ReadLog"));
    qsizetype zero = reads.size() - 1;
    while (zero >= 0 && !reads[zero].startsWith(QStringLiteral("tower ReadLog 0 ")))
        --zero;
    ASSERT_GE(zero, 0) << reads.join(QLatin1Char('\n')).toStdString();
    const int withZero = reads[zero].section(QLatin1Char(' '), 3, 3).toInt();
    const QStringList rest = reads.mid(zero + 1);
    EXPECT_EQ(rest, withZero >= 41 ? QStringList{} : QStringList{QStringLiteral("tower ReadLog %1 %2").arg(withZero).arg(41 - withZero)})
        << reads.join(QLatin1Char('\n')).toStdString();
}

TEST_F(VirtualTowerTest, FaultsOfTheStandIn)
{
    struct Case {
        const char* what;
        QStringList options;
        std::function<void(spirit::SpiritCtrl&)> check;
    };
    const std::vector<Case> cases = {
        {"reply dropped", {QStringLiteral("--fault"), QStringLiteral("tower-drop:3")},
         [](spirit::SpiritCtrl& c) {
             EXPECT_TRUE(call(c, calllink::id::SetLogSize, {20}).toBool());
             EXPECT_EQ(call(c, calllink::id::ReadLogEntries, {0, 1}).at(2, 0).toInt32(), 1);
         }},
        {"reply garbled", {QStringLiteral("--fault"), QStringLiteral("tower-garble:3")},
         [](spirit::SpiritCtrl& c) {
             EXPECT_TRUE(call(c, calllink::id::SetLogSize, {20}).toBool());
             EXPECT_EQ(call(c, calllink::id::ReadLogEntries, {0, 1}).at(2, 0).toInt32(), 1);
         }},
        {"no echo", {QStringLiteral("--no-echo")},
         [](spirit::SpiritCtrl& c) {
             EXPECT_TRUE(call(c, calllink::id::SetLogSize, {20}).toBool());
             EXPECT_EQ(call(c, calllink::id::ReadLogEntries, {0, 1}).at(2, 0).toInt32(), 1);
         }},
        {"silent", {QStringLiteral("--fault"), QStringLiteral("tower-silent")},
         [](spirit::SpiritCtrl& c) {
             EXPECT_FALSE(call(c, calllink::id::BrickResponds).toBool());
             EXPECT_TRUE(errorOf([&] { call(c, calllink::id::SetLogSize, {20}); }).startsWith(QStringLiteral("Der Brick antwortet beim Einstellen der Anzahl der Messwerte nicht")));
         }},
        {"every request misheard", {QStringLiteral("--fault"), QStringLiteral("tower-hear-noise:100")},
         [](spirit::SpiritCtrl& c) {
             // The echo comes clean, no reply at all: silence, not a garbled reply.
             EXPECT_FALSE(call(c, calllink::id::BrickResponds).toBool());
             EXPECT_TRUE(errorOf([&] { call(c, calllink::id::SetLogSize, {20}); }).startsWith(QStringLiteral("Der Brick antwortet beim Einstellen der Anzahl der Messwerte nicht")));
         }},
        {"no firmware", {QStringLiteral("--no-firmware")},
         [](spirit::SpiritCtrl& c) {
             EXPECT_TRUE(call(c, calllink::id::BrickResponds).toBool());
             EXPECT_TRUE(errorOf([&] { call(c, calllink::id::SetLogSize, {20}); })
                             .startsWith(QStringLiteral("Auf dem Brick ist keine Firmware geladen")));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BrickProcess b(QString{});
        ASSERT_TRUE(b.start(QStringList{QStringLiteral("--tower"), QStringLiteral("--speed"), QStringLiteral("10")} +
                            c.options))
            << b.errors().toStdString();
        auto ctl = makeControl();
        ASSERT_TRUE(call(*ctl, calllink::id::OpenLink).toBool());
        ASSERT_TRUE(ctl->onTower());
        c.check(*ctl);
        call(*ctl, calllink::id::CloseLink);
        b.stop();
    }
}

// Light noise on every reply byte, seeded: a download reads every record
// right, in smaller pieces where the light makes it. The log is filled and
// read over the call link too, which no light garbles.
TEST_F(VirtualTowerTest, DownloadThroughByteNoiseGetsEveryRecordRight)
{
    struct Case {
        const char* what;
        const char* noise;
        bool echo;
        int records;
    };
    const std::vector<Case> cases = {
        {"1 % of the bytes", "tower-noise:1", true, 200},
        {"5 % of the bytes", "tower-noise:5", true, 100},
        {"5 % of the bytes, no echo", "tower-noise:5:7", false, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BrickProcess b(QString{});
        QStringList options{QStringLiteral("--tower"),  QStringLiteral("--speed"),  QStringLiteral("20"),
                            QStringLiteral("--sensor"), QStringLiteral("1=noise:0:30"), QStringLiteral("--sensor"),
                            QStringLiteral("2=noise:35:65"), QStringLiteral("--sensor"), QStringLiteral("3=noise:70:100"),
                            QStringLiteral("--fault"), QLatin1String(c.noise)};
        if (!c.echo)
            options << QStringLiteral("--no-echo");
        ASSERT_TRUE(b.start(options)) << b.errors().toStdString();
        std::vector<std::array<int, 3>> truth;
        {
            EnvVar callLink("QUORVEL_TOWER_1", "");
            auto direct = makeControl();
            ASSERT_TRUE(call(*direct, calllink::id::OpenLink).toBool());
            ASSERT_FALSE(direct->onTower());
            ASSERT_TRUE(call(*direct, calllink::id::SetLogSize, {c.records}).toBool());
            for (int i = 0; i < c.records; ++i)
                ASSERT_TRUE(call(*direct, calllink::id::LogSample, {9, i % 3}).toBool());
            const ole::Variant all = call(*direct, calllink::id::ReadLogEntries, {1, c.records});
            for (int i = 0; i < c.records; ++i)
                truth.push_back({all.at(0, i).toInt32(), all.at(1, i).toInt32(), all.at(2, i).toInt32()});
            call(*direct, calllink::id::CloseLink);
        }
        auto ctl = makeControl();
        ASSERT_TRUE(call(*ctl, calllink::id::OpenLink).toBool());
        ASSERT_TRUE(ctl->onTower());
        QElapsedTimer clock;
        clock.start();
        int smallest = spirit::TowerBrick::kKnownReadAhead;
        const LogRead read = readWholeLog(*ctl, [&](int) { smallest = std::min(smallest, ctl->tower().readSize()); });
        ASSERT_TRUE(read.failure.isEmpty()) << read.failure.toStdString();
        ASSERT_EQ(read.count, c.records + 1);
        for (int k = 1; k <= c.records; ++k)
            EXPECT_EQ(read.entries[static_cast<std::size_t>(k - 1)], truth[static_cast<std::size_t>(k - 1)]) << "entry " << k;
        const tower::TowerLink::Counters& n = ctl->tower().link().counters();
        std::printf("[ figure   ] %s: %d records in %.1f s at 20 times the speed, %llu requests, %llu retried, "
                    "down to %d records a request\n",
                    c.what, c.records, static_cast<double>(clock.elapsed()) / 1000,
                    static_cast<unsigned long long>(n.exchanges), static_cast<unsigned long long>(n.retries), smallest);
        EXPECT_LT(smallest, spirit::TowerBrick::kKnownReadAhead);
        call(*ctl, calllink::id::CloseLink);
        b.stop();
    }
}

// A terminal that is not the tower, for a link that leads to it: what the
// control wrote to it, and whether its settings stayed.
class OtherTerminal {
public:
    OtherTerminal()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        m_path = ::ptsname(m_master);
        m_slave = ::open(m_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t {};
        ::tcgetattr(m_slave, &t);
        ::cfmakeraw(&t);
        ::cfsetospeed(&t, B9600);
        ::cfsetispeed(&t, B9600);
        ::tcsetattr(m_slave, TCSANOW, &t);
        ::tcgetattr(m_slave, &m_settings);
    }
    ~OtherTerminal()
    {
        ::close(m_slave);
        ::close(m_master);
    }
    const std::string& path() const { return m_path; }
    // What anybody wrote to the terminal: what comes before a byte written
    // now (bounded wait for it).
    Bytes written() const
    {
        const std::uint8_t marker = 0xA5;
        if (::write(m_slave, &marker, 1) != 1)
            return {0xEE};
        Bytes out;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 5000) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1)
                continue;
            std::uint8_t buf[256];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0)
                break;
            out.insert(out.end(), buf, buf + n);
            if (out.back() == marker) {
                out.pop_back();
                return out;
            }
        }
        return {0xEE};
    }
    bool settingsKept() const
    {
        termios now {};
        ::tcgetattr(m_slave, &now);
        return now.c_iflag == m_settings.c_iflag && now.c_oflag == m_settings.c_oflag &&
               now.c_cflag == m_settings.c_cflag && now.c_lflag == m_settings.c_lflag &&
               ::cfgetospeed(&now) == ::cfgetospeed(&m_settings);
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
    termios m_settings {};
};

// The link a virtual brick published leads, by now, to somebody else's
// terminal: its brick was killed (and the terminal number given to the next
// one opened), or the link was pointed elsewhere. The control refuses it
// before it opens anything.
TEST_F(VirtualTowerTest, StalePublishedTowerIsRefusedWithoutAByteWritten)
{
    const QString link = runtime.file(QStringLiteral("quorvel/tower-1"));
    // The user's own link to the published one is looked through.
    const QString own = runtime.file(QStringLiteral("my-tower"));
    ASSERT_EQ(::symlink("quorvel/tower-1", QFile::encodeName(own).constData()), 0);
    struct Case {
        const char* what;
        bool kill;
        bool viaOwnLink;
    };
    for (const Case& c : {Case{"its brick killed", true, false},
                          Case{"its brick alive, the link pointed elsewhere", false, false},
                          Case{"its brick killed, named through a link of the user's", true, true}}) {
        SCOPED_TRACE(c.what);
        EnvVar named("QUORVEL_TOWER_1", QFile::encodeName(c.viaOwnLink ? own : link));
        const QString given = c.viaOwnLink ? own : link;
        BrickProcess b(QString{});
        ASSERT_TRUE(b.start({QStringLiteral("--tower"), QStringLiteral("--speed"), QStringLiteral("10")}));
        QFile lockFile(link + QStringLiteral(".lock"));
        ASSERT_TRUE(lockFile.open(QIODevice::ReadOnly));
        const QString terminal = QString::fromLocal8Bit(lockFile.readAll()).trimmed();
        lockFile.close();
        auto ctl = makeControl();
        ASSERT_TRUE(call(*ctl, calllink::id::OpenLink).toBool());
        ASSERT_TRUE(call(*ctl, calllink::id::SetLogSize, {20}).toBool());
        if (c.kill)
            b.kill();
        OtherTerminal other;
        ASSERT_FALSE(other.path().empty());
        const QByteArray fresh = QFile::encodeName(link + QStringLiteral(".new"));
        ASSERT_EQ(::symlink(other.path().c_str(), fresh.constData()), 0);
        ASSERT_EQ(::rename(fresh.constData(), QFile::encodeName(link).constData()), 0);

        const QString text =
            c.kill ? QStringLiteral("Das Gerät %1 aus QUORVEL_TOWER_1 gehört zu einem virtuellen Brick, der nicht mehr "
                                    "läuft; starten Sie ihn wieder (quorvel-brick --tower)")
                         .arg(given)
                   : QStringLiteral("Das Gerät %1 aus QUORVEL_TOWER_1 führt nicht zum Terminal seines virtuellen "
                                    "Bricks (%2); starten Sie den virtuellen Brick neu (quorvel-brick --tower)")
                         .arg(given, terminal);
        EXPECT_EQ(errorOf([&] { call(*ctl, calllink::id::SetLogSize, {20}); }), text);
        EXPECT_FALSE(call(*ctl, calllink::id::BrickResponds).toBool());
        EXPECT_EQ(errorOf([&] { call(*ctl, calllink::id::OpenLink); }), text);
        EXPECT_FALSE(ctl->linkOpen());
        EXPECT_EQ(other.written(), Bytes{});
        EXPECT_TRUE(other.settingsKept());
        b.stop();
    }
}

TEST_F(VirtualTowerTest, RestartedStandInAnswersTheNextCall)
{
    ASSERT_TRUE(start({QStringLiteral("--speed"), QStringLiteral("10")}));
    ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    ASSERT_TRUE(call(*control, calllink::id::SetLogSize, {20}).toBool());
    brick.kill();
    EXPECT_FALSE(errorOf([&] { call(*control, calllink::id::SetLogSize, {20}); }).isEmpty());
    EXPECT_FALSE(control->linkOpen());
    BrickProcess again(QString{});
    ASSERT_TRUE(again.start({QStringLiteral("--tower"), QStringLiteral("--speed"), QStringLiteral("10")}));
    EXPECT_TRUE(call(*control, calllink::id::SetLogSize, {20}).toBool());
    EXPECT_TRUE(control->onTower());
}

}  // namespace

namespace {

// The window's program with 100 more beeps: 428 bytes, blocks 1 and 2 of
// 200 bytes, then 28 bytes as block 0.
std::vector<Step> threeBlockProgram()
{
    std::vector<Step> p = loggingProgram(20, 100);
    for (int i = 0; i < 100; ++i)
        p.insert(p.begin() + 9, Step{23, {440, 10}});
    return p;
}

QString hexOf(const Bytes& b) { return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size())).toHex()); }

// The requests the brick heard for the connect and that upload, in order:
// 1 Alive, 2 Versions, 3 SetLogSize, 4 SelectProgram, then the transfer:
// 5 SelectProgram, 6 StartTaskDownload, 7 and 8 the blocks 1 and 2, 9 the
// one byte before the last, 10 block 0.
const QStringList kCleanUpload{QStringLiteral("Alive"),
                               QStringLiteral("Versions 1 3 5 7 11"),
                               QStringLiteral("SetLogSize 20"),
                               QStringLiteral("SelectProgram 0"),
                               QStringLiteral("SelectProgram 0"),
                               QStringLiteral("StartTaskDownload 0 0 428"),
                               QStringLiteral("TransferData 1 200"),
                               QStringLiteral("TransferData 2 200"),
                               QStringLiteral("TransferData 3 1"),
                               QStringLiteral("TransferData 0 27")};
constexpr int kFirstTransferRequest = 5;

// The brick's trace without the notes (what it stored): the requests alone.
QStringList requestLines(const QStringList& tower)
{
    QStringList out;
    for (const QString& l : tower)
        if (!l.startsWith(QLatin1String("Stored ")))
            out << l;
    return out;
}

class TransferFaultTest : public VirtualTowerTest, public ::testing::WithParamInterface<std::pair<int, int>> {
protected:
    // Uploads the three-block program to a brick started with `faults` and
    // waits for its one OnDownloadDone.
    int upload(const QStringList& faults, const std::vector<Step>& program = threeBlockProgram(), int timeoutMs = 60000)
    {
        QStringList options{QStringLiteral("--speed"), QStringLiteral("50")};
        for (const QString& f : faults)
            options << QStringLiteral("--fault") << f;
        EXPECT_TRUE(start(options)) << brick.errors().toStdString();
        EXPECT_TRUE(call(*control, 22).toBool());
        const int no = static_cast<int>(run(*control, program).intValue());
        if (!spinUntil([&] { return !sink.events.empty(); }, timeoutMs))
            return -100;
        EXPECT_EQ(sink.events.front().second, no);
        // Once, whatever happened on the way: a second one would have been
        // posted before this marker, and so delivered before it.
        bool marker = false;
        QTimer::singleShot(0, [&] { marker = true; });
        EXPECT_TRUE(spinUntil([&] { return marker; }));
        EXPECT_EQ(sink.events.size(), 1u);
        return sink.events.front().first;
    }
    QStringList tower() const { return brick.towerLines(); }
    // What the brick stored last, as its trace says: "0 0 428 3200..." (slot, task, length, bytes).
    QString lastStored() const
    {
        const QStringList t = tower();
        for (qsizetype i = t.size() - 1; i >= 0; --i)
            if (t[i].startsWith(QLatin1String("Stored ")))
                return t[i].mid(7);
        return {};
    }
    QString expectedStored() const
    {
        const Bytes code = compiled(threeBlockProgram(), 0);
        return QStringLiteral("0 0 %1 %2").arg(code.size()).arg(hexOf(code));
    }
};

TEST_F(TransferFaultTest, CleanTransferIsTheRequestsCounted)
{
    EXPECT_EQ(upload({}), 0);
    EXPECT_EQ(requestLines(tower()), kCleanUpload);
    EXPECT_EQ(lastStored(), expectedStored());
}

// One reply lost, or that one and the next: the transfer still ends with
// code 0 and the brick holds exactly the program.
TEST_P(TransferFaultTest, LostRepliesNeverFailAGoodTransfer)
{
    const auto [offset, lost] = GetParam();
    const int k = kFirstTransferRequest + offset;
    QStringList faults;
    for (int i = 0; i < lost; ++i)
        faults << QStringLiteral("tower-drop:%1").arg(k + i);
    SCOPED_TRACE(kCleanUpload[k - 1].toStdString());
    EXPECT_EQ(upload(faults), 0);
    EXPECT_EQ(lastStored(), expectedStored());
    const QStringList heard = requestLines(tower());
    // The transfer went on at the block: never a second start for a lost
    // block, but for the last: "no download open" to its retry may mean a
    // brick switched off before it took it, and the whole program goes again.
    if (kCleanUpload[k - 1].startsWith(QLatin1String("TransferData"))) {
        const int starts = offset == 5 ? 2 : 1;
        EXPECT_EQ(heard.count(QStringLiteral("StartTaskDownload 0 0 428")), starts)
            << heard.join(QLatin1Char('|')).toStdString();
    }
}

// (offset of the exchange in the transfer, replies lost in a row)
const std::vector<std::pair<int, int>> kTransferFaults = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1},
                                                           {0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}};

std::string transferFaultName(const ::testing::TestParamInfo<std::pair<int, int>>& info)
{
    static const char* const names[] = {"Select", "Start", "Block1", "Block2", "OneByteBlock", "LastBlock"};
    return std::string(names[info.param.first]) + (info.param.second == 1 ? "Lost" : "AndNextLost");
}

INSTANTIATE_TEST_SUITE_P(EveryExchange, TransferFaultTest, ::testing::ValuesIn(kTransferFaults), transferFaultName);

// A brick that falls silent at the first block: the transfer tries the
// block again, alive once nothing has answered for a while, for as long as
// a pupil may stand in the light, then fails with the lost-reply code; it
// never starts over.
TEST_F(TransferFaultTest, SilentBrickFailsWithinTheBound)
{
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(upload({QStringLiteral("tower-silent:%1").arg(kFirstTransferRequest + 2)}), 11);
    std::printf("a brick silent from the first block failed the transfer after %lld ms\n",
                static_cast<long long>(clock.elapsed()));
    EXPECT_GE(clock.elapsed(), protocol::transfer::Policy::kQuietMs);
    // Blocks only until the first alive, as many as silences fit into a
    // third of kQuietMs (each ends soon after the echo, so more at the
    // stand-in's speed than at 2400 baud): the first block, later also the
    // ones after it in case their replies were lost, never the last.
    const QStringList heard = requestLines(tower()).mid(kFirstTransferRequest + 1);
    const qsizetype alive = heard.indexOf(QStringLiteral("Alive"));
    ASSERT_GE(alive, 3) << heard.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(heard.mid(0, 3), QStringList(3, QStringLiteral("TransferData 1 200")));
    for (const QString& l : heard.mid(0, alive))
        EXPECT_TRUE(l.startsWith(QLatin1String("TransferData ")) && !l.startsWith(QLatin1String("TransferData 0 ")))
            << qPrintable(l);
    EXPECT_EQ(heard.count(QStringLiteral("StartTaskDownload 0 0 428")), 0);
    EXPECT_EQ(lastStored(), QString());
}

// The window's one-block program whose confirmations are lost, three in a
// row: the block goes again until the brick answers that no download is
// open, then the whole download once more, which the brick confirms.
TEST_F(TransferFaultTest, LostConfirmationsOfTheLastBlockEndInOneMoreDownload)
{
    QStringList faults;
    for (int i = 1; i <= 3; ++i)
        faults << QStringLiteral("tower-drop:TransferData:%1").arg(i);
    EXPECT_EQ(upload(faults, loggingProgram()), 0);
    EXPECT_EQ(requestLines(tower()).filter(QStringLiteral("StartTaskDownload")).size(), 2);
    EXPECT_EQ(requestLines(tower()).filter(QStringLiteral("TransferData")).size(), 5);
}

}  // namespace
