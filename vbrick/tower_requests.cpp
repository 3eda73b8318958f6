/*
 * Answers one tower request at a time. handle first compares the payload with the last remembered
 * one, and otherwise passes it to carryOut, which looks it up, tests its length and picks a
 * handler by opcode and by whether firmware is loaded. The handlers index the payload without
 * bounds tests of their own, so they are to be reached only through carryOut. They share the
 * download under way, the ROM's state and the notes, which handle gives out with the reply. An
 * empty reply means silence, and such a request is not remembered.
 */
#include "tower_requests.h"

#include "protocol/bytes.h"

#include <algorithm>

namespace vbrick {

namespace tower = protocol::tower;
namespace op = protocol::tower::op;
namespace status = protocol::tower::status;

namespace {

using protocol::bytes::putBigShort;
using protocol::bytes::putShort;
using protocol::bytes::shortAt;

}  // namespace

// Walks the parameter letters of the request table alongside the payload. A payload cut short ends
// the line after its last whole parameter, so a damaged packet can still be described.
std::string TowerRequests::describe(const Bytes& payload)
{
    if (payload.empty())
        return "Empty";
    const tower::RequestInfo* info = tower::findRequest(payload[0]);
    if (!info) {
        static const char digits[] = "0123456789ABCDEF";
        // The high and the low half of the byte each pick one digit: 0xA7 gives "Unknown 0xA7".
        return std::string("Unknown 0x") + digits[payload[0] >> 4] + digits[payload[0] & 0xF];
    }
    std::string line = info->name;
    std::size_t at = 1;
    for (const char* f = info->params; *f; ++f) {
        const std::size_t need = *f == 'b' ? 1 : 2;
        if (at + need > payload.size())
            break;
        // Only 's' keeps the sign: a short with all its bits set prints as -1 under 's' and as
        // 65535 under the other two-byte letters.
        const int value = *f == 'b' ? payload[at] : *f == 's' ? shortAt(payload, at) : static_cast<std::uint16_t>(shortAt(payload, at));
        line += ' ' + std::to_string(value);
        at += need;
    }
    return line;
}

// Decides between the stored reply and carrying the request out. The memory is updated after
// carryOut, because what is remembered depends on whether a reply came.
TowerRequests::Outcome TowerRequests::handle(const Bytes& payload)
{
    Outcome outcome;
    if (payload.empty())
        return outcome;
    const tower::RequestInfo* info = tower::findRequest(payload[0]);
    // An unknown request gets no reply, so nothing of it is remembered.
    const tower::Memory memory = info ? info->memory : tower::Memory::Repeats;
    // The same packet again gets the same reply and is not carried out twice.
    if (memory == tower::Memory::Repeats && m_lastRequest && payload == *m_lastRequest) {
        // The comparison covers the parameters too, so the same opcode with other parameters is
        // carried out. The stored reply belongs to this request because both are written together
        // below.
        outcome.reply = m_lastReply;
        outcome.repeated = true;
        return outcome;
    }
    m_notes.clear();
    outcome.reply = carryOut(payload);
    outcome.notes = std::move(m_notes);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    m_notes.clear();
    // A clearing request empties the memory even when it got no reply, so the next packet is
    // carried out whatever came before.
    if (memory == tower::Memory::Clears) {
        m_lastRequest.reset();
    } else if (outcome.reply && memory == tower::Memory::Repeats) {
        // A request that got no reply was not carried out: the memory keeps the one before.
        m_lastRequest = payload;
        m_lastReply = *outcome.reply;
    }
    return outcome;
}

// Gatekeeper for the handlers: each gets a payload with a known opcode and the length
// requestLength gives for it. The payload must not be empty, which handle ensures.
std::optional<TowerRequests::Bytes> TowerRequests::carryOut(const Bytes& p)
{
    const tower::RequestInfo* info = tower::findRequest(p[0]);
    const std::optional<int> length = tower::requestLength(p.data(), p.size());
    // The length must match exactly: one byte more or less and the request is met with silence.
    if (!info || !length || *length < 1 || static_cast<std::size_t>(*length) != p.size())
        return std::nullopt;
    if (!firmware() && !info->rom)
        return std::nullopt;  // the ROM knows nothing of programs, sensors or the log
    switch (info->op) {
    case op::Alive:
    case op::Versions:
    case op::DeleteFirmware: return keyedRequest(p);
    case op::StartFirmwareDownload:
    case op::UnlockFirmware: return firmware() ? std::nullopt : romRequest(p);
    // The same opcode carries program blocks while firmware runs and firmware blocks while the ROM
    // answers.
    case op::TransferData: return firmware() ? transferData(p) : romRequest(p);
    case op::StartTaskDownload: return startDownload(p);
    case op::SetLogSize: return setLogSize(p);
    default: return command(p);
    }
}

std::optional<TowerRequests::Bytes> TowerRequests::keyedRequest(const Bytes& p)
{
    Bytes reply{tower::replyOpcode(p[0])};
    // With both ends given, std::equal also compares the lengths, so a key with a byte too many
    // fails. The alive branch ignores the result.
    const bool keyOk = std::equal(tower::kVersionsKey.begin(), tower::kVersionsKey.end(), p.begin() + 1, p.end());
    switch (tower::baseOpcode(p[0])) {
    case op::Versions:
        if (!keyOk)
            return std::nullopt;
        putBigShort(reply, kRomMajor);
        putBigShort(reply, kRomMinor);
        putBigShort(reply, firmware() ? kFirmwareMajor : 0);
        putBigShort(reply, firmware() ? kFirmwareMinor : 0);
        break;
    case op::DeleteFirmware:
        if (!keyOk)
            return std::nullopt;
        // A brick already down to its ROM has nothing to erase here and still confirms.
        if (firmware())
            eraseFirmware();
        break;
    default: break;  // alive
    }
    return reply;
}

// Opens a program download without touching the stored task: the old code stays until the last
// block has come and storeTask replaces it.
std::optional<TowerRequests::Bytes> TowerRequests::startDownload(const Bytes& p)
{
    Bytes reply{tower::replyOpcode(p[0])};
    m_download.reset();  // a start, granted or not, ends the download before it
    const int slot = m_brick.selectedSlot();
    const int task = shortAt(p, 2);
    // Read unsigned, so an announced size of 0x8000 or more stays a large size and fails against
    // the room instead of turning negative.
    const std::size_t size = static_cast<std::uint16_t>(shortAt(p, 4));
    if (task < 0 || task >= Brick::kTasks) {
        reply.push_back(status::BadTask);
        return reply;
    }
    // A task of the same number is replaced, so its bytes count as free.
    const auto& tasks = m_brick.tasks(slot);
    const auto old = tasks.find(task);
    // With 100 bytes free and an old task of 40, the room is 140: a new task of 130 fits, one of
    // 141 gets NoMemory.
    const int room = m_brick.freeMemory() + (old != tasks.end() ? static_cast<int>(old->second.size()) : 0);
    if (static_cast<int>(size) > room) {
        reply.push_back(status::NoMemory);
        return reply;
    }
    // The slot is fixed here, so selecting another program during the transfer does not change
    // where the task is stored. Blocks are counted from 1.
    m_download = Download{slot, task, size, 1, {}};
    m_download->code.reserve(size);
    reply.push_back(status::Ok);
    return reply;
}

std::optional<TowerRequests::Bytes> TowerRequests::setLogSize(const Bytes& p)
{
    Bytes reply{tower::replyOpcode(p[0])};
    const int n = shortAt(p, 1);
    // The download under way has its room reserved.
    const int reserved = m_download ? static_cast<int>(m_download->length) : 0;
    // The present log gives its bytes back, as it is replaced. With 100 bytes free, a log taking
    // 30 and a download announced at 50, the room is 80.
    const int room = m_brick.freeMemory() + m_brick.logSize() * Brick::kLogEntryBytes - reserved;
    if (n < 0 || n > Brick::kMaxLogSize || n * Brick::kLogEntryBytes > room) {
        reply.push_back(status::NoMemory);
        return reply;
    }
    m_brick.setLogSize(n);
    reply.push_back(status::Ok);
    return reply;
}

// The requests that act on the brick at once and need no state of the tower's.
std::optional<TowerRequests::Bytes> TowerRequests::command(const Bytes& p)
{
    namespace sensor = tower::sensor;
    Bytes reply{tower::replyOpcode(p[0])};
    const int slot = m_brick.selectedSlot();
    switch (tower::baseOpcode(p[0])) {
    case op::Battery: putShort(reply, kBatteryMillivolts); break;
    case op::SelectProgram:
        // A slot out of range changes nothing but is still answered, and the range checks for
        // sounds, sensors and variables below work the same way.
        if (p[1] < Brick::kSlots) {
            m_brick.stop();
            m_brick.selectSlot(p[1]);
        }
        break;
    case op::StopAllTasks: m_brick.stop(); break;
    case op::DeleteTask:
        // Stopping comes first, so the task is not running when its code goes.
        m_brick.stopTask(p[1]);
        m_brick.deleteTask(slot, p[1]);
        break;
    case op::DeleteAllTasks:
        m_brick.stop();
        m_brick.deleteAllTasks(slot);
        break;
    case op::ReadLog: {
        const Bytes records = logRecordsReply(shortAt(p, 1), shortAt(p, 3));
        reply.insert(reply.end(), records.begin(), records.end());
        break;
    }
    case op::PlaySound:
        if (tower::sound::valid(p[1]))
            m_brick.playSound(p[1]);
        break;
    case op::PlayTone: m_brick.playTone(static_cast<std::uint16_t>(shortAt(p, 1)), p[3]); break;
    case op::SetSensorType:
        if (sensor::validInput(p[1]) && sensor::validType(p[2]))
            m_brick.setInputType(p[1], p[2]);
        break;
    case op::SetSensorMode:
        if (sensor::validInput(p[1]))
            m_brick.setInputMode(p[1], sensor::modeOf(p[2]), sensor::slopeOf(p[2]));
        break;
    case op::LogValue:
        // A source the log cannot take is passed over; only a full log has a status of its own.
        reply.push_back(m_brick.logValue(p[1], p[2]) == Brick::LogResult::Full ? status::LogFull : status::Ok);
        break;
    case op::StopTask: m_brick.stopTask(p[1]); break;
    case op::SetVariable:
        // What is stored is the value the source p[2] yields for the argument in bytes 3 and 4, so
        // it is looked up at the moment of the request.
        if (tower::source::validVariable(p[1]))
            m_brick.setVariable(p[1], m_brick.sourceValue(p[2], shortAt(p, 3)));
        break;
    default: return std::nullopt;
    }
    return reply;
}

// Takes one program block: index in bytes 1 and 2, data size in bytes 3 and 4, data from byte 5,
// then the checksum. Blocks are collected in m_download, and the brick gets the task only when
// block 0 completes the announced length.
std::optional<TowerRequests::Bytes> TowerRequests::transferData(const Bytes& p)
{
    Bytes reply{tower::replyOpcode(p[0])};
    if (!m_download) {
        reply.push_back(status::NoDownload);
        return reply;
    }
    const int index = static_cast<std::uint16_t>(shortAt(p, 1));
    const std::size_t size = static_cast<std::uint16_t>(shortAt(p, 3));
    // Blocks come as 1, 2, ... and the last as 0; any other index is not
    // the one the brick waits for, and it keeps still.
    if (index != 0 && index != m_download->nextIndex)
        return std::nullopt;
    const auto data = p.begin() + 5;
    if (index != 0) {
        const std::uint8_t sum = tower::checksum(p.data() + 5, size);
        // A mismatch leaves nextIndex and the collected code as they were, so a block with the
        // same index is still the one expected.
        if (sum != p[5 + size]) {
            reply.push_back(status::BlockChecksum);
            return reply;
        }
    }
    // With 26 bytes announced and 20 held, a block of 10 would make 30 and drops the download. A
    // block after that gets NoDownload.
    if (m_download->code.size() + size > m_download->length) {
        // More than announced: the download as a whole fails its check.
        m_download.reset();
        reply.push_back(status::FirmwareChecksum);
        return reply;
    }
    m_download->code.insert(m_download->code.end(), data, data + static_cast<long>(size));
    if (index != 0) {
        ++m_download->nextIndex;
        reply.push_back(status::Ok);
        return reply;
    }
    // Block 0 ends the download, stored or not.
    Download done = std::move(*m_download);
    m_download.reset();
    // Too few bytes store nothing either: at 20 of 26 announced, a task stored earlier under this
    // number remains.
    if (done.code.size() != done.length) {
        reply.push_back(status::FirmwareChecksum);
        return reply;
    }
    static const char digits[] = "0123456789abcdef";
    // The note needs the code and its size, so it is built before storeTask is given the bytes by
    // move.
    std::string note = "Stored " + std::to_string(done.slot) + ' ' + std::to_string(done.task) + ' ' +
                       std::to_string(done.code.size()) + ' ';
    for (std::uint8_t b : done.code)
        note += {digits[b >> 4], digits[b & 0xF]};
    m_notes.push_back(std::move(note));
    m_brick.storeTask(done.slot, done.task, std::move(done.code));
    m_brick.programStored(done.slot);
    reply.push_back(status::Ok);
    return reply;
}

// Answers the requests of a firmware download while no firmware runs: start, blocks, unlock. The
// ROM model judges each step, and this method turns its verdict into a reply, a note or silence.
std::optional<TowerRequests::Bytes> TowerRequests::romRequest(const Bytes& p)
{
    Bytes reply{tower::replyOpcode(p[0])};
    switch (tower::baseOpcode(p[0])) {
    case op::StartFirmwareDownload:
        // A new start forgets the refusal of the last unlock, so lastRefusal speaks only of the
        // current attempt.
        m_refusal = Rom::Unlock::Accepted;
        reply.push_back(m_rom.start(static_cast<std::uint16_t>(shortAt(p, 1)), static_cast<std::uint16_t>(shortAt(p, 3))));
        return reply;
    case op::TransferData: {
        const int index = static_cast<std::uint16_t>(shortAt(p, 1));
        const std::size_t size = static_cast<std::uint16_t>(shortAt(p, 3));
        // The byte after the data is handed over as the block's checksum. The ROM may give no
        // status, and then the brick stays silent.
        const std::optional<std::uint8_t> status = m_rom.block(index, p.data() + 5, size, p[5 + size]);
        if (!status)
            return std::nullopt;
        reply.push_back(*status);
        return reply;
    }
    case op::UnlockFirmware: {
        if (!std::equal(tower::kUnlockKey.begin(), tower::kUnlockKey.end(), p.begin() + 1))
            return std::nullopt;
        m_refusal = m_rom.unlock();
        if (m_refusal != Rom::Unlock::Accepted) {
            // The ROM buzzes low, keeps still and stays a ROM.
            static const char* const why[] = {"", "incomplete", "checksum", "signature"};
            // The verdict's number is the index into the texts, so their order must follow
            // Rom::Unlock and a value added there needs a text here.
            m_notes.push_back(std::string("FirmwareRefused ") + why[static_cast<int>(m_refusal)]);
            m_brick.playSound(tower::sound::LowBuzz);
            return std::nullopt;
        }
        // A fresh firmware starts with empty program slots and no log.
        eraseFirmware();
        // Must come after eraseFirmware, which ends by marking the firmware as gone.
        setFirmware(true);
        m_notes.push_back("FirmwareLoaded " + std::to_string(kFirmwareMajor) + ' ' + std::to_string(kFirmwareMinor));
        reply.insert(reply.end(), tower::kUnlockReply, tower::kUnlockReply + tower::kUnlockReplyLength);
        return reply;
    }
    default: return std::nullopt;
    }
}

// m_lastReply may stay as it is: it is read only while m_lastRequest is set.
void TowerRequests::powerCut()
{
    m_download.reset();
    m_rom.forgetDownload();
    m_lastRequest.reset();
}

// Also ends both kinds of download. Tasks are stopped before their code is deleted. Called for the
// delete request and again by a successful unlock, which then sets the firmware flag itself.
void TowerRequests::eraseFirmware()
{
    m_brick.stop();
    for (int slot = 0; slot < Brick::kSlots; ++slot)
        m_brick.deleteAllTasks(slot);
    m_brick.setLogSize(0);
    m_download.reset();
    m_rom.clear();
    setFirmware(false);
}

// Either every record asked for is returned or none: a range reaching past the end is not
// shortened.
TowerRequests::Bytes TowerRequests::logRecordsReply(int first, int count) const
{
    Bytes out;
    // Entry 0, the size entry, counts as well. With 24 samples the total is 25: reading 25 from 0
    // works, reading 25 from 1 would need 26 and gets nothing.
    const int total = m_brick.logCount() + 1;
    // A read outside the log, or longer than one reply carries, gets no records.
    if (first < 0 || count < 0 || count > kMaxRecordsPerReply || first + count > total)
        return out;
    out.reserve(static_cast<std::size_t>(count) * tower::record::kSize);
    for (int e = first; e < first + count; ++e) {
        const LogEntry entry = m_brick.logEntry(e);
        // Every sample came through logValue, which takes only what a record can name.
        const std::uint8_t kind =
            e == 0 ? tower::record::SizeEntry : tower::recordKind(entry[0], entry[1]).value_or(tower::record::SizeEntry);
        out.push_back(kind);
        putShort(out, entry[2]);
    }
    return out;
}

}  // namespace vbrick
