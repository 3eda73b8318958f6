// The task compiler: the window's program byte for byte, loops of every size
// run through a small walker that follows the jumps as the brick does, and
// every transfer error code.

#include "protocol/bytecode.h"
#include "protocol/calllink.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace bc = protocol::bytecode;
namespace id = protocol::calllink::id;
using Bytes = std::vector<std::uint8_t>;

namespace {

// One call as the compiler's add() takes it. The arguments are signed 16-bit values, so the tests
// can pass negative ones and a repeat count ends at 32767.
struct Call {
    std::uint8_t id;
    std::vector<std::int16_t> args;
};

// Uses a fresh compiler for each program, so nothing carries over between cases. The task number
// goes in at the start and the slot at the end, so a bad slot is known after the calls have been
// added.
bc::TaskCompiler::Result compile(const std::vector<Call>& calls, int slot = 0, int task = 0)
{
    bc::TaskCompiler c;
    c.begin(task);
    for (const Call& call : calls)
        c.add(call.id, call.args);
    return c.finish(slot);
}

// What a run of the byte code did: commands carried out, by command byte.
struct Walk {
    // Counts each command reached, including the check that finally leaves a loop. A command that
    // was not reached has no entry, and times() then answers 0 without adding one.
    std::map<std::uint8_t, int> done;
    bool stopped = false;
    int times(std::uint8_t command) const
    {
        const auto it = done.find(command);
        return it == done.end() ? 0 : it->second;
    }
    std::string fault;
};

// Follows the byte code as the brick runs it: the counter stack, checks and
// branches counting from their offset byte. Every jump must land on the start
// of a command; the task must end at its own stop-task.
Walk walk(const Bytes& code, int task = 0)
{
    Walk w;
    // A first pass runs straight through the bytes and marks where each command begins. The second
    // pass relies on it: since jumps land on marked places, commandLength() can be dereferenced
    // there without another test.
    std::vector<bool> starts(code.size() + 1, false);
    for (std::size_t pc = 0; pc < code.size();) {
        const auto n = bc::commandLength(code.data() + pc, code.size() - pc);
        // An empty result and a length of zero or less both end the walk. The size test catches a
        // last command that would reach beyond the code.
        if (!n || *n <= 0 || pc + static_cast<std::size_t>(*n) > code.size()) {
            w.fault = "no command at " + std::to_string(pc);
            return w;
        }
        starts[pc] = true;
        pc += static_cast<std::size_t>(*n);
    }
    std::vector<int> counters;
    std::int16_t vars[32] = {};
    std::size_t pc = 0;
    auto jump = [&](long target) {
        // The end of the code is refused as a target too, since no command starts there. On
        // refusal pc stays where it was, so the fault can name the place of the jump.
        if (target < 0 || static_cast<std::size_t>(target) >= code.size() || !starts[static_cast<std::size_t>(target)]) {
            w.fault = "jump from " + std::to_string(pc) + " to " + std::to_string(target);
            return false;
        }
        pc = static_cast<std::size_t>(target);
        return true;
    };
    // The bound turns a wrong branch into a fault instead of a hanging test. The longest single
    // loop here, count 32767, needs 98305 steps: three per round plus four around them.
    for (long steps = 0; steps < 10'000'000; ++steps) {
        if (pc >= code.size()) {
            w.fault = "ran off the end";
            return w;
        }
        const std::uint8_t* p = code.data() + pc;
        const std::size_t next = pc + static_cast<std::size_t>(*bc::commandLength(p, code.size() - pc));
        ++w.done[p[0]];
        // Distances count from here and not from the command's start. A check at 9 with the offset
        // 14 leads to 10 + 14 = 24.
        const long at = static_cast<long>(pc) + 1;  // the offset byte
        switch (p[0]) {
        case bc::cmd::SetVariable:
            if (p[2] != 2) {
                w.fault = "variable from a source other than a constant";
                return w;
            }
            // Low byte first: 2C 01 gives 0x012C, which is 300.
            vars[p[1]] = static_cast<std::int16_t>(p[3] | p[4] << 8);
            break;
        case bc::cmd::SetLoopCounter:
            // Four counters may be open at once, so loops nest four deep, and a fifth is a fault
            // here just as the compiler refuses to produce it.
            if (counters.size() == 4) {
                w.fault = "fifth counter";
                return w;
            }
            // Source 0 reads the variable numbered by the last byte; otherwise that byte is itself
            // the count. One byte ends at 255, which is why 256 has to come through a variable.
            counters.push_back(p[1] == 0 ? vars[p[2]] : p[2]);
            break;
        case bc::cmd::CheckLoopNear:
        case bc::cmd::CheckLoopFar:
            if (counters.empty()) {
                w.fault = "check without counter";
                return w;
            }
            // The counter drops before it is tested. A count of 20 lets 20 rounds through with 19
            // down to 0, and the 21st check finds -1 and leaves. A count of 0 leaves at the first
            // check.
            if (--counters.back() < 0) {
                // Leaving the loop frees its counter. Without this, an inner loop would take
                // another place on the stack in each round of the outer one, and an outer check
                // would lower the wrong counter.
                counters.pop_back();
                if (!jump(at + (p[0] == bc::cmd::CheckLoopNear ? p[1] : (p[1] | p[2] << 8))))
                    return w;
                // The jump has already set pc, so the step to the next command at the end of the
                // round must be skipped.
                continue;
            }
            break;
        case bc::cmd::BranchNear:
        case bc::cmd::BranchFar: {
            // The low seven bits hold the distance and the top bit the direction, set for
            // backwards. The far form adds its second byte times 128: 85 01 is 5 + 128 = 133 back,
            // and 8E is 14 back.
            const long distance = (p[1] & 0x7F) + (p[0] == bc::cmd::BranchFar ? 128L * p[2] : 0);
            if (!jump(at + ((p[1] & 0x80) ? -distance : distance)))
                return w;
            continue;
        }
        case bc::cmd::StopTask:
            // The walk ends at the first stop reached, whichever task it names. It counts as
            // stopped when the number is the expected one, and the stop must also be the last
            // command in the code.
            w.stopped = p[1] == task;
            if (!w.stopped)
                w.fault = "stop of another task";
            if (next != code.size())
                w.fault = "bytes after the stop";
            return w;
        default: break;
        }
        pc = next;
    }
    w.fault = "endless";
    return w;
}

// A body of exactly `size` bytes (at least 6) of waits and log commands.
std::vector<Call> bodyOf(int size)
{
    std::vector<Call> calls;
    // A log command takes three bytes and a wait four, so logs are added until the rest divides by
    // four: 125 becomes three logs and 29 waits. From 5 the rest would pass zero and leave three
    // logs, 9 bytes, hence the lower limit.
    while (size % 4 != 0) {
        calls.push_back({id::LogSample, {9, 0}});
        size -= 3;
    }
    for (; size > 0; size -= 4)
        calls.push_back({id::WaitFor, {2, 5}});
    return calls;
}

// Puts a body between its BeginRepeat and EndRepeat. The result is again a plain list of calls, so
// it can serve as the body of another repeat.
std::vector<Call> repeat(int count, const std::vector<Call>& body)
{
    // Source 2 marks the count as a constant. Whether it goes into the counter's byte or through a
    // variable is left to the compiler.
    std::vector<Call> calls{{id::BeginRepeat, {2, static_cast<std::int16_t>(count)}}};
    calls.insert(calls.end(), body.begin(), body.end());
    calls.push_back({id::EndRepeat, {}});
    return calls;
}

// The test of the quiet variant erases the call at index 5, so Beep must stay the sixth entry.
const std::vector<Call> kWindowProgram = {
    {id::SetInputType, {0, 3}}, {id::SetInputMode, {0, 4, 0}}, {id::BeginRepeat, {2, 20}}, {id::LogSample, {9, 0}},
    {id::WaitFor, {2, 100}},    {id::Beep, {440, 10}},         {id::EndRepeat, {}},
};

}  // namespace

TEST(TaskCompiler, TheWindowsProgram)
{
    const auto r = compile(kWindowProgram);
    ASSERT_EQ(r.code, bc::TransferOk);
    EXPECT_EQ(r.task, 0);
    const Bytes expected = {
        0x32, 0x00, 0x03,        // sensor type: input 0 light
        0x42, 0x00, 0x80,        // sensor mode: percent, slope 0
        0x82, 0x02, 0x14,        // counter: constant 20
        0x37, 0x0E,              // 9: check, out to 10 + 14 = 24
        0x62, 0x09, 0x00,        // log sensor 0
        0x43, 0x02, 0x64, 0x00,  // wait 100 x 10 ms
        0x23, 0xB8, 0x01, 0x0A,  // tone 440 Hz, 10 x 10 ms
        0x27, 0x8E,              // 22: branch back to 23 - 14 = 9
        0x81, 0x00,              // 24: stop task 0
    };
    EXPECT_EQ(r.code_bytes, expected);
    EXPECT_EQ(bc::disassemble(r.code_bytes),
              "   0  32 00 03        sensor type 0 3\n"
              "   3  42 00 80        sensor mode 0 4 slope 0\n"
              "   6  82 02 14        counter const 20\n"
              "   9  37 0E           check counter, out to 24\n"
              "  11  62 09 00        log sensor 0\n"
              "  14  43 02 64 00     wait const 100\n"
              "  18  23 B8 01 0A     tone 440 Hz 10\n"
              "  22  27 8E           branch to 9\n"
              "  24  81 00           stop task 0\n");
    // The bytes are also run, which shows that the written offsets really give 20 rounds and not
    // just the expected picture.
    const Walk w = walk(r.code_bytes);
    EXPECT_EQ(w.fault, "");
    EXPECT_TRUE(w.stopped);
    EXPECT_EQ(w.times(bc::cmd::LogValue), 20);
    EXPECT_EQ(w.times(bc::cmd::Wait), 20);
    EXPECT_EQ(w.times(bc::cmd::PlayTone), 20);
    // One check more than the rounds, since the last one is what leaves the loop.
    EXPECT_EQ(w.times(bc::cmd::CheckLoopNear), 21);

    // "ohne Piep", and another task number in another slot.
    std::vector<Call> quiet = kWindowProgram;
    quiet.erase(quiet.begin() + 5);
    const auto q = compile(quiet, 4, 3);
    ASSERT_EQ(q.code, bc::TransferOk);
    // The full program has 26 bytes and the tone command takes 4 of them.
    EXPECT_EQ(q.code_bytes.size(), 22u);
    EXPECT_EQ(q.task, 3);
    const Walk wq = walk(q.code_bytes, 3);
    EXPECT_EQ(wq.fault, "");
    EXPECT_EQ(wq.times(bc::cmd::LogValue), 20);
    EXPECT_EQ(wq.times(bc::cmd::PlayTone), 0);
}

// Around each limit of the near forms: the body's size picks the forms of the
// check and the branch, and the walk proves the offsets right.
TEST(TaskCompiler, NearAndFarFormsAtTheirLimits)
{
    struct Case {
        int body;
        std::uint8_t check, branch;
    };
    // The branch has to cover the body, the check's two bytes and its own first byte: 124 + 3 =
    // 127 still fits seven bits, 125 does not. The check has to cover the body, the branch and its
    // own offset byte: 251 + 3 + 1 = 255 fits one byte, 252 makes 256.
    const std::vector<Case> cases = {
        {6, bc::cmd::CheckLoopNear, bc::cmd::BranchNear},   {124, bc::cmd::CheckLoopNear, bc::cmd::BranchNear},
        {125, bc::cmd::CheckLoopNear, bc::cmd::BranchFar},  {251, bc::cmd::CheckLoopNear, bc::cmd::BranchFar},
        {252, bc::cmd::CheckLoopFar, bc::cmd::BranchFar},   {1000, bc::cmd::CheckLoopFar, bc::cmd::BranchFar},
        {20000, bc::cmd::CheckLoopFar, bc::cmd::BranchFar},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const std::vector<Call> body = bodyOf(c.body);
        const auto r = compile(repeat(3, body));
        ASSERT_EQ(r.code, bc::TransferOk);
        const Bytes& code = r.code_bytes;
        const std::size_t checkSize = c.check == bc::cmd::CheckLoopNear ? 2 : 3;
        const std::size_t branchSize = c.branch == bc::cmd::BranchNear ? 2 : 3;
        // The parts in order: the counter's three bytes, the check, the body, the branch and the
        // two bytes of the stop. A wrong choice of form shows up in the size before single bytes
        // are compared.
        ASSERT_EQ(code.size(), 3 + checkSize + static_cast<std::size_t>(c.body) + branchSize + 2);
        EXPECT_EQ(code[3], c.check);
        EXPECT_EQ(code[3 + checkSize + static_cast<std::size_t>(c.body)], c.branch);
        const Walk w = walk(code);
        ASSERT_EQ(w.fault, "");
        // Each call of the body becomes one command, so three rounds must carry out three times as
        // many commands as the body has calls.
        EXPECT_EQ(w.times(bc::cmd::Wait) + w.times(bc::cmd::LogValue), 3 * static_cast<int>(body.size()));
    }
}

TEST(TaskCompiler, CountsAndNesting)
{
    struct Case {
        const char* name;
        std::vector<Call> calls;
        int logs;
    };
    const std::vector<Call> log = {{id::LogSample, {9, 1}}};
    // The inner count of 300 does not fit a byte, so its variable is set again in each outer
    // round: 7 x 300 = 2100 logs.
    const std::vector<Call> twoDeep = repeat(7, repeat(300, log));
    const std::vector<Case> cases = {
        {"count 0", repeat(0, log), 0},
        {"count 255, in the counter's byte", repeat(255, log), 255},
        {"count 256, through a variable", repeat(256, log), 256},
        {"count 32767", repeat(32767, log), 32767},
        {"two deep, inner through a variable", twoDeep, 2100},
        {"four deep", repeat(2, repeat(3, repeat(4, repeat(5, log)))), 120},
        {"far outer, near inner", repeat(2, [&] {
             // A body of 300 bytes is made of waits alone, as 300 divides by four. The logs
             // counted therefore all come from the inner loop, while the size forces the outer one
             // into its far forms.
             std::vector<Call> b = bodyOf(300);
             const auto inner = repeat(3, log);
             b.insert(b.end(), inner.begin(), inner.end());
             return b;
         }()), 2 * 3},
        {"loops one after another", [&] {
             std::vector<Call> b = repeat(2, log);
             const auto more = repeat(5, log);
             b.insert(b.end(), more.begin(), more.end());
             return b;
         }(), 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = compile(c.calls);
        ASSERT_EQ(r.code, bc::TransferOk);
        const Walk w = walk(r.code_bytes);
        ASSERT_EQ(w.fault, "");
        EXPECT_EQ(w.times(bc::cmd::LogValue), c.logs);
    }
    // The variable of a large count is named in the code: set variable 31, counter from it.
    const auto big = compile(repeat(300, log));
    // Eight bytes hold both commands: five set the variable to 2C 01, which is 300, and three load
    // the counter from it.
    const Bytes head(big.code_bytes.begin(), big.code_bytes.begin() + 8);
    EXPECT_EQ(head, (Bytes{0x14, bc::kLoopVariable, 0x02, 0x2C, 0x01, 0x82, 0x00, bc::kLoopVariable}));
}

TEST(TaskCompiler, ArgumentsAsTheBrickTakesThem)
{
    struct Case {
        Call call;
        Bytes bytes;
    };
    // Mode and slope share a byte, the mode in the top three bits: mode 7 with slope 31 gives E0 +
    // 1F = FF. A tone's length is held to one byte, so 300 becomes FF and -1 becomes 0.
    const std::vector<Case> cases = {
        {{id::SetInputMode, {2, 7, 31}}, {0x42, 0x02, 0xFF}},
        {{id::SetInputType, {1, 4}}, {0x32, 0x01, 0x04}},
        {{id::WaitFor, {2, -5}}, {0x43, 0x02, 0x00, 0x00}},  // no wait, as on the call link
        {{id::WaitFor, {2, 1000}}, {0x43, 0x02, 0xE8, 0x03}},
        {{id::WaitFor, {0, 31}}, {0x43, 0x00, 0x1F, 0x00}},
        {{id::WaitFor, {4, 300}}, {0x43, 0x04, 0x2C, 0x01}},
        {{id::LogSample, {0, 31}}, {0x62, 0x00, 0x1F}},
        {{id::LogSample, {1, 3}}, {0x62, 0x01, 0x03}},
        {{id::LogSample, {14, 0}}, {0x62, 0x0E, 0x00}},
        {{id::Beep, {440, 300}}, {0x23, 0xB8, 0x01, 0xFF}},
        {{id::Beep, {1000, -1}}, {0x23, 0xE8, 0x03, 0x00}},
        {{id::SignalOnBrick, {3}}, {}},  // not a task's call
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.call.id));
        const auto r = compile({c.call});
        ASSERT_EQ(r.code, bc::TransferOk);
        Bytes expected = c.bytes;
        // Even a program without commands ends with the stop, so a call that is skipped leaves
        // exactly these two bytes.
        expected.insert(expected.end(), {bc::cmd::StopTask, 0x00});
        EXPECT_EQ(r.code_bytes, expected);
    }
}

TEST(TaskCompiler, TransferErrorCodes)
{
    struct Case {
        const char* name;
        std::vector<Call> calls;
        int slot;
        std::int16_t code;
    };
    const Call open{id::BeginRepeat, {2, 2}};
    const Call close{id::EndRepeat, {}};
    // Each case breaks one rule, apart from the two on which fault is reported first. Sources
    // depend on the call: 2 is good for a wait but not for a log, and 1 the other way round. The
    // five-deep case closes all its loops, so just the depth is wrong, and the too long one comes
    // to 8200 x 4 = 32800 bytes of waits.
    const std::vector<Case> cases = {
        {"slot -1", {}, -1, bc::BadSlot},
        {"slot 5", {}, 5, bc::BadSlot},
        {"slot before the calls' faults", {{id::SetInputType, {7, 0}}}, 5, bc::BadSlot},
        {"type's input 3", {{id::SetInputType, {3, 0}}}, 0, bc::BadInput},
        {"mode's input -1", {{id::SetInputMode, {-1, 0, 0}}}, 0, bc::BadInput},
        {"sensor log of input 3", {{id::LogSample, {9, 3}}}, 0, bc::BadInput},
        {"type 5", {{id::SetInputType, {0, 5}}}, 0, bc::BadType},
        {"type -1", {{id::SetInputType, {0, -1}}}, 0, bc::BadType},
        {"mode 8", {{id::SetInputMode, {0, 8, 0}}}, 0, bc::BadMode},
        {"slope 32", {{id::SetInputMode, {0, 0, 32}}}, 0, bc::BadSlope},
        {"slope -1", {{id::SetInputMode, {0, 0, -1}}}, 0, bc::BadSlope},
        {"count -1", {{id::BeginRepeat, {2, -1}}, close}, 0, bc::BadCount},
        {"repeat not closed", {open, {id::LogSample, {9, 0}}}, 0, bc::OpenRepeat},
        {"EndRepeat alone", {close}, 0, bc::OpenRepeat},
        {"one EndRepeat too many", {open, close, close}, 0, bc::OpenRepeat},
        {"five deep", {open, open, open, open, open, close, close, close, close, close}, 0, bc::OpenRepeat},
        {"wait on a sensor", {{id::WaitFor, {9, 0}}}, 0, bc::BadSource},
        {"wait on the timer", {{id::WaitFor, {1, 0}}}, 0, bc::BadSource},
        {"wait on variable 32", {{id::WaitFor, {0, 32}}}, 0, bc::BadSource},
        {"repeat a sensor's value", {{id::BeginRepeat, {9, 0}}, close}, 0, bc::BadSource},
        {"repeat on source 15", {{id::BeginRepeat, {15, 0}}, close}, 0, bc::BadSource},
        {"log a constant", {{id::LogSample, {2, 5}}}, 0, bc::BadSource},
        {"log the sensor's raw value", {{id::LogSample, {12, 0}}}, 0, bc::BadSource},
        {"log timer 4", {{id::LogSample, {1, 4}}}, 0, bc::BadSource},
        {"log source -1", {{id::LogSample, {-1, 0}}}, 0, bc::BadSource},
        {"the first fault counts", {{id::SetInputMode, {0, 9, 0}}, {id::SetInputType, {5, 0}}}, 0, bc::BadMode},
        {"too long", std::vector<Call>(8200, Call{id::WaitFor, {2, 1}}), 0, bc::TooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = compile(c.calls, c.slot);
        EXPECT_EQ(r.code, c.code);
        // An error code comes with no bytes, so the part compiled before the fault does not reach
        // the caller.
        EXPECT_TRUE(r.code_bytes.empty());
    }
}

TEST(TaskCompiler, OneCompilerForManyDefinitions)
{
    bc::TaskCompiler c;
    c.begin(0);
    // Leaves a fault behind on purpose. The next begin() must clear it, or the good program after
    // it would be refused as well.
    c.add(id::EndRepeat, {});
    EXPECT_EQ(c.finish(0).code, bc::OpenRepeat);
    c.begin(1);
    for (const Call& call : kWindowProgram)
        c.add(call.id, call.args);
    const auto r = c.finish(1);
    EXPECT_EQ(r.code, bc::TransferOk);
    // Compared with the result of a fresh compiler. The slots differ, 1 and 0, because the slot
    // does not enter the bytes.
    EXPECT_EQ(r.code_bytes, compile(kWindowProgram, 0, 1).code_bytes);
}

TEST(Disassembler, UnknownAndCutShortBytes)
{
    // Three ways to go on: a branch is printed even if its target is negative, 1 - 133 = -132; an
    // unknown byte takes a line of its own and reading resumes behind it; a wait with two of its
    // four bytes ends the listing.
    EXPECT_EQ(bc::disassemble({0x72, 0x85, 0x01, 0x99, 0x43, 0x02}),
              "   0  72 85 01        branch far to -132\n"
              "   3  99              byte 0x99\n"
              "   4  43 02           (cut short)\n");
    // Nothing to read gives an empty result, an unknown command -1. Callers must test for both
    // before using the length, as the walker does.
    EXPECT_EQ(bc::commandLength(nullptr, 0), std::nullopt);
    const Bytes unknown = {0x00};
    EXPECT_EQ(bc::commandLength(unknown.data(), 1), -1);
}
