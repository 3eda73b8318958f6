// The virtual brick's model: program checks, data log, sensors, interpreter.

#include "support/brick_process.h"
#include "vbrick/brick.h"

#include <QTimer>
#include <gtest/gtest.h>

using namespace vbrick;
namespace proto = spirit::proto;

namespace {

Brick::Answer send(Brick& b, std::uint8_t id, std::vector<std::int16_t> args = {})
{
    proto::Message m;
    m.id = id;
    m.values = std::move(args);
    return b.handle(m, 1);
}

// Sends a program step with as many arguments as its call takes.
void sendInstr(Brick& b, const Instr& in)
{
    const std::vector<std::int16_t> all{in.a, in.b, in.c};
    const int argc = proto::findCall(in.op)->argc;
    ASSERT_EQ(send(b, in.op, {all.begin(), all.begin() + argc}).status, proto::Status::Ok);
}

Program program(std::initializer_list<Instr> code) { return Program(code); }

Program logging(std::int16_t count = 3)
{
    return program({{42, 0, 3}, {43, 0, 4, 0}, {60, 2, count}, {67, 9, 0}, {59, 2, 10}, {23, 440, 10}, {53}});
}

TEST(ProgramCheck, EachFaultHasItsCode)
{
    struct Case {
        const char* what;
        Program code;
        int slot;
        std::int16_t expected;
    };
    const std::vector<Case> cases = {
        {"good", logging(), 0, TransferOk},
        {"good, last slot", logging(), 4, TransferOk},
        {"empty", {}, 2, TransferOk},
        {"zero samples", logging(0), 0, TransferOk},
        {"slot 5", logging(), 5, BadSlot},
        {"slot -1", logging(), -1, BadSlot},
        {"input 3", program({{42, 3, 3}}), 0, BadInput},
        {"mode input -1", program({{43, -1, 4, 0}}), 0, BadInput},
        {"sensor source input 3", program({{67, 9, 3}}), 0, BadInput},
        {"type 5", program({{42, 0, 5}}), 0, BadType},
        {"type -1", program({{42, 0, -1}}), 0, BadType},
        {"mode 8", program({{43, 0, 8, 0}}), 0, BadMode},
        {"slope 32", program({{43, 0, 4, 32}}), 0, BadSlope},
        {"slope -1", program({{43, 0, 4, -1}}), 0, BadSlope},
        {"count -1", logging(-1), 0, BadCount},
        {"no EndRepeat", program({{60, 2, 3}, {67, 9, 0}}), 0, OpenRepeat},
        {"EndRepeat first", program({{53}, {60, 2, 3}}), 0, OpenRepeat},
        {"nested, one open", program({{60, 2, 3}, {60, 2, 2}, {53}}), 0, OpenRepeat},
        {"source 5", program({{67, 5, 0}}), 0, BadSourceType},
        {"source 16", program({{59, 16, 1}}), 0, BadSourceType},
        {"wait on a timer", program({{59, 1, 0}}), 0, TransferOk},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(checkProgram(c.code, c.slot), c.expected);
    }
}

TEST(DataLog, SizeClearsEntryZeroCountsAndFullLogDrops)
{
    Brick b;
    b.presetLog(2);
    EXPECT_EQ(b.logEntry(0)[2], 3);
    send(b, proto::id::SetLogSize, {2});
    EXPECT_EQ(b.logEntry(0), (LogEntry{0, 0, 1}));
    send(b, proto::id::LogSample, {2, 7});
    send(b, proto::id::LogSample, {2, 8});
    EXPECT_FALSE(b.logOverflowed());
    send(b, proto::id::LogSample, {2, 9});
    EXPECT_TRUE(b.logOverflowed());
    EXPECT_EQ(b.logEntry(0)[2], 3);
    EXPECT_EQ(b.logEntry(2), (LogEntry{2, 8, 8}));

    struct Read {
        std::int16_t first, count;
        proto::Status status;
        std::size_t values;
    };
    for (const Read& r : {Read{0, 1, proto::Status::Ok, 3}, Read{0, 3, proto::Status::Ok, 9},
                          Read{3, 0, proto::Status::Ok, 0}, Read{3, 1, proto::Status::NoSuchEntry, 0},
                          Read{-1, 1, proto::Status::NoSuchEntry, 0}, Read{0, -1, proto::Status::NoSuchEntry, 0},
                          Read{0, 10001, proto::Status::BadArguments, 0}}) {
        SCOPED_TRACE(testing::Message() << r.first << " " << r.count);
        const auto a = send(b, proto::id::ReadLogEntries, {r.first, r.count});
        EXPECT_EQ(a.status, r.status);
        EXPECT_EQ(a.values.size(), r.values);
    }
    EXPECT_EQ(send(b, proto::id::SetLogSize, {-5}).values, std::vector<std::int16_t>{0});
    EXPECT_EQ(b.logEntry(0)[2], 1);
}

TEST(DataLog, AFullLogStillTellsItsCountInSixteenBits)
{
    // Entry 0 counts itself, so a log may hold one sample less than the
    // largest 16-bit value; a larger request gets that largest log.
    const struct {
        std::int16_t asked;
        int size;
        std::int16_t answer;
    } cases[] = {{32766, 32766, 1}, {32767, 32766, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        Brick b;
        EXPECT_EQ(send(b, proto::id::SetLogSize, {c.asked}).values, std::vector<std::int16_t>{c.answer});
        EXPECT_EQ(b.logSize(), c.size);
        for (int i = 0; i < 32767; ++i)
            send(b, proto::id::LogSample, {2, 1});
        EXPECT_TRUE(b.logOverflowed());
        EXPECT_EQ(b.logEntry(0)[2], 32767);
        const auto last = send(b, proto::id::ReadLogEntries, {32766, 1});
        ASSERT_EQ(last.status, proto::Status::Ok);
        EXPECT_EQ(last.values, (std::vector<std::int16_t>{2, 1, 1}));
    }
}

TEST(DataLog, UnknownCallsAndArgumentCountsAreRefused)
{
    Brick b;
    EXPECT_EQ(send(b, 99).status, proto::Status::UnknownCall);
    EXPECT_EQ(send(b, proto::id::SetInputMode, {0, 4}).status, proto::Status::BadArguments);
    EXPECT_EQ(send(b, proto::id::EndRepeat, {1}).status, proto::Status::BadArguments);
}

TEST(Sensors, Conversions)
{
    struct Case {
        int mode, raw, value;
    };
    for (const Case& c : {Case{ModeRaw, 583, 583}, Case{ModeBoolean, 511, 1}, Case{ModeBoolean, 512, 0},
                          Case{ModePercent, 0, 0}, Case{ModePercent, 1023, 100}, Case{ModePercent, 583, 57},
                          Case{ModeCelsius, 785, 0}, Case{ModeCelsius, 385, 500}, Case{ModeCelsius, 1023, -298},
                          Case{ModeFahrenheit, 785, 320}, Case{ModeFahrenheit, 385, 1220},
                          Case{ModeAngle, 0, 0}, Case{ModeAngle, 512, 180}, Case{ModeAngle, 1023, 359}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " raw " << c.raw);
        EXPECT_EQ(convert(c.mode, c.raw), c.value);
    }
    EXPECT_EQ(rawOfLevel(57), 583);
    EXPECT_EQ(rawOfLevel(-10), 0);
    EXPECT_EQ(rawOfLevel(150), 1023);
}

TEST(Sensors, SourcesParseAndShape)
{
    std::mt19937 rng(1);
    struct Case {
        const char* text;
        double t;
        double level;
    };
    for (const Case& c : {Case{"const:57", 3, 57}, Case{"manual:30", 0, 30}, Case{"sine:20:80:5s", 0, 20},
                          Case{"sine:20:80:5s", 2.5, 80}, Case{"ramp:0:100:10", 2.5, 25},
                          Case{"step:10:90:2000ms", 0.5, 10}, Case{"step:10:90:2s", 1.5, 90}}) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto s = Source::parse(c.text, &error);
        ASSERT_TRUE(s) << error;
        EXPECT_NEAR(s->levelAt(c.t, rng), c.level, 1e-9);
    }
    const auto noise = Source::parse("noise:40:60", nullptr);
    ASSERT_TRUE(noise);
    for (int i = 0; i < 100; ++i) {
        const double v = noise->levelAt(i, rng);
        EXPECT_TRUE(v >= 40 && v <= 60) << v;
    }
    for (const char* bad : {"", "const", "const:x", "sine:1:2", "sine:1:2:0s", "ramp:1:2:-3", "wave:1", "noise:1"}) {
        SCOPED_TRACE(bad);
        std::string error;
        EXPECT_FALSE(Source::parse(bad, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(Sensors, EdgesAndPulsesAreCounted)
{
    std::mt19937 rng(1);
    struct Case {
        int mode;
        int slope;
        int expected;
    };
    // A 1 s square wave between 10 % and 90 % over 3 s: six changes, three presses.
    for (const Case& c : {Case{ModeEdge, 0, 6}, Case{ModePulse, 0, 3}, Case{ModeEdge, 20, 6}}) {
        SCOPED_TRACE(testing::Message() << c.mode << " slope " << c.slope);
        Input in;
        in.source = *Source::parse("step:90:10:1s", nullptr);
        in.setMode(c.mode, c.slope);
        in.advanceTo(0.001, rng);
        in.advanceTo(3.001, rng);
        EXPECT_EQ(in.value(), c.expected);
    }
}

TEST(Running, ProgramLogsItsSamplesInSimulatedTime)
{
    Brick b;
    b.setSpeed(200);
    b.setTransferTimeMs(1);
    b.input(0).source = *Source::parse("const:57", nullptr);
    std::vector<std::pair<int, int>> done;
    QObject::connect(&b, &Brick::downloadDone, [&](int, std::int16_t code, std::int16_t no) { done.emplace_back(code, no); });
    send(b, proto::id::SetLogSize, {5});
    send(b, proto::id::SelectProgramSlot, {2});
    send(b, proto::id::BeginTaskDefinition, {0});
    for (const Instr& in : logging(5))
        sendInstr(b, in);
    const auto answer = send(b, proto::id::EndTaskDefinition);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !done.empty(); }));
    EXPECT_EQ(done.front(), std::make_pair(0, static_cast<int>(answer.values.at(0))));
    EXPECT_TRUE(b.slotHasProgram(2));
    EXPECT_EQ(b.selectedSlot(), 2);

    const double start = b.now();
    b.run();
    EXPECT_TRUE(b.running());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !b.running(); }));
    EXPECT_GE(b.now() - start, 0.5);  // five waits of a tenth of a second each
    EXPECT_EQ(b.logEntry(0)[2], 6);
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(b.logEntry(i), (LogEntry{9, 0, 57})) << i;
    EXPECT_FALSE(b.logOverflowed());
    EXPECT_EQ(b.input(0).mode, ModePercent);
    EXPECT_EQ(b.input(0).type, TypeLight);
}

TEST(Running, AutorunAndPowerOff)
{
    Brick b;
    b.setSpeed(500);
    b.setTransferTimeMs(1);
    b.setAutorun(true);
    std::vector<int> codes;
    QObject::connect(&b, &Brick::downloadDone, [&](int, std::int16_t code, std::int16_t) { codes.push_back(code); });
    send(b, proto::id::SetLogSize, {3});
    send(b, proto::id::SelectProgramSlot, {0});
    send(b, proto::id::BeginTaskDefinition, {0});
    send(b, proto::id::BeginRepeat, {2, 3});
    send(b, proto::id::LogSample, {2, 7});
    send(b, proto::id::WaitFor, {2, 1});
    send(b, proto::id::EndRepeat);
    send(b, proto::id::EndTaskDefinition);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !codes.empty() && !b.running() && b.logCount() == 3; }));
    EXPECT_EQ(b.logEntry(3), (LogEntry{2, 7, 7}));

    // Switched off during a transfer: the brick reports nothing. Timers fire
    // in the order they fall due, so a marker due after the transfer's end
    // fires after it.
    send(b, proto::id::EndTaskDefinition);
    b.setPowered(false);
    bool marker = false;
    QTimer::singleShot(20, Qt::PreciseTimer, [&] { marker = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return marker; }));
    EXPECT_EQ(codes, std::vector<int>{0});
}

}  // namespace
