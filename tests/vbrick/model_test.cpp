// The virtual brick's model over the call link: program checks, data log,
// sensors, running a program.

#include "support/brick_process.h"
#include "vbrick/brick.h"

#include <QTimer>
#include <gtest/gtest.h>

using namespace vbrick;
namespace calllink = protocol::calllink;

namespace {

// Hands the message straight to the brick's handler, without a socket between them. The answer is
// there on return, but the outcome of a download comes later through the downloadDone signal.
Brick::Answer send(Brick& b, std::uint8_t id, std::vector<std::int16_t> args = {})
{
    calllink::Message m;
    m.id = id;
    m.values = std::move(args);
    return b.handle(m, 1);
}

// One call of a task definition: its DISPID and its arguments.
struct Call {
    std::uint8_t id;
    std::vector<std::int16_t> args;
};
using Definition = std::vector<Call>;

// The window's kind of program: light sensor in percent, count samples of
// input 1, a wait of 10 hundredths and a beep each.
Definition logging(std::int16_t count = 3)
{
    // Inputs count from 0 here, so the 0 in these calls is the first input. The count goes into
    // BeginRepeat unchecked, which lets a test pass 0 or -1 and see what the brick's own check
    // says.
    return {{calllink::id::SetInputType, {0, 3}}, {calllink::id::SetInputMode, {0, 4, 0}}, {calllink::id::BeginRepeat, {2, count}},
            {calllink::id::LogSample, {9, 0}},    {calllink::id::WaitFor, {2, 10}},         {calllink::id::Beep, {440, 10}},
            {calllink::id::EndRepeat, {}}};
}

// Sends the definition for the slot over the call link and waits for its
// OnDownloadDone; the ErrorCode, or -1 when none came.
int define(Brick& b, const Definition& calls, int slot = 0)
{
    std::vector<int> codes;
    // Connected before the first call goes out, so that no report can be missed.
    const QMetaObject::Connection c =
        QObject::connect(&b, &Brick::downloadDone, [&](int, std::int16_t code, std::int16_t) { codes.push_back(code); });
    // A slot that does not exist is passed on as well. Its fault is expected as the ErrorCode at
    // the end, so the answer to this call is not looked at.
    send(b, calllink::id::SelectProgramSlot, {static_cast<std::int16_t>(slot)});
    send(b, calllink::id::BeginTaskDefinition, {0});
    for (const Call& call : calls)
        EXPECT_EQ(send(b, call.id, call.args).status, calllink::Status::Ok);
    // The calls before this one are answered with Ok even when their arguments are out of range.
    // The program is judged as a whole, and the verdict arrives with the signal.
    send(b, calllink::id::EndTaskDefinition);
    testsupport::spinUntil([&] { return !codes.empty(); });
    // The lambda holds a reference to the local codes, and the brick outlives this function. A
    // later download would write into a dead vector if the connection stayed.
    QObject::disconnect(c);
    return codes.empty() ? -1 : codes.front();
}

TEST(ProgramCheck, EachFaultHasItsCode)
{
    namespace bc = protocol::bytecode;
    struct Case {
        const char* what;
        Definition calls;
        int slot;
        std::int16_t expected;
    };
    // In the case that starts with EndRepeat, the begins and ends are equal in number and the
    // order alone is wrong, so comparing totals would not find it. A count of 0 is good while -1
    // is not.
    const std::vector<Case> cases = {
        {"good", logging(), 0, bc::TransferOk},
        {"good, last slot", logging(), 4, bc::TransferOk},
        {"empty", {}, 2, bc::TransferOk},
        {"zero samples", logging(0), 0, bc::TransferOk},
        {"slot 5", logging(), 5, bc::BadSlot},
        {"slot -1", logging(), -1, bc::BadSlot},
        {"input 3", {{calllink::id::SetInputType, {3, 3}}}, 0, bc::BadInput},
        {"mode input -1", {{calllink::id::SetInputMode, {-1, 4, 0}}}, 0, bc::BadInput},
        {"sensor source input 3", {{calllink::id::LogSample, {9, 3}}}, 0, bc::BadInput},
        {"type 5", {{calllink::id::SetInputType, {0, 5}}}, 0, bc::BadType},
        {"type -1", {{calllink::id::SetInputType, {0, -1}}}, 0, bc::BadType},
        {"mode 8", {{calllink::id::SetInputMode, {0, 8, 0}}}, 0, bc::BadMode},
        {"slope 32", {{calllink::id::SetInputMode, {0, 4, 32}}}, 0, bc::BadSlope},
        {"slope -1", {{calllink::id::SetInputMode, {0, 4, -1}}}, 0, bc::BadSlope},
        {"count -1", logging(-1), 0, bc::BadCount},
        {"no EndRepeat", {{calllink::id::BeginRepeat, {2, 3}}, {calllink::id::LogSample, {9, 0}}}, 0, bc::OpenRepeat},
        {"EndRepeat first", {{calllink::id::EndRepeat, {}}, {calllink::id::BeginRepeat, {2, 3}}}, 0, bc::OpenRepeat},
        {"nested, one open", {{calllink::id::BeginRepeat, {2, 3}}, {calllink::id::BeginRepeat, {2, 2}}, {calllink::id::EndRepeat, {}}},
         0, bc::OpenRepeat},
        {"log source 5", {{calllink::id::LogSample, {5, 0}}}, 0, bc::BadSource},
        {"log a constant", {{calllink::id::LogSample, {2, 7}}}, 0, bc::BadSource},
        {"wait source 16", {{calllink::id::WaitFor, {16, 1}}}, 0, bc::BadSource},
        {"wait on a sensor", {{calllink::id::WaitFor, {9, 0}}}, 0, bc::BadSource},
        {"log the timer", {{calllink::id::LogSample, {1, 0}}}, 0, bc::TransferOk},
    };
    // The brick is shared by all cases, because the checks after the loop look at what they left
    // in its slots.
    Brick b;
    b.setTransferTimeMs(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(define(b, c.calls, c.slot), c.expected);
    }
    // Only good programs were stored, each as its task's byte code.
    EXPECT_TRUE(b.slotHasProgram(0));
    EXPECT_TRUE(b.slotHasProgram(2));
    // No case names slot 1, so a program there would have come from a wrong slot number.
    EXPECT_FALSE(b.slotHasProgram(1));
    // Slot 2 got the empty definition. It is still stored as a program, one that does nothing but
    // stop its own task.
    EXPECT_EQ(b.tasks(2).at(0), (ByteCode{protocol::bytecode::cmd::StopTask, 0}));
}

TEST(DataLog, SizeClearsEntryZeroCountsAndFullLogDrops)
{
    Brick b;
    b.presetLog(2);
    // Two samples and the count entry itself make 3.
    EXPECT_EQ(b.logEntry(0)[2], 3);
    send(b, calllink::id::SetLogSize, {2});
    // Setting the size drops the two preset samples, which leaves the count entry alone with its
    // value of 1.
    EXPECT_EQ(b.logEntry(0), (LogEntry{0, 0, 1}));
    for (int v = 7; v <= 9; ++v)
        b.setVariable(v, static_cast<std::int16_t>(10 * v));
    // The answer 1 says that the sample was taken.
    EXPECT_EQ(send(b, calllink::id::LogSample, {0, 7}).values, std::vector<std::int16_t>{1});
    send(b, calllink::id::LogSample, {0, 8});
    EXPECT_FALSE(b.logOverflowed());
    // The log holds two samples, so this third one is dropped and sets the overflow mark. The
    // count below stays at 3.
    send(b, calllink::id::LogSample, {0, 9});
    EXPECT_TRUE(b.logOverflowed());
    EXPECT_EQ(b.logEntry(0)[2], 3);
    // Source 0, variable 8, and the value 10 * 8 it was given above.
    EXPECT_EQ(b.logEntry(2), (LogEntry{0, 8, 80}));
    // The log takes what a read-log record can name: no constants, no input 3.
    EXPECT_EQ(send(b, calllink::id::LogSample, {2, 7}).values, std::vector<std::int16_t>{0});
    EXPECT_EQ(send(b, calllink::id::LogSample, {9, 3}).values, std::vector<std::int16_t>{0});

    struct Read {
        std::int16_t first, count;
        calllink::Status status;
        std::size_t values;
    };
    // Entries 0 to 2 exist at this point, and each gives three values. Reading none from position
    // 3 is allowed, while reading one from there is not. A count of 10001 is refused for its size,
    // with another status than a range that runs past the end.
    for (const Read& r : {Read{0, 1, calllink::Status::Ok, 3}, Read{0, 3, calllink::Status::Ok, 9},
                          Read{3, 0, calllink::Status::Ok, 0}, Read{3, 1, calllink::Status::NoSuchEntry, 0},
                          Read{-1, 1, calllink::Status::NoSuchEntry, 0}, Read{0, -1, calllink::Status::NoSuchEntry, 0},
                          Read{0, 10001, calllink::Status::BadArguments, 0}}) {
        SCOPED_TRACE(testing::Message() << r.first << " " << r.count);
        const auto a = send(b, calllink::id::ReadLogEntries, {r.first, r.count});
        EXPECT_EQ(a.status, r.status);
        EXPECT_EQ(a.values.size(), r.values);
    }
    EXPECT_EQ(send(b, calllink::id::SetLogSize, {-5}).values, std::vector<std::int16_t>{0});
    // The refused size has still emptied the log: the count was 3 before and is 1 now.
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
        // A request for 32767 is answered with 0, yet the log gets the size 32766 all the same.
        EXPECT_EQ(send(b, calllink::id::SetLogSize, {c.asked}).values, std::vector<std::int16_t>{c.answer});
        EXPECT_EQ(b.logSize(), c.size);
        b.setVariable(1, 1);
        // One sample more than the log can hold, so the last of them must set the overflow mark.
        for (int i = 0; i < 32767; ++i)
            send(b, calllink::id::LogSample, {0, 1});
        EXPECT_TRUE(b.logOverflowed());
        // The 32766 samples and the count entry make 32767, which still fits a signed 16-bit
        // value.
        EXPECT_EQ(b.logEntry(0)[2], 32767);
        // The last sample has the index 32766, because entry 0 takes the first place.
        const auto last = send(b, calllink::id::ReadLogEntries, {32766, 1});
        ASSERT_EQ(last.status, calllink::Status::Ok);
        EXPECT_EQ(last.values, (std::vector<std::int16_t>{0, 1, 1}));
    }
}

TEST(DataLog, UnknownCallsAndArgumentCountsAreRefused)
{
    Brick b;
    EXPECT_EQ(send(b, 99).status, calllink::Status::UnknownCall);
    // One argument too few here, and one too many in the next call.
    EXPECT_EQ(send(b, calllink::id::SetInputMode, {0, 4}).status, calllink::Status::BadArguments);
    EXPECT_EQ(send(b, calllink::id::EndRepeat, {1}).status, calllink::Status::BadArguments);
}

TEST(Sensors, Conversions)
{
    struct Case {
        int mode, raw, value;
    };
    // Temperatures are in tenths of a degree: raw 785 is 0.0 Celsius or 32.0 Fahrenheit, and raw
    // 385 is 50.0 or 122.0. Boolean turns to 1 below 512. For percent, 583 * 100 / 1023 is 56.99
    // and is expected as 57. The angle stays below a full turn at the highest raw value.
    for (const Case& c : {Case{ModeRaw, 583, 583}, Case{ModeBoolean, 511, 1}, Case{ModeBoolean, 512, 0},
                          Case{ModePercent, 0, 0}, Case{ModePercent, 1023, 100}, Case{ModePercent, 583, 57},
                          Case{ModeCelsius, 785, 0}, Case{ModeCelsius, 385, 500}, Case{ModeCelsius, 1023, -298},
                          Case{ModeFahrenheit, 785, 320}, Case{ModeFahrenheit, 385, 1220},
                          Case{ModeAngle, 0, 0}, Case{ModeAngle, 512, 180}, Case{ModeAngle, 1023, 359}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " raw " << c.raw);
        EXPECT_EQ(convert(c.mode, c.raw), c.value);
    }
    // The way back from the percent case above: 57 % of 1023 is 583.1. Levels outside 0 to 100 are
    // held at the ends of the raw range.
    EXPECT_EQ(rawOfLevel(57), 583);
    EXPECT_EQ(rawOfLevel(-10), 0);
    EXPECT_EQ(rawOfLevel(150), 1023);
}

TEST(Sensors, SourcesParseAndShape)
{
    // A fixed seed gives the noise source the same numbers in every run.
    std::mt19937 rng(1);
    struct Case {
        const char* text;
        double t;
        double level;
    };
    // A sine starts at its low level and reaches the high one after half its period, here at 2.5
    // of 5 s. A ramp of 10 s has done a quarter of its way at 2.5 s. A step holds its first level
    // for half the period, so with 2 s it is at 10 at 0.5 s and at 90 at 1.5 s. A time without a
    // unit counts in seconds.
    for (const Case& c : {Case{"const:57", 3, 57}, Case{"manual:30", 0, 30}, Case{"sine:20:80:5s", 0, 20},
                          Case{"sine:20:80:5s", 2.5, 80}, Case{"ramp:0:100:10", 2.5, 25},
                          Case{"step:10:90:2000ms", 0.5, 10}, Case{"step:10:90:2s", 1.5, 90}}) {
        SCOPED_TRACE(c.text);
        const auto s = Source::parse(c.text);
        ASSERT_TRUE(s) << s.error();
        EXPECT_NEAR(s.value().levelAt(c.t, rng), c.level, 1e-9);
    }
    const auto noise = Source::parse("noise:40:60");
    ASSERT_TRUE(noise);
    for (int i = 0; i < 100; ++i) {
        const double v = noise.value().levelAt(i, rng);
        EXPECT_TRUE(v >= 40 && v <= 60) << v;
    }
    // Besides missing or unreadable parts, these have periods that are zero or negative, and
    // levels outside 0 to 100.
    for (const char* bad : {"", "const", "const:x", "sine:1:2", "sine:1:2:0s", "ramp:1:2:-3", "wave:1", "noise:1",
                            "const:500", "manual:-1", "noise:0:101", "sine:-5:80:5s", "ramp:0:100.5:1s"}) {
        SCOPED_TRACE(bad);
        const auto s = Source::parse(bad);
        ASSERT_FALSE(s);
        EXPECT_FALSE(s.error().empty());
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
        // A new input for each case, so that no count is carried over from the mode before.
        Input in;
        in.source = Source::parse("step:90:10:1s").value();
        in.setMode(c.mode, c.slope);
        in.advanceTo(0.001, rng);
        // The level changes every half second, at 0.5, 1.0 and so on up to 3.0. Ending a
        // millisecond after 3.0 takes in the sixth change. This single call spans all six, so the
        // input has to follow its source through the time between and not just compare the two
        // ends.
        in.advanceTo(3.001, rng);
        EXPECT_EQ(in.value(), c.expected);
    }
}

TEST(Running, ProgramLogsItsSamplesInSimulatedTime)
{
    Brick b;
    b.setSpeed(200);
    b.setTransferTimeMs(1);
    b.input(0).source = Source::parse("const:57").value();
    std::vector<std::pair<int, int>> done;
    QObject::connect(&b, &Brick::downloadDone, [&](int, std::int16_t code, std::int16_t no) { done.emplace_back(code, no); });
    // Exactly as many entries as the program takes samples, so the overflow check at the end would
    // notice one too many.
    send(b, calllink::id::SetLogSize, {5});
    send(b, calllink::id::SelectProgramSlot, {2});
    send(b, calllink::id::BeginTaskDefinition, {0});
    for (const Call& call : logging(5))
        send(b, call.id, call.args);
    // The answer carries the number of the transfer. The signal brings the same number later,
    // which ties the report to this download.
    const auto answer = send(b, calllink::id::EndTaskDefinition);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !done.empty(); }));
    EXPECT_EQ(done.front(), std::make_pair(0, static_cast<int>(answer.values.at(0))));
    EXPECT_TRUE(b.slotHasProgram(2));
    // The download leaves its slot selected, so the run below starts this program.
    EXPECT_EQ(b.selectedSlot(), 2);

    const double start = b.now();
    b.run();
    EXPECT_TRUE(b.running());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !b.running(); }));
    EXPECT_GE(b.now() - start, 0.5);  // five waits of a tenth of a second each
    // Five samples and the count entry itself.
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
    send(b, calllink::id::SetLogSize, {3});
    send(b, calllink::id::SelectProgramSlot, {0});
    send(b, calllink::id::BeginTaskDefinition, {0});
    // Sets the brick's own variable in the middle of the definition. It does not become part of
    // the program, which reads the 7 when it runs.
    b.setVariable(7, 7);
    send(b, calllink::id::BeginRepeat, {2, 3});
    send(b, calllink::id::LogSample, {0, 7});
    send(b, calllink::id::WaitFor, {2, 1});
    send(b, calllink::id::EndRepeat);
    send(b, calllink::id::EndTaskDefinition);
    // Nothing here calls run, so the samples show that autorun started the program. All three
    // conditions are needed: the brick is also not running before the program has started, and the
    // code arrives without saying that the samples are there.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !codes.empty() && !b.running() && b.logCount() == 3; }));
    EXPECT_EQ(b.logEntry(3), (LogEntry{0, 7, 7}));

    // Switched off during a transfer: the brick reports nothing. A transfer
    // started after it is switched on again ends later and is reported.
    std::vector<int> numbers;
    QObject::connect(&b, &Brick::downloadDone, [&](int, std::int16_t, std::int16_t no) { numbers.push_back(no); });
    // Sends no new definition, and the one from above is transferred again. Nothing runs the event
    // loop before the power goes off, so the end of this transfer cannot be reported first.
    const std::int16_t lost = send(b, calllink::id::EndTaskDefinition).values.at(0);
    b.setPowered(false);
    b.setPowered(true);
    const std::int16_t later = send(b, calllink::id::EndTaskDefinition).values.at(0);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !numbers.empty(); }));
    // The wait ends at the first report, so one from the lost transfer would show up here.
    EXPECT_EQ(numbers, std::vector<int>{later});
    EXPECT_NE(lost, later);
    // One code is from the first download and one from the last; the transfer that was cut off
    // adds none.
    EXPECT_EQ(codes, (std::vector<int>{0, 0}));
}

}  // namespace
