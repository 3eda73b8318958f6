/*
 * Compiles the calls of a task definition into brick bytecode and lists such code as text. The
 * order is begin(), add() for each call, then finish(), which hands over the bytes or a fault
 * code. m_code grows as commands arrive, while m_open stacks where the bodies of unfinished loops
 * start; endRepeat() closes the innermost one. The first fault sticks in m_code_error and stops
 * further compiling. The lengths in commandLength() must agree with the commands written here, as
 * disassemble() steps by them.
 */
#include "bytecode.h"

#include "protocol/bytes.h"
#include "protocol/calllink.h"
#include "protocol/tower.h"

#include <algorithm>
#include <cstdio>

namespace protocol::bytecode {

namespace {

namespace src = protocol::tower::source;

std::uint8_t lo(int v) { return static_cast<std::uint8_t>(v & 0xFF); }
// Negative values come out in two's complement: -2 splits into FE (low) and FF (high).
std::uint8_t hi(int v) { return static_cast<std::uint8_t>((v >> 8) & 0xFF); }

using tower::sensor::validInput;
bool fitsByte(int v) { return v >= 0 && v <= 0xFF; }

}  // namespace

void TaskCompiler::begin(int task)
{
    m_code.clear();
    m_open.clear();
    m_task = task;
    m_code_error = TransferOk;
}

// The bytes go in before the size is tested; a task that grows too long is marked, and add() then
// ignores the rest.
void TaskCompiler::put(std::initializer_list<std::uint8_t> bytes)
{
    m_code.insert(m_code.end(), bytes);
    if (m_code.size() > kMaxCodeSize)
        fail(TooLong);
}

void TaskCompiler::fail(std::int16_t code)
{
    if (m_code_error == TransferOk)
        m_code_error = code;
}

// Names the same calls as the switch in add(); a new one has to go into both.
bool TaskCompiler::collects(std::uint8_t dispid)
{
    switch (dispid) {
    case calllink::id::SetInputType:
    case calllink::id::SetInputMode:
    case calllink::id::BeginRepeat:
    case calllink::id::LogSample:
    case calllink::id::WaitFor:
    case calllink::id::Beep:
    case calllink::id::EndRepeat: return true;
    default: return false;
    }
}

void TaskCompiler::add(std::uint8_t dispid, const std::vector<std::int16_t>& args)
{
    if (m_code_error != TransferOk)
        return;  // the first fault is the one reported; the rest need no code
    // A missing argument reads as 0 and then goes through the same checks as a given one.
    auto arg = [&](std::size_t i) -> int { return i < args.size() ? args[i] : 0; };
    const int a = arg(0), c = arg(2);
    int b = arg(1);
    switch (dispid) {
    case calllink::id::SetInputType:
        if (!validInput(a)) return fail(BadInput);
        if (!tower::sensor::validType(b)) return fail(BadType);
        put({cmd::SetSensorType, lo(a), lo(b)});
        break;
    case calllink::id::SetInputMode:
        if (!validInput(a)) return fail(BadInput);
        if (!tower::sensor::validMode(b)) return fail(BadMode);
        if (!tower::sensor::validSlope(c)) return fail(BadSlope);
        put({cmd::SetSensorMode, lo(a), tower::sensor::modeCode(b, c)});
        break;
    case calllink::id::BeginRepeat: beginRepeat(a, b); break;
    case calllink::id::LogSample:
        switch (a) {
        case src::Variable:
            if (!src::validVariable(b)) return fail(BadSource);
            break;
        case src::Timer:
            if (!src::validTimer(b)) return fail(BadSource);
            break;
        case src::SensorValue:
            if (!validInput(b)) return fail(BadInput);
            break;
        case src::Clock:
            if (!fitsByte(b)) return fail(BadSource);
            break;
        default: return fail(BadSource);
        }
        put({cmd::LogValue, lo(a), lo(b)});
        break;
    case calllink::id::WaitFor:
        switch (a) {
        case src::Variable:
            if (!src::validVariable(b)) return fail(BadSource);
            break;
        case src::Constant:
            b = std::max(b, 0);  // the call link's brick does not wait for t <= 0
            break;
        case src::Random: break;
        default: return fail(BadSource);
        }
        put({cmd::Wait, lo(a), lo(b), hi(b)});
        break;
    case calllink::id::Beep: {
        // Durations out of range are pulled in, not refused: 300 becomes 255 and -1 becomes 0.
        const int duration = std::clamp(b, 0, 0xFF);
        put({cmd::PlayTone, lo(a), hi(a), lo(duration)});
        break;
    }
    case calllink::id::EndRepeat: endRepeat(); break;
    default: break;  // not a task's call: the definition takes no notice of it
    }
}

void TaskCompiler::beginRepeat(int source, int value)
{
    switch (source) {
    case src::Variable:
        if (!src::validVariable(value)) return fail(BadSource);
        break;
    case src::Constant:
        if (value < 0) return fail(BadCount);
        break;
    case src::Random: break;
    default: return fail(BadSource);
    }
    // At most kLoopCounters loops may be open at once; one more is reported with the same code as
    // an unbalanced repeat.
    if (m_open.size() >= static_cast<std::size_t>(kLoopCounters))
        return fail(OpenRepeat);
    // A count of 300 is 0x012C and takes the second way: SetVariable stores it as 2C 01, and the
    // counter is then loaded from that variable.
    if (fitsByte(value)) {
        put({cmd::SetLoopCounter, lo(source), lo(value)});
    } else {
        // The counter's number is one byte: the count goes through a variable.
        put({cmd::SetVariable, kLoopVariable, lo(source), lo(value), hi(value)});
        put({cmd::SetLoopCounter, src::Variable, kLoopVariable});
    }
    // Taken after the counter is set, so that the branch back meets the check and does not set the
    // counter again.
    m_open.push_back(m_code.size());
}

// Lays out the loop whose body runs from the last open start to the end of
// the code: the check goes in front of the body, the branch back after it.
// Inner loops are complete by now and their jumps are relative, so moving
// them by the check's bytes leaves them right.
void TaskCompiler::endRepeat()
{
    if (m_open.empty())
        return fail(OpenRepeat);
    const std::size_t start = m_open.back();
    m_open.pop_back();
    const int body = static_cast<int>(m_code.size() - start);
    // Addresses relative to the check at 0; its offset byte is at 1.
    auto branchSize = [&](int checkSize) { return checkSize + body + 1 <= kMaxNearBranch ? 2 : 3; };
    // Start with the short forms and widen where needed. A 4-byte body gives check 0-1, body 2-5,
    // branch 6-7: out is 2 + 4 + 2 - 1 = 7, from byte 1 to byte 8, and back is 2 + 4 + 1 = 7, from
    // byte 7 to byte 0.
    int checkSize = 2;
    int branch = branchSize(checkSize);
    if (checkSize + body + branch - 1 > kMaxNearCheck) {
        checkSize = 3;
        // The longer check adds a byte to the way back, which can push the branch over its near
        // limit too.
        branch = branchSize(checkSize);
    }
    const int out = checkSize + body + branch - 1;  // to the first byte after the loop
    const int back = checkSize + body + 1;          // from the branch's offset byte to the check
    if (back > kMaxFarBranch)
        return fail(TooLong);
    std::vector<std::uint8_t> check;
    if (checkSize == 2)
        check = {cmd::CheckLoopNear, lo(out)};
    else
        check = {cmd::CheckLoopFar, lo(out), hi(out)};
    // Outer loops start before this point, so their entries in m_open stay right. The insertion
    // bypasses put(), but the put() of the branch below tests the size with these bytes included.
    m_code.insert(m_code.begin() + static_cast<std::ptrdiff_t>(start), check.begin(), check.end());
    // The near form has flag and distance in one byte. The far form keeps the low 7 bits beside
    // the flag and the rest in the next byte: 300 gives 44 and 2.
    if (branch == 2)
        put({cmd::BranchNear, static_cast<std::uint8_t>(kBackward | back)});
    else
        put({cmd::BranchFar, static_cast<std::uint8_t>(kBackward | (back & 0x7F)), static_cast<std::uint8_t>(back >> 7)});
}

// A bad slot outranks a recorded fault, and that outranks a loop left open. Whatever the outcome,
// the code, the open loops and the fault are cleared; code_bytes is filled on success alone.
TaskCompiler::Result TaskCompiler::finish(int slot)
{
    Result r{TransferOk, {}, m_task};
    if (slot < 0 || slot >= kSlots)
        r.code = BadSlot;
    else if (m_code_error != TransferOk)
        r.code = m_code_error;
    else if (!m_open.empty())
        r.code = OpenRepeat;
    else {
        put({cmd::StopTask, lo(m_task)});
        // Read again because the closing StopTask can itself exceed the size limit.
        r.code = m_code_error;
    }
    if (r.code == TransferOk)
        r.code_bytes = std::move(m_code);
    m_code.clear();
    m_open.clear();
    m_code_error = TransferOk;
    return r;
}

// Gives the whole length including the command byte, -1 for an unknown command, and no value when
// there is no byte to look at. The length comes from the first byte alone, so it can exceed have;
// the caller has to compare.
std::optional<int> commandLength(const std::uint8_t* code, std::size_t have)
{
    if (have == 0)
        return std::nullopt;
    switch (code[0]) {
    case cmd::PlaySound:
    case cmd::StopTask:
    case cmd::CheckLoopNear:
    case cmd::BranchNear: return 2;
    case cmd::SetSensorType:
    case cmd::SetSensorMode:
    case cmd::LogValue:
    case cmd::SetLoopCounter:
    case cmd::CheckLoopFar:
    case cmd::BranchFar: return 3;
    case cmd::PlayTone:
    case cmd::Wait: return 4;
    case cmd::SetVariable: return 5;
    default: return -1;
    }
}

namespace {

// A source without a name is shown by its number, since a listing has to cope with bytes add()
// would not write.
std::string sourceName(int source, int value)
{
    const char* name = nullptr;
    switch (source) {
    case src::Variable: name = "var"; break;
    case src::Timer: name = "timer"; break;
    case src::Constant: name = "const"; break;
    case src::Random: name = "random"; break;
    case src::SensorValue: name = "sensor"; break;
    case src::Clock: name = "clock"; break;
    default: break;
    }
    char buf[48];
    if (name)
        std::snprintf(buf, sizeof buf, "%s %d", name, value);
    else
        std::snprintf(buf, sizeof buf, "source%d %d", source, value);
    return buf;
}

}  // namespace

std::string disassemble(const std::vector<std::uint8_t>& code)
{
    std::string out;
    std::size_t pc = 0;
    while (pc < code.size()) {
        const std::uint8_t* p = code.data() + pc;
        const std::size_t have = code.size() - pc;
        const int length = commandLength(p, have).value_or(-1);
        // An unknown byte is stepped over singly and a cut command ends with the code, so pc
        // advances by at least one each round and the loop ends.
        const std::size_t n = length < 0 ? 1 : std::min<std::size_t>(static_cast<std::size_t>(length), have);
        char line[128];
        int used = std::snprintf(line, sizeof line, "%4zu ", pc);
        // Five columns fit the longest command, SetVariable; shorter ones are padded so that the
        // texts line up.
        for (std::size_t i = 0; i < 5; ++i)
            used += std::snprintf(line + used, sizeof line - used, i < n ? " %02X" : "   ", i < n ? p[i] : 0);
        std::string text;
        auto s16 = [&](std::size_t i) { return static_cast<int>(bytes::littleShort(p + i)); };
        char buf[80];
        if (length < 0) {
            std::snprintf(buf, sizeof buf, "byte 0x%02X", p[0]);
        } else if (n < static_cast<std::size_t>(length)) {
            std::snprintf(buf, sizeof buf, "(cut short)");
        } else {
            // A near check at 10 has its offset byte at 11, so an offset of 7 leads out to 18.
            const std::size_t offsetAt = pc + 1;  // jumps count from their offset byte
            switch (p[0]) {
            case cmd::SetSensorType: std::snprintf(buf, sizeof buf, "sensor type %d %d", p[1], p[2]); break;
            case cmd::SetSensorMode:
                std::snprintf(buf, sizeof buf, "sensor mode %d %d slope %d", p[1], tower::sensor::modeOf(p[2]),
                              tower::sensor::slopeOf(p[2]));
                break;
            case cmd::PlayTone: std::snprintf(buf, sizeof buf, "tone %d Hz %d", bytes::littleWord(p + 1), p[3]); break;
            case cmd::PlaySound: std::snprintf(buf, sizeof buf, "sound %d", p[1]); break;
            case cmd::LogValue: std::snprintf(buf, sizeof buf, "log %s", sourceName(p[1], p[2]).c_str()); break;
            case cmd::StopTask: std::snprintf(buf, sizeof buf, "stop task %d", p[1]); break;
            case cmd::SetVariable:
                std::snprintf(buf, sizeof buf, "var %d = %s", p[1], sourceName(p[2], s16(3)).c_str());
                break;
            case cmd::Wait: std::snprintf(buf, sizeof buf, "wait %s", sourceName(p[1], s16(2)).c_str()); break;
            case cmd::SetLoopCounter: std::snprintf(buf, sizeof buf, "counter %s", sourceName(p[1], p[2]).c_str()); break;
            case cmd::CheckLoopNear: std::snprintf(buf, sizeof buf, "check counter, out to %zu", offsetAt + p[1]); break;
            case cmd::CheckLoopFar:
                std::snprintf(buf, sizeof buf, "check counter far, out to %zu", offsetAt + bytes::littleWord(p + 1));
                break;
            case cmd::BranchNear:
            case cmd::BranchFar: {
                const long target = static_cast<long>(offsetAt) + branchDistance(p);
                std::snprintf(buf, sizeof buf, "%s to %ld", p[0] == cmd::BranchFar ? "branch far" : "branch", target);
                break;
            }
            default: buf[0] = 0; break;
            }
        }
        out += line;
        out += "  ";
        out += buf;
        out += '\n';
        pc += n;
    }
    return out;
}

}  // namespace protocol::bytecode
