#pragma once
// The brick link's frame format, shared by the control and the virtual brick.
// Plain C++ on purpose: the fuzz target builds it with clang alone.
//
// A frame is a 32-bit little-endian body length followed by the body:
//   u8 kind (1 request, 2 reply, 3 event), u8 id (the DISPID),
//   u16 seq (a reply repeats its request's), u8 status (replies: 0 or a
//   Status code), then zero or more i16 values, all little-endian.
// Requests carry the call's arguments, replies its result (one value, or
// field/entry triples for ReadLogEntries), events their arguments.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace protocol::calllink {

inline constexpr std::size_t kHeaderSize = 4;
inline constexpr std::size_t kFixedBody = 5;
// Large enough for a reply of 10000 log entries; anything longer is refused.
inline constexpr std::size_t kMaxBody = 65536;
inline constexpr std::size_t kMaxValues = (kMaxBody - kFixedBody) / 2;
inline constexpr int kMaxLogEntriesPerReply = 10000;

enum class Kind : std::uint8_t { Request = 1, Reply = 2, Event = 3 };

// Reply status: why the brick refused a call.
enum class Status : std::uint8_t {
    Ok = 0,
    UnknownCall = 1,   // no such DISPID
    BadArguments = 2,  // wrong number of arguments
    NoSuchEntry = 3,   // ReadLogEntries outside the log
    NoFirmware = 4,    // the brick has only its ROM; the values are its version, major and minor
};

namespace id {
inline constexpr std::uint8_t EndTaskDefinition = 6;
inline constexpr std::uint8_t OpenLink = 22;
inline constexpr std::uint8_t Beep = 23;
inline constexpr std::uint8_t SignalOnBrick = 24;
inline constexpr std::uint8_t BrickResponds = 37;
inline constexpr std::uint8_t BeginTaskDefinition = 39;
inline constexpr std::uint8_t SetInputType = 42;
inline constexpr std::uint8_t SetInputMode = 43;
inline constexpr std::uint8_t SelectProgramSlot = 48;
inline constexpr std::uint8_t EndRepeat = 53;
inline constexpr std::uint8_t WaitFor = 59;
inline constexpr std::uint8_t BeginRepeat = 60;
inline constexpr std::uint8_t SetLogSize = 66;
inline constexpr std::uint8_t LogSample = 67;
inline constexpr std::uint8_t ReadLogEntries = 68;
inline constexpr std::uint8_t CloseLink = 85;
inline constexpr std::uint8_t OnDownloadDone = 4;  // event
}  // namespace id

struct CallInfo {
    std::uint8_t id;
    const char* name;
    int argc;
};

// The control's methods, in DISPID order.
const std::vector<CallInfo>& calls();
const CallInfo* findCall(std::uint8_t id);
const CallInfo* findCall(const std::string& name);  // case-insensitive
// The call's name for texts and traces, or its number when it has none.
std::string callName(std::uint8_t id);

struct Message {
    Kind kind = Kind::Request;
    std::uint8_t id = 0;
    std::uint16_t seq = 0;
    std::uint8_t status = 0;
    std::vector<std::int16_t> values;

    bool operator==(const Message&) const = default;
};

// Appends the frame of m to out. m.values must not exceed kMaxValues.
void encode(const Message& m, std::vector<std::uint8_t>& out);
std::vector<std::uint8_t> encode(const Message& m);

// Incremental decoder for a byte stream. After an error it stays failed and
// error() says why; the connection is then to be closed.
class Decoder {
public:
    void feed(const std::uint8_t* data, std::size_t size);
    // The next complete message, or nothing (need more bytes, or failed).
    std::optional<Message> next();
    bool failed() const { return !m_error.empty(); }
    const std::string& error() const { return m_error; }
    std::size_t buffered() const { return m_buffer.size() - m_pos; }

private:
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_pos = 0;
    std::string m_error;
};

// "SetInputMode 0 4 0": the DISPID's name (or its number) and the values.
std::string traceLine(const Message& m);

}  // namespace protocol::calllink
