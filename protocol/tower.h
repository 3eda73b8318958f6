#pragma once
// The brick's own packet protocol, as the infrared tower carries it. Shared by
// the control (which sends requests and scans for replies) and the virtual
// brick (which parses requests and sends replies). Plain C++ on purpose: the
// fuzz targets build it with clang alone. The control's ReplyScanner and the
// brick's RequestParser read these packets (reply_scanner.h, request_parser.h).
//
// A packet is 55 FF 00, then every payload byte followed by its complement,
// then the checksum (sum of the payload bytes mod 256) and its complement.
// The payload is an opcode and its parameters; a reply's opcode is the
// complement of its request's. Every request opcode has two forms differing
// in kToggleBit: the brick carries out a command once, so a repeated command
// alternates the forms and a retry sends the identical packet.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace protocol::tower {

// Request opcodes, in the form without kToggleBit.
namespace op {
inline constexpr std::uint8_t Alive = 0x10;
inline constexpr std::uint8_t Battery = 0x30;
inline constexpr std::uint8_t Versions = 0x15;
inline constexpr std::uint8_t SelectProgram = 0x91;
inline constexpr std::uint8_t StopAllTasks = 0x50;
inline constexpr std::uint8_t DeleteTask = 0x61;
inline constexpr std::uint8_t DeleteAllTasks = 0x40;
inline constexpr std::uint8_t StartTaskDownload = 0x25;
inline constexpr std::uint8_t TransferData = 0x45;
inline constexpr std::uint8_t SetLogSize = 0x52;
inline constexpr std::uint8_t ReadLog = 0xA4;
inline constexpr std::uint8_t PlaySound = 0x51;
inline constexpr std::uint8_t PlayTone = 0x23;
inline constexpr std::uint8_t SetSensorType = 0x32;
inline constexpr std::uint8_t SetSensorMode = 0x42;
inline constexpr std::uint8_t LogValue = 0x62;
inline constexpr std::uint8_t StopTask = 0x81;
inline constexpr std::uint8_t SetVariable = 0x14;
// What a brick without firmware (its ROM) answers besides alive and versions.
inline constexpr std::uint8_t DeleteFirmware = 0x65;
inline constexpr std::uint8_t StartFirmwareDownload = 0x75;
inline constexpr std::uint8_t UnlockFirmware = 0xA5;
}  // namespace op

inline constexpr std::uint8_t kToggleBit = 0x08;
constexpr std::uint8_t baseOpcode(std::uint8_t op) { return static_cast<std::uint8_t>(op & ~kToggleBit); }
constexpr std::uint8_t replyOpcode(std::uint8_t requestOp) { return static_cast<std::uint8_t>(~requestOp); }

// UnlockFirmware's reply text (its data), when the ROM took the image.
inline constexpr char kUnlockReply[] = "Just a bit off the block!";
inline constexpr std::size_t kUnlockReplyLength = sizeof kUnlockReply - 1;

// What the brick does with the same packet again (the toggle rule).
enum class Memory {
    Repeats,    // answered from its memory of the last command, not carried out twice
    Clears,     // alive: carried out, and the memory forgotten
    EveryTime,  // carried out every time, an identical retry included; the memory stays as it was
};

// One request, as the brick knows it. The one table of the requests: the
// packet lengths, the reply scanner's data length, the request parser, the
// virtual brick and its trace all read it.
struct RequestInfo {
    std::uint8_t op;  // the form without kToggleBit
    const char* name;  // as the trace shows it
    // The parameters after the opcode: b a byte, s a signed short, u an
    // unsigned short. TransferData's data and block checksum follow them.
    const char* params;
    int replyData;  // data bytes after the reply's opcode; kRecordsReply for read log
    Memory memory;
    bool rom;  // a brick without firmware answers it from its ROM
};
// Read log's reply carries its count of records (an error reply none).
inline constexpr int kRecordsReply = -1;

inline constexpr RequestInfo kRequests[] = {
    {op::Alive, "Alive", "", 0, Memory::Clears, true},
    {op::Battery, "Battery", "", 2, Memory::Repeats, false},
    {op::Versions, "Versions", "bbbbb", 8, Memory::Repeats, true},
    {op::SelectProgram, "SelectProgram", "b", 0, Memory::Repeats, false},
    {op::StopAllTasks, "StopAllTasks", "", 0, Memory::Repeats, false},
    {op::DeleteTask, "DeleteTask", "b", 0, Memory::Repeats, false},
    {op::DeleteAllTasks, "DeleteAllTasks", "", 0, Memory::Repeats, false},
    {op::StartTaskDownload, "StartTaskDownload", "bss", 1, Memory::EveryTime, false},
    {op::TransferData, "TransferData", "ss", 1, Memory::EveryTime, true},
    {op::SetLogSize, "SetLogSize", "s", 1, Memory::Repeats, false},
    {op::ReadLog, "ReadLog", "ss", kRecordsReply, Memory::EveryTime, false},
    {op::PlaySound, "PlaySound", "b", 0, Memory::Repeats, false},
    {op::PlayTone, "PlayTone", "sb", 0, Memory::Repeats, false},
    {op::SetSensorType, "SetSensorType", "bb", 0, Memory::Repeats, false},
    {op::SetSensorMode, "SetSensorMode", "bb", 0, Memory::Repeats, false},
    {op::LogValue, "LogValue", "bb", 1, Memory::Repeats, false},
    {op::StopTask, "StopTask", "b", 0, Memory::Repeats, false},
    {op::SetVariable, "SetVariable", "bbs", 0, Memory::Repeats, false},
    {op::DeleteFirmware, "DeleteFirmware", "bbbbb", 0, Memory::Repeats, true},
    {op::StartFirmwareDownload, "StartFirmwareDownload", "uub", 1, Memory::EveryTime, true},
    {op::UnlockFirmware, "UnlockFirmware", "bbbbb", static_cast<int>(kUnlockReplyLength), Memory::Repeats, true},
};

// The request of an opcode in either toggle form; nullptr for no request.
constexpr const RequestInfo* findRequest(std::uint8_t opcode)
{
    for (const RequestInfo& r : kRequests)
        if (r.op == baseOpcode(opcode))
            return &r;
    return nullptr;
}

// The bytes of a request's parameters as its table entry lists them.
constexpr int paramsLength(const RequestInfo& r)
{
    int n = 0;
    for (const char* f = r.params; *f; ++f)
        n += *f == 'b' ? 1 : 2;
    return n;
}

// The brick keeps no memory of the last packet for these: it carries them
// out every time they come, an identical retry included. So after a lost
// reply a block's retry meets silence (its index is no longer the next) and
// the last block's retry status 6 (no download open).
constexpr bool carriedOutEveryTime(std::uint8_t op)
{
    const RequestInfo* r = findRequest(op);
    return r && r->memory == Memory::EveryTime;
}

inline constexpr std::array<std::uint8_t, 3> kHeader = {0x55, 0xFF, 0x00};
// Sent before a packet to the USB tower, which tends to lose the first byte it sends.
inline constexpr std::uint8_t kFiller = 0xFF;
// Bytes the sender may put before a packet: a filler, then the header.
inline constexpr std::array<std::uint8_t, 4> kLeadIn = {kFiller, kHeader[0], kHeader[1], kHeader[2]};
// Sent before a packet that follows a silence. A misheard byte may have put
// the brick's receiver out of step, locked onto a header lookalike inside a
// block's data (a data byte FF goes as FF 00) and waiting for thousands of
// bytes. The same byte three times is a complement pair in no phase, so a
// receiver inside a packet drops it and hunts for a header again; one in step
// ignores bytes outside a packet. Not AA, which pairs with the 55 after it,
// nor a byte of the header.
inline constexpr std::array<std::uint8_t, 3> kResync = {0x33, 0x33, 0x33};

// The parameter of PlaySound.
namespace sound {
inline constexpr std::uint8_t Blip = 0;
inline constexpr std::uint8_t BeepBeep = 1;
inline constexpr std::uint8_t FallingTones = 2;
inline constexpr std::uint8_t RisingTones = 3;
inline constexpr std::uint8_t LowBuzz = 4;
inline constexpr std::uint8_t FastRising = 5;
constexpr bool valid(int sound) { return sound >= Blip && sound <= FastRising; }
}  // namespace sound

// Sensor types (SetSensorType) and modes (SetSensorMode's code is mode * 32 + slope).
namespace sensor {
inline constexpr std::uint8_t TypeNone = 0, TypeTouch = 1, TypeTemperature = 2, TypeLight = 3, TypeRotation = 4;
inline constexpr std::uint8_t ModeRaw = 0, ModeBoolean = 1, ModeEdges = 2, ModePulses = 3, ModePercent = 4,
                              ModeCelsius = 5, ModeFahrenheit = 6, ModeAngle = 7;
inline constexpr int kModeShift = 5;  // the slope takes the low five bits
inline constexpr int kMaxSlope = 31;
inline constexpr int kInputs = 3;
constexpr std::uint8_t modeCode(int mode, int slope) { return static_cast<std::uint8_t>(mode << kModeShift | slope); }
constexpr int modeOf(std::uint8_t code) { return code >> kModeShift; }
constexpr int slopeOf(std::uint8_t code) { return code & kMaxSlope; }
// The checks every side makes of a sensor command's operands.
constexpr bool validInput(int input) { return input >= 0 && input < kInputs; }
constexpr bool validType(int type) { return type >= TypeNone && type <= TypeRotation; }
constexpr bool validMode(int mode) { return mode >= ModeRaw && mode <= ModeAngle; }
constexpr bool validSlope(int slope) { return slope >= 0 && slope <= kMaxSlope; }
}  // namespace sensor

// Source kinds of the log, wait and loop commands (the same numbers as the
// call link's source types).
namespace source {
inline constexpr std::uint8_t Variable = 0;
inline constexpr std::uint8_t Timer = 1;
inline constexpr std::uint8_t Constant = 2;
inline constexpr std::uint8_t MotorState = 3;
inline constexpr std::uint8_t Random = 4;
inline constexpr std::uint8_t ProgramSlot = 8;
inline constexpr std::uint8_t SensorValue = 9;
inline constexpr std::uint8_t SensorType = 10;
inline constexpr std::uint8_t SensorMode = 11;
inline constexpr std::uint8_t SensorRaw = 12;
inline constexpr std::uint8_t SensorBoolean = 13;
inline constexpr std::uint8_t Clock = 14;
inline constexpr std::uint8_t Message = 15;
inline constexpr int kVariables = 32;
inline constexpr int kTimers = 4;
constexpr bool validVariable(int number) { return number >= 0 && number < kVariables; }
constexpr bool validTimer(int number) { return number >= 0 && number < kTimers; }
}  // namespace source

// The key the Versions request must carry; a wrong key gets no reply.
// DeleteFirmware carries the same.
inline constexpr std::array<std::uint8_t, 5> kVersionsKey = {0x01, 0x03, 0x05, 0x07, 0x0B};
// UnlockFirmware's key (its reply text is kUnlockReply).
inline constexpr std::array<std::uint8_t, 5> kUnlockKey = {0x4C, 0x45, 0x47, 0x4F, 0xAE};

// Status bytes of the replies that carry one.
namespace status {
inline constexpr std::uint8_t Ok = 0;
inline constexpr std::uint8_t NoMemory = 1;          // start download, set log size
inline constexpr std::uint8_t BadTask = 2;           // start download
inline constexpr std::uint8_t BlockChecksum = 3;     // transfer data
inline constexpr std::uint8_t FirmwareChecksum = 4;  // transfer data
inline constexpr std::uint8_t NoDownload = 6;        // transfer data without a start
inline constexpr std::uint8_t LogFull = 1;           // log a value
}  // namespace status

// Record kinds of a read-log reply: top three bits the source, low five the number.
namespace record {
inline constexpr std::uint8_t SizeEntry = 0xFF;  // entry 0: the log's fill, itself included
inline constexpr std::uint8_t Variable = 0x00;   // 0x00-0x1F: variable 0-31
inline constexpr std::uint8_t Timer = 0x20;      // 0x20-0x23: timer 0-3
inline constexpr std::uint8_t Sensor = 0x40;     // 0x40-0x42: input 0-2
inline constexpr std::uint8_t Clock = 0x80;
inline constexpr std::size_t kSize = 3;  // kind, value (signed short)
}  // namespace record

// A record kind as the call link reports it: source type 0, 1, 9 or 14 and
// the number. The size entry gives {0, 0} (the call link's entry 0). Nothing
// for a kind outside the table.
struct RecordSource {
    int type;
    int number;
    bool operator==(const RecordSource&) const = default;
};
std::optional<RecordSource> recordSource(std::uint8_t kind);
// The other way, for the sources the log command takes (0, 1, 9, 14).
std::optional<std::uint8_t> recordKind(int sourceType, int number);

// Records per read-log request: the count the brick's own host software is
// known to read (a reply of 1 + 150 data bytes), and the most the control
// asks for, which keeps the reply within the practical limit of about 256
// data bytes (1 + 240, the checksum besides).
inline constexpr int kKnownReadLogCount = 50;
inline constexpr int kMaxReadLogCount = 80;
// The longest data a transfer-data request may carry here; a parser takes a
// longer length field for junk, so a stray byte cannot make it wait for 64 KB.
// (The size of the blocks sent is the transfer's: protocol/transfer.h.)
inline constexpr std::size_t kMaxTransferLength = 256;
// The payload of a transfer-data request carrying `size` bytes: opcode, block
// index, length, the data, their checksum.
constexpr std::size_t transferDataLength(std::size_t size) { return 1 + 2 + 2 + size + 1; }

// The versions' reply: four big-endian shorts, the ROM's major and minor,
// then the firmware's. A firmware 0.0 is none: only the ROM answered.
struct Versions {
    int romMajor = 0, romMinor = 0;
    int firmwareMajor = 0, firmwareMinor = 0;
    bool hasFirmware() const { return firmwareMajor != 0 || firmwareMinor != 0; }
};
// data: the reply's 8 data bytes after its opcode.
Versions readVersions(const std::uint8_t* data);

// A byte and its complement, as a packet carries each.
constexpr bool pairOk(std::uint8_t value, std::uint8_t comp) { return static_cast<std::uint8_t>(value ^ comp) == 0xFF; }

// The packet of a payload: header, byte-and-complement pairs, checksum pair.
std::vector<std::uint8_t> encodePacket(const std::vector<std::uint8_t>& payload);
std::uint8_t checksum(const std::uint8_t* payload, std::size_t size);

// The whole payload length (opcode + parameters) of a request starting at
// payload[0], from its opcode in either toggle form. TransferData's comes from
// its length field: nothing while fewer than 5 bytes are there, -1 for a
// length above kMaxTransferLength. Unknown opcode: -1. Nothing when have is 0.
std::optional<int> requestLength(const std::uint8_t* payload, std::size_t have);
// The number of data bytes after the reply's opcode for a complete request
// payload: read-log's is its count times 3 (the full reply; an error reply
// has none); -1 for an unknown opcode.
int replyDataLength(const std::uint8_t* payload, std::size_t size);

}  // namespace protocol::tower
