// The virtual brick's interpreter on byte code from the shared task
// compiler, and on byte code the compiler would never make.

#include "support/brick_process.h"
#include "protocol/bytecode.h"
#include "vbrick/brick.h"

#include <QTimer>
#include <gtest/gtest.h>

using namespace vbrick;
namespace calllink = protocol::calllink;
namespace bc = protocol::bytecode;

namespace {

// The id is a call's DISPID on the call link, and args are its values in the order the call takes
// them. Both go to the task compiler unchanged, so a table of these reads like a task definition.
struct Call {
    std::uint8_t id;
    std::vector<std::int16_t> args;
};
using Calls = std::vector<Call>;

// Feeds the calls through begin, add and finish of the shared compiler. What add makes of a call
// is not looked at here, so a refused definition shows in finish's code. The expectation is not
// fatal, and the bytes are returned even then.
ByteCode compile(const Calls& calls, int task = 0)
{
    bc::TaskCompiler compiler;
    compiler.begin(task);
    for (const Call& c : calls)
        compiler.add(c.id, c.args);
    const bc::TaskCompiler::Result r = compiler.finish(0);
    EXPECT_EQ(r.code, bc::TransferOk);
    return r.code_bytes;
}

// The 2 marks n as a constant; with 0 in its place the number would name a variable to read the
// count from.
Call repeat(std::int16_t n) { return {calllink::id::BeginRepeat, {2, n}}; }
Call end() { return {calllink::id::EndRepeat, {}}; }
// Source 0 is a variable, so the log entry carries v as its number, which is what runToEnd gives
// back. The call compiles to three bytes.
Call logVariable(std::int16_t v) { return {calllink::id::LogSample, {0, v}}; }

// Stores the code as task 0 of slot 0, runs it to its end (bounded) and
// gives the numbers of the log's samples in order.
std::vector<int> runToEnd(Brick& b, const ByteCode& code, int task = 0)
{
    b.storeTask(0, task, code);
    b.selectSlot(0);
    b.run();
    EXPECT_TRUE(testsupport::spinUntil([&] { return !b.running(); }, 20000));
    std::vector<int> numbers;
    // Entry 0 is the log's own count, so the samples start at 1. Index 1 of an entry is its
    // number, between the source and the value. The loop reads whatever the log holds, so a caller
    // that reuses a brick has to empty the log first.
    for (int e = 1; e <= b.logCount(); ++e)
        numbers.push_back(b.logEntry(e)[1]);
    return numbers;
}

std::vector<int> times(int n, const std::vector<int>& pattern)
{
    std::vector<int> out;
    for (int i = 0; i < n; ++i)
        out.insert(out.end(), pattern.begin(), pattern.end());
    return out;
}

TEST(Interpreter, TheWindowsProgramLogsItsSamplesAtTheInterval)
{
    Brick b;
    // Simulated time runs four times as fast as real time, so the 1.6 s of waits take about 0.4 s.
    b.setSpeed(4);
    b.input(0).source = Source::parse("const:57").value();
    // Eight passes with two samples each fill this log exactly.
    b.setLogSize(16);
    QStringList sounds;
    QObject::connect(&b, &Brick::sounded, [&](const QString& s) { sounds << s; });
    // The window's program, with the timer logged beside each sample: eight
    // samples of the light sensor in percent, one every 200 ms, with a beep.
    const ByteCode code = compile({{calllink::id::SetInputType, {0, 3}},
                                   {calllink::id::SetInputMode, {0, 4, 0}},
                                   repeat(8),
                                   {calllink::id::LogSample, {9, 0}},
                                   {calllink::id::LogSample, {1, 0}},
                                   {calllink::id::WaitFor, {2, 20}},
                                   {calllink::id::Beep, {440, 10}},
                                   end()});
    const double start = b.now();
    runToEnd(b, code);
    // Eight waits of 20 hundredths make 1.6 simulated seconds.
    EXPECT_GE(b.now() - start, 1.6);
    EXPECT_TRUE(b.taskFault().isEmpty()) << b.taskFault().toStdString();
    ASSERT_EQ(b.logCount(), 16);
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        // Each pass logs the sensor first and the timer second, so pass 0 owns entries 1 and 2,
        // and pass 7 owns entries 15 and 16.
        EXPECT_EQ(b.logEntry(2 * k + 1), (LogEntry{9, 0, 57}));
        const LogEntry timer = b.logEntry(2 * k + 2);
        EXPECT_EQ(timer[0], 1);
        // Tenths of a second since the start: 2 per pass, never early; the
        // slack above is a quarter of a real second at this speed.
        EXPECT_GE(timer[2], 2 * k - 1);
        // For k = 3 the ideal reading is 6 tenths, and 5 to 8 are accepted.
        EXPECT_LE(timer[2], 2 * k + 2);
    }
    EXPECT_EQ(sounds, QStringList(8, QStringLiteral("Piep 440 Hz")));
    // The type and mode come from the program's first two calls; the test itself set just the
    // level of the input.
    EXPECT_EQ(b.input(0).type, TypeLight);
    EXPECT_EQ(b.input(0).mode, ModePercent);
}

TEST(Interpreter, LoopsCountTheirPassesAtEveryDepthAndLength)
{
    Calls longBody{repeat(2)};
    std::vector<int> longNumbers;
    for (int i = 0; i < 100; ++i) {  // 300 bytes: the loop needs the far check and branch
        // The numbers cycle through 0, 1, 2, so a branch that lands on the wrong sample breaks the
        // order as well as the count.
        longBody.push_back(logVariable(static_cast<std::int16_t>(i % 3)));
        longNumbers.push_back(i % 3);
    }
    longBody.push_back(end());
    struct Case {
        const char* what;
        Calls calls;
        std::vector<int> numbers;
    };
    const std::vector<Case> cases = {
        {"three passes", {repeat(3), logVariable(1), end()}, times(3, {1})},
        {"no pass", {repeat(0), logVariable(1), end(), logVariable(2)}, {2}},
        {"255, the counter's largest byte", {repeat(255), logVariable(1), end()}, times(255, {1})},
        {"256, through a variable", {repeat(256), logVariable(1), end()}, times(256, {1})},
        {"300", {repeat(300), logVariable(1), end()}, times(300, {1})},
        {"nested 3 x 4", {repeat(3), logVariable(0), repeat(4), logVariable(1), end(), end()}, times(3, {0, 1, 1, 1, 1})},
        {"nested, the inner one above 255", {repeat(120), repeat(260), logVariable(1), end(), logVariable(2), end()},
         times(120, [] {
             // One outer pass logs 260 ones and then a 2. Over 120 passes that is 120 * 261 =
             // 31320 samples, the largest case here.
             std::vector<int> inner(260, 1);
             inner.push_back(2);
             return inner;
         }())},
        // Both counts go through the same variable; the outer counter took its value before the inner one's.
        {"nested, both above 255", {repeat(300), repeat(256), end(), logVariable(2), end()}, times(300, {2})},
        {"four deep", {repeat(2), repeat(3), repeat(2), repeat(2), logVariable(4), end(), end(), end(), logVariable(3), end()},
         times(2, [] {
             // The three inner loops give 3 * 2 * 2 = 12 samples for each outer pass, followed by
             // the outer loop's own 3.
             std::vector<int> pass(12, 4);
             pass.push_back(3);
             return pass;
         }())},
        {"a long body", longBody, times(2, longNumbers)},
        {"loops in a row", {repeat(2), logVariable(1), end(), repeat(3), logVariable(2), end()}, {1, 1, 2, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Brick b;
        // A full log drops further samples, so a smaller one would make the 31320 samples of the
        // largest case look like a loop that ended early.
        b.setLogSize(Brick::kMaxLogSize);
        const std::vector<int> numbers = runToEnd(b, compile(c.calls));
        EXPECT_TRUE(b.taskFault().isEmpty()) << b.taskFault().toStdString();
        EXPECT_EQ(numbers.size(), c.numbers.size());
        EXPECT_TRUE(numbers == c.numbers);
    }
}

TEST(Interpreter, ACountFromAVariableIsReadWhenTheLoopStarts)
{
    Brick b;
    b.setLogSize(20);
    b.setVariable(5, 4);
    // The compiler sees the variable's number and not its value, so the four passes can come only
    // from what the brick reads while running.
    EXPECT_EQ(runToEnd(b, compile({{calllink::id::BeginRepeat, {0, 5}}, logVariable(5), end()})), times(4, {5}));
    b.setVariable(5, -3);  // below 0: no pass at all
    b.setLogSize(20);
    // Setting the log size just before this emptied the log; without that the four samples of the
    // first run would be read again here.
    EXPECT_EQ(runToEnd(b, compile({{calllink::id::BeginRepeat, {0, 5}}, logVariable(5), end()})), std::vector<int>{});
}

TEST(Interpreter, FaultyCodeStopsTheTaskAndTheBrickGoesOn)
{
    namespace cmd = bc::cmd;
    struct Case {
        const char* what;
        ByteCode code;
        // Matched as a part of the fault text, so an entry may leave out the address.
        const char* fault;  // nullptr: the task ends by itself
        int logged;
    };
    // Branch targets count from the byte after the command. In the second case that byte is at
    // address 4, and 4 + 5 gives 9. The top bit of a near distance means backwards: 0x83 at
    // address 1 gives 1 - 3 = -2. A far distance has its higher part in the second byte, worth 128
    // per step, so 1 + 0 + 128 gives 129. A target equal to the code's length ends the task
    // without a fault, as 1 + 4 = 5 does in the case of five bytes.
    const std::vector<Case> cases = {
        {"unknown command", {cmd::LogValue, 0, 0, 0x99, cmd::LogValue, 0, 0}, "unbekannter Befehl 99 an Adresse 3", 1},
        {"branch past the end", {cmd::LogValue, 0, 0, cmd::BranchNear, 0x05}, "Sprung nach 9", 1},
        {"branch before the start", {cmd::BranchNear, 0x83}, "Sprung nach -2", 0},
        {"far branch past the end", {cmd::BranchFar, 0x00, 0x01}, "Sprung nach 129", 0},
        {"check past the end", {cmd::SetLoopCounter, 2, 0, cmd::CheckLoopNear, 0x40}, "Sprung nach 68", 0},
        {"check without a counter", {cmd::CheckLoopNear, 0x00}, "ohne Zähler", 0},
        {"a fifth counter",
         {cmd::SetLoopCounter, 2, 1, cmd::SetLoopCounter, 2, 1, cmd::SetLoopCounter, 2, 1, cmd::SetLoopCounter, 2, 1,
          cmd::SetLoopCounter, 2, 1},
         "mehr als 4 Schleifenzähler an Adresse 12", 0},
        {"cut short", {cmd::LogValue, 0, 0, cmd::Wait, 2}, "unvollständiger Befehl 43", 1},
        {"input 3", {cmd::SetSensorType, 3, 1}, "Eingang 3", 0},
        {"a constant into the log", {cmd::LogValue, 2, 7}, "für das Log", 0},
        {"wait on a sensor", {cmd::Wait, 9, 0, 0}, "für das Warten", 0},
        {"variable 32", {cmd::SetVariable, 32, 2, 1, 0}, "Variable 32", 0},
        {"stop task of its own number", {cmd::LogValue, 0, 0, cmd::StopTask, 0, cmd::LogValue, 0, 0}, nullptr, 1},
        {"stop task of another number", {cmd::StopTask, 3, cmd::LogValue, 0, 0, cmd::StopTask, 0}, nullptr, 1},
        {"past the last byte", {cmd::LogValue, 0, 0}, nullptr, 1},
        {"branch to just past the end", {cmd::BranchNear, 0x04, cmd::LogValue, 0, 0}, nullptr, 0},
        {"empty", {}, nullptr, 0},
    };
    // One brick serves all cases, so each of them also shows that the fault before it left the
    // brick able to run. The cases without a fault expect an empty text, which means a new run has
    // to clear the old one.
    Brick b;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        b.setLogSize(20);
        b.deleteAllTasks(0);
        runToEnd(b, c.code);
        if (c.fault)
            EXPECT_TRUE(b.taskFault().contains(QString::fromUtf8(c.fault))) << b.taskFault().toStdString();
        else
            EXPECT_TRUE(b.taskFault().isEmpty()) << b.taskFault().toStdString();
        EXPECT_EQ(b.logCount(), c.logged);
    }
    // A good program after all of them still runs.
    b.setLogSize(5);
    EXPECT_EQ(runToEnd(b, compile({repeat(2), logVariable(3), end()})), (std::vector<int>{3, 3}));
}

TEST(Interpreter, AProgramWithoutWaitsRunsInSlices)
{
    // Beep beep, then a branch to itself: the recorded download, forever.
    Brick b;
    // The distance byte is at address 3 and 0x81 means one back, so the branch lands on itself at
    // address 2.
    b.storeTask(0, 0, {bc::cmd::PlaySound, 1, bc::cmd::BranchNear, 0x81});
    b.selectSlot(0);
    bool fired = false, runningThen = false;
    // The timer can fire only when the brick gives control back to the event loop. The program
    // never ends by itself, so it must still be running at that moment.
    QTimer::singleShot(20, [&] {
        fired = true;
        runningThen = b.running();
    });
    b.run();
    ASSERT_TRUE(testsupport::spinUntil([&] { return fired; }));
    EXPECT_TRUE(runningThen);
    EXPECT_EQ(b.lastSignal(), QStringLiteral("Signal 1"));
    b.stop();
    EXPECT_FALSE(b.running());
    // Stopping from outside is not a fault of the task.
    EXPECT_TRUE(b.taskFault().isEmpty());
}

}  // namespace
