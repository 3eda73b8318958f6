#pragma once
// The task compiler: turns the calls of one task definition
// (BeginTaskDefinition ... EndTaskDefinition) into the brick's byte code.
// The control downloads the result to a real brick; the virtual brick compiles
// the call link's definitions with the same compiler and runs the byte code,
// so both report the same transfer error codes. Plain C++, no Qt.
//
// Layout: the commands back to back, no header; the task ends with a
// stop-task command of its own number. A repeat of n passes is
//     set loop counter (source, n)
//  H: check loop counter -> E     (decrements; below 0 pops and jumps to E)
//     body
//     branch -> H
//  E:
// with the near forms where the distances fit (check: forward up to 255,
// branch: back up to 127) and the far forms otherwise. A jump counts from the
// address of its own (first) offset byte. The far branch's distance is the
// offset byte's low seven bits plus 128 times its extension byte; bit 7 of the
// offset byte means backward, as in the near form.
//
// Choices where the brick leaves one:
// - A loop count that does not fit the counter's byte (a constant above 255,
//   a random maximum outside 0-255) is first put into variable 31
//   (kLoopVariable) with set variable, then the counter is set from it. The
//   counter takes its value at once, so nested loops can share the variable.
// - Beep(frequency, duration): the duration is in 10 ms, as the brick's play
//   tone takes it (the tool's Beep(440, 10) is a tone of 100 ms); a duration
//   outside 0-255 is clamped to it.
// - WaitFor(2, t) with t below 0 waits 0, as the call link's brick does.
// - The brick has four loop counters: a fifth nested repeat gives code 7.
// - The task number is written as it is; the brick refuses one outside 0-9
//   when the download starts.

#include "protocol/tower.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace protocol::bytecode {

// Byte-code commands. Those that are requests too have the request's opcode
// without the toggle bit.
namespace cmd {
inline constexpr std::uint8_t SetSensorType = tower::op::SetSensorType;  // input, type
inline constexpr std::uint8_t SetSensorMode = tower::op::SetSensorMode;  // input, mode code
inline constexpr std::uint8_t PlayTone = tower::op::PlayTone;            // short frequency, byte duration
inline constexpr std::uint8_t PlaySound = tower::op::PlaySound;          // sound
inline constexpr std::uint8_t LogValue = tower::op::LogValue;            // source, number
inline constexpr std::uint8_t StopTask = tower::op::StopTask;            // task
inline constexpr std::uint8_t SetVariable = tower::op::SetVariable;      // variable, source, short argument
inline constexpr std::uint8_t Wait = 0x43;                               // source, short time in 10 ms
inline constexpr std::uint8_t SetLoopCounter = 0x82;                     // source, byte number
inline constexpr std::uint8_t CheckLoopNear = 0x37;                      // byte forward offset
inline constexpr std::uint8_t CheckLoopFar = 0x92;                       // short forward offset
inline constexpr std::uint8_t BranchNear = 0x27;                         // byte offset, bit 7 backward
inline constexpr std::uint8_t BranchFar = 0x72;                          // byte offset, byte extension
}  // namespace cmd

inline constexpr std::uint8_t kBackward = 0x80;
inline constexpr int kMaxNearCheck = 255;
// The signed distance of the branch at p (its near or far form, whole),
// counted from its offset byte p + 1: negative backward.
constexpr int branchDistance(const std::uint8_t* p)
{
    const int distance = (p[1] & ~kBackward & 0xFF) + (p[0] == cmd::BranchFar ? 128 * p[2] : 0);
    return (p[1] & kBackward) ? -distance : distance;
}
inline constexpr int kMaxNearBranch = 127;
inline constexpr int kMaxFarBranch = 127 + 128 * 255;
inline constexpr int kLoopCounters = 4;
inline constexpr std::uint8_t kLoopVariable = 31;
inline constexpr int kSlots = 5;
// Longer byte code could not be reached by the far branch nor described in
// the download's length field.
inline constexpr std::size_t kMaxCodeSize = 32767;

// The transfer result, raised as OnDownloadDone's ErrorCode; the first fault
// in the definition counts.
enum TransferCode : std::int16_t {
    TransferOk = 0,
    BadSlot = 1,        // program slot not 0 to 4
    BadInput = 2,       // input not 0 to 2 (SetInputType, SetInputMode, a sensor source)
    BadType = 3,        // sensor type not 0 to 4
    BadMode = 4,        // sensor mode not 0 to 7
    BadSlope = 5,       // slope not 0 to 31
    BadCount = 6,       // a constant repeat count below 0
    OpenRepeat = 7,     // a repeat not closed, EndRepeat without BeginRepeat, or nested deeper than four
    BadSource = 8,      // a source (or its number) the brick's command cannot take
    LinkLost = 9,       // raised by the control: the link broke before the brick reported
    TooLong = 10,       // the byte code exceeds kMaxCodeSize; the tower link's own codes follow
    // A brick with its ROM alone takes no program, over either link.
    NoFirmware = 16,
};

// The number of the transfer after `last` (0 before the first): 1, 2, ...
// 32767, then 1 again; a short that stays positive, as EndTaskDefinition
// answers it.
constexpr std::int16_t nextDownloadNo(std::int16_t last)
{
    return static_cast<std::int16_t>(last >= 32767 ? 1 : last + 1);
}

class TaskCompiler {
public:
    struct Result {
        std::int16_t code;
        std::vector<std::uint8_t> code_bytes;  // empty unless code is 0
        int task;
    };

    // The calls a task can hold (SetInputType, SetInputMode, BeginRepeat,
    // LogSample, WaitFor, Beep, EndRepeat): inside a definition they are
    // collected, outside it the brick carries out those that make sense alone.
    static bool collects(std::uint8_t dispid);

    void begin(int task);
    // One call of the definition with the call link's arguments (missing ones
    // read as 0); calls other than the seven a task can hold are ignored.
    void add(std::uint8_t dispid, const std::vector<std::int16_t>& args);
    Result finish(int slot);

private:
    struct Loop {
        std::size_t check;  // index of the loop's check command in m_code
    };
    void put(std::initializer_list<std::uint8_t> bytes);
    void fail(std::int16_t code);
    void beginRepeat(int source, int value);
    void endRepeat();

    std::vector<std::uint8_t> m_code;
    std::vector<std::size_t> m_open;  // start of each open loop's body
    int m_task = 0;
    std::int16_t m_code_error = TransferOk;
};

// The length of the command at code[0] from its command byte (every command's
// length follows from it): nothing when have is 0, -1 for an unknown byte.
// The caller checks that the whole command is within its bytes.
std::optional<int> commandLength(const std::uint8_t* code, std::size_t have);

// One command per line: "0000  82 02 14        set counter const 20".
std::string disassemble(const std::vector<std::uint8_t>& code);

}  // namespace protocol::bytecode
