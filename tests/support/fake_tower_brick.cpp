#include "fake_tower_brick.h"

#include "protocol/bytes.h"
#include "protocol/srecord.h"
#include "protocol/hunting_receiver.h"
#include "protocol/request_parser.h"
#include "protocol/tower.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace testsupport {

namespace tw = protocol::tower;
namespace sr = protocol::srecord;

namespace {

using protocol::bytes::putBigShort;
using protocol::bytes::putShort;
// The fake reads its fields unsigned.
constexpr auto shortAt = protocol::bytes::wordAt;

// The requests as the brick's protocol notes list them, written here apart
// from the project's table (protocol/tower.h), which this brick checks: a
// wrong entry there no longer parses the same on both sides.
struct Known {
    std::uint8_t op;  // the form without bit 0x08
    int params;       // bytes after the opcode; transfer data: before its data
    bool everyTime;   // no memory of the last packet: carried out every time
};
constexpr Known kKnown[] = {
    {0x10, 0, false},  // alive
    {0x30, 0, false},  // battery
    {0x15, 5, false},  // versions: the key
    {0x91, 1, false},  // select program
    {0x50, 0, false},  // stop all tasks
    {0x61, 1, false},  // delete task
    {0x40, 0, false},  // delete all tasks
    {0x25, 5, true},   // start task download: 0, task, length
    {0x45, 4, true},   // transfer data: index, length (then data, checksum)
    {0x52, 2, false},  // set log size
    {0xA4, 4, true},   // read log: first, count
    {0x51, 1, false},  // play sound
    {0x23, 3, false},  // play tone: frequency, duration
    {0x32, 2, false},  // set sensor type
    {0x42, 2, false},  // set sensor mode
    {0x62, 2, false},  // log a value: source, number
    {0x81, 1, false},  // stop task
    {0x14, 4, false},  // set variable: variable, source, short value
    {0x65, 5, false},  // delete firmware: the key
    {0x75, 5, true},   // start firmware download: start, checksum, 0
    {0xA5, 5, false},  // unlock firmware: the key
};
// The longest transfer data this brick takes; longer is junk to it.
constexpr std::size_t kLongestData = 256;

const Known* known(std::uint8_t opcode)
{
    for (const Known& k : kKnown)
        if (k.op == (opcode & ~0x08))
            return &k;
    return nullptr;
}

// The payload length of a request by this brick's own table.
std::optional<int> knownLength(const std::uint8_t* payload, std::size_t have)
{
    if (have == 0)
        return std::nullopt;
    const Known* k = known(payload[0]);
    if (!k)
        return -1;
    if (k->op != 0x45)
        return 1 + k->params;
    if (have < 5)
        return std::nullopt;
    const std::size_t data = protocol::bytes::littleWord(payload + 3);
    return data > kLongestData ? -1 : static_cast<int>(1 + 4 + data + 1);
}

}  // namespace

FakeTowerBrick::FakeTowerBrick()
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
        std::abort();
    m_slavePath = ::ptsname(m_master);
    // Held open so the line keeps its raw settings between the control's opens.
    m_slaveKeep = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t {};
    ::tcgetattr(m_slaveKeep, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(m_slaveKeep, TCSANOW, &t);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        std::abort();
    setLog({});
    m_romMemory.assign(sr::kImageEnd - sr::kImageStart, 0);
    m_thread = std::thread([this] { run(); });
}

FakeTowerBrick::~FakeTowerBrick()
{
    unplug();
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void FakeTowerBrick::unplug()
{
    if (m_thread.joinable()) {
        m_stop = true;
        const char c = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wake[1], &c, 1);
        m_thread.join();
    }
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
    if (m_slaveKeep >= 0) {
        ::close(m_slaveKeep);
        m_slaveKeep = -1;
    }
}

void FakeTowerBrick::setFirmware(int major, int minor)
{
    std::lock_guard lock(m_mutex);
    m_fwMajor = major;
    m_fwMinor = minor;
}

void FakeTowerBrick::setBlockStatus(std::uint8_t status, int times)
{
    std::lock_guard lock(m_mutex);
    m_blockStatus = status;
    m_blockStatusTimes = times;
}

void FakeTowerBrick::setStartStatus(std::uint8_t status)
{
    std::lock_guard lock(m_mutex);
    m_startStatus = status;
}

void FakeTowerBrick::setReplyNoise(double percent, std::uint32_t seed)
{
    std::lock_guard lock(m_mutex);
    m_replyNoise = percent;
    m_replyRng.seed(seed);
}

void FakeTowerBrick::setRequestNoise(double percent, std::uint32_t seed)
{
    std::lock_guard lock(m_mutex);
    m_requestNoise = percent;
    m_requestRng.seed(seed);
}

void FakeTowerBrick::loseReplyToBlock(int index, int n)
{
    std::lock_guard lock(m_mutex);
    m_loseBlockReplies[index] = n;
}

void FakeTowerBrick::garbleReplyToBlock(int index, int n)
{
    std::lock_guard lock(m_mutex);
    m_garbleBlockReplies[index] = n;
}

void FakeTowerBrick::silentAtBlock(int index, int ms)
{
    std::lock_guard lock(m_mutex);
    m_silentAtBlock[index] = ms;
}

void FakeTowerBrick::powerCutAtBlock(int index)
{
    std::lock_guard lock(m_mutex);
    m_powerCutAtBlock.insert(index);
}

void FakeTowerBrick::setUnlockedVersion(int major, int minor)
{
    std::lock_guard lock(m_mutex);
    m_unlockedMajor = major;
    m_unlockedMinor = minor;
}

void FakeTowerBrick::setRepeatedLast(RepeatedLast what)
{
    std::lock_guard lock(m_mutex);
    m_repeatedLast = what;
}

std::vector<std::uint8_t> FakeTowerBrick::firmwareMemory() const
{
    std::lock_guard lock(m_mutex);
    return {m_romMemory.begin(), m_romMemory.begin() + static_cast<std::ptrdiff_t>(m_romHigh)};
}

bool FakeTowerBrick::firmwareLoaded() const
{
    std::lock_guard lock(m_mutex);
    return m_fwMajor != 0 || m_fwMinor != 0;
}

std::vector<int> FakeTowerBrick::blocksStored() const
{
    std::lock_guard lock(m_mutex);
    return m_blocksStored;
}

void FakeTowerBrick::setLog(const std::vector<Record>& records)
{
    std::lock_guard lock(m_mutex);
    m_log = records;
}

std::vector<std::vector<std::uint8_t>> FakeTowerBrick::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<std::vector<std::uint8_t>> FakeTowerBrick::executed() const
{
    std::lock_guard lock(m_mutex);
    return m_executed;
}

std::vector<std::uint8_t> FakeTowerBrick::rawReceived() const
{
    std::lock_guard lock(m_mutex);
    return m_raw;
}

std::uint64_t FakeTowerBrick::wireBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_wireBytes;
}

int FakeTowerBrick::selectedSlot() const
{
    std::lock_guard lock(m_mutex);
    return m_slot;
}

std::vector<std::uint8_t> FakeTowerBrick::program() const
{
    std::lock_guard lock(m_mutex);
    return m_program;
}

int FakeTowerBrick::programTask() const
{
    std::lock_guard lock(m_mutex);
    return m_programTask;
}

void FakeTowerBrick::clearRecords()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
    m_executed.clear();
    m_raw.clear();
    m_wireBytes = 0;
}

bool FakeTowerBrick::waitForRequests(std::size_t n, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_requests.size() >= n; });
}

void FakeTowerBrick::pace(std::size_t bytes) const
{
    if (const int us = m_byteMicros.load(); us > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<std::int64_t>(us) * static_cast<std::int64_t>(bytes)));
}

bool FakeTowerBrick::hearsNothing() const
{
    std::lock_guard lock(m_mutex);
    return Clock::now() < m_silentUntil;
}

void FakeTowerBrick::addNoise(std::vector<std::uint8_t>& bytes, double percent, std::mt19937& rng)
{
    if (percent <= 0)
        return;
    std::uniform_real_distribution<double> chance(0, 100);
    std::uniform_int_distribution<int> flip(1, 255);
    for (std::uint8_t& b : bytes)
        if (chance(rng) < percent)
            b = static_cast<std::uint8_t>(b ^ flip(rng));
}

void FakeTowerBrick::run()
{
    tw::RequestParser parser(knownLength);
    tw::HuntingReceiver hunting(knownLength);
    // What the brick made out of what it heard, by the receiver it has now.
    const auto nextHeard = [&]() { return m_loseStep ? hunting.next() : parser.next(); };
    std::uint8_t buf[512];
    while (!m_stop) {
        pollfd p[2] = {{m_master, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        const int ready = ::poll(p, 2, m_chatter ? 2 : 200);
        if (ready == 0 && m_chatter) {
            const std::uint8_t stray = 0x5A;
            [[maybe_unused]] ssize_t w = ::write(m_master, &stray, 1);
        }
        if (ready <= 0)
            continue;
        if (p[1].revents)
            break;
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n <= 0)
            continue;
        {
            std::lock_guard lock(m_mutex);
            m_raw.insert(m_raw.end(), buf, buf + n);
            if (!m_silent)
                m_wireBytes += static_cast<std::uint64_t>(n);
        }
        if (m_silent)
            continue;
        pace(static_cast<std::size_t>(n));
        if (m_echo)
            send(std::vector<std::uint8_t>(buf, buf + n), false);
        // A silence at a block: the tower still echoes, the brick hears nothing.
        if (hearsNothing())
            continue;
        std::vector<std::uint8_t> heard(buf, buf + n);
        {
            std::lock_guard lock(m_mutex);
            addNoise(heard, m_requestNoise, m_requestRng);
            mishear(heard);
        }
        if (m_loseStep)
            hunting.feed(heard.data(), heard.size());
        else
            parser.feed(heard.data(), heard.size());
        while (auto r = nextHeard()) {
            if (hearsNothing()) {
                // What came with the block that began the silence.
                parser = tw::RequestParser(knownLength);
                hunting = tw::HuntingReceiver(knownLength);
                break;
            }
            if (r->kind != tw::RequestParser::Result::Request)
                continue;
            if (m_hangUp) {
                {
                    std::lock_guard lock(m_mutex);
                    m_requests.push_back(r->payload);
                }
                m_arrived.notify_all();
                // Both ends of the terminal that this side holds go: the control's end hangs up.
                ::close(m_master);
                ::close(m_slaveKeep);
                m_master = m_slaveKeep = -1;
                return;
            }
            handle(r->payload);
        }
    }
}

void FakeTowerBrick::send(std::vector<std::uint8_t> bytes, bool isReply)
{
    if (isReply) {
        std::lock_guard lock(m_mutex);
        m_wireBytes += bytes.size();
    }
    if (isReply)
        pace(bytes.size());
    std::size_t done = 0;
    for (int round = 0; done < bytes.size() && round < 1000; ++round) {
        const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else {
            pollfd p{m_master, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }
}

void FakeTowerBrick::handle(const std::vector<std::uint8_t>& payload)
{
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(payload);
    }
    m_arrived.notify_all();
    if (m_loseRequests > 0) {
        --m_loseRequests;
        return;
    }
    std::vector<std::uint8_t> reply;
    bool loseIt = false, garbleIt = false;
    {
        std::lock_guard lock(m_mutex);
        const std::uint8_t base = tw::baseOpcode(payload[0]);
        const int index = base == tw::op::TransferData ? shortAt(payload, 1) : -1;
        if (index >= 0 && blockFault(index) != BlockFault::None)
            return;
        // Downloads and log reads are carried out every time; anything else
        // the same packet again gets the same reply and is not carried out twice.
        const Known* k = known(payload[0]);
        const bool everyTime = k && k->everyTime;
        if (!everyTime && !m_lastPayload.empty() && payload == m_lastPayload) {
            reply = m_lastReply;
        } else {
            const bool firmware = m_fwMajor != 0 || m_fwMinor != 0;
            reply = firmware ? answer(payload) : romAnswer(payload);
            if (reply.empty())
                return;
            m_executed.push_back(payload);
            if (!everyTime) {
                m_lastPayload = base == tw::op::Alive ? std::vector<std::uint8_t>{} : payload;
                m_lastReply = reply;
            }
        }
        // A fault counts the arrivals of its block that got a reply.
        auto hit = [index](std::map<int, int>& faults) {
            const auto f = faults.find(index);
            if (f == faults.end())
                return false;
            if (--f->second <= 0)
                faults.erase(f);
            return true;
        };
        loseIt = hit(m_loseBlockReplies);
        garbleIt = hit(m_garbleBlockReplies);
    }
    if (loseIt)
        return;
    if (m_loseReplies > 0) {
        --m_loseReplies;
        return;
    }
    std::vector<std::uint8_t> packet = tw::encodePacket(reply);
    {
        std::lock_guard lock(m_mutex);
        if (tw::baseOpcode(payload[0]) == tw::op::ReadLog && m_readLimit > 0 && m_readLimitKind == ReadLimit::Cut &&
            shortAt(payload, 3) > m_readLimit)
            packet.resize(std::min(packet.size(), tw::kHeader.size() + 2 * (1 + static_cast<std::size_t>(m_readLimit) *
                                                                                     tw::record::kSize)));
    }
    if (!garbleIt && m_garbleReplies > 0) {
        --m_garbleReplies;
        garbleIt = true;
    }
    if (garbleIt)
        packet.back() ^= 0x10;
    if (m_dropHeader)
        packet.erase(packet.begin());
    {
        std::lock_guard lock(m_mutex);
        addNoise(packet, m_replyNoise, m_replyRng);
    }
    send(std::move(packet), true);
}

void FakeTowerBrick::setReadLimit(int records, ReadLimit kind)
{
    std::lock_guard lock(m_mutex);
    m_readLimit = records;
    m_readLimitKind = kind;
}

void FakeTowerBrick::mishearBlockData(int index, std::size_t at)
{
    std::lock_guard lock(m_mutex);
    m_mishearAtBlock[index] = at;
}

void FakeTowerBrick::mishear(std::vector<std::uint8_t>& heard)
{
    if (m_mishearAtBlock.empty() && m_mishearIn == 0)
        return;
    for (std::uint8_t& b : heard) {
        if (m_mishearIn > 0 && --m_mishearIn == 0) {
            b ^= 0x5A;
            continue;
        }
        m_recentHeard.push_back(b);
        if (m_recentHeard.size() > 8)
            m_recentHeard.erase(m_recentHeard.begin());
        // A block's header on the wire: FF 00, the opcode, the index, each with its complement.
        const std::vector<std::uint8_t>& r = m_recentHeard;
        if (r.size() < 8 || r[0] != 0xFF || r[1] != 0x00 || tw::baseOpcode(r[2]) != tw::op::TransferData)
            continue;
        bool pairs = true;
        for (std::size_t i = 2; i < 8; i += 2)
            pairs = pairs && tw::pairOk(r[i], r[i + 1]);
        const auto fault = m_mishearAtBlock.find(r[4] | r[6] << 8);
        if (!pairs || fault == m_mishearAtBlock.end())
            continue;
        // The length's two pairs, then the data's.
        m_mishearIn = 4 + 2 * fault->second + 1;
        m_mishearAtBlock.erase(fault);
    }
}

// Called with m_mutex held, when a block with this index has arrived.
FakeTowerBrick::BlockFault FakeTowerBrick::blockFault(int index)
{
    if (const auto silent = m_silentAtBlock.find(index); silent != m_silentAtBlock.end()) {
        m_silentUntil = Clock::now() + std::chrono::milliseconds(silent->second);
        m_silentAtBlock.erase(silent);
        return BlockFault::Silence;
    }
    if (m_powerCutAtBlock.erase(index) > 0) {
        // Off and on again: no download open, no packet remembered.
        m_downloadTask = -1;
        m_downloading.clear();
        m_nextIndex = 1;
        m_romOpen = false;
        m_romEnded = false;
        m_lastPayload.clear();
        m_lastReply.clear();
        return BlockFault::PowerCut;
    }
    return BlockFault::None;
}

// Called with m_mutex held. The reply payload, or nothing for no reply.
std::vector<std::uint8_t> FakeTowerBrick::answer(const std::vector<std::uint8_t>& p)
{
    const std::uint8_t base = tw::baseOpcode(p[0]);
    std::vector<std::uint8_t> r{tw::replyOpcode(p[0])};
    switch (base) {
    case tw::op::Alive:
    case tw::op::PlaySound:
    case tw::op::PlayTone:
    case tw::op::SetSensorType:
    case tw::op::SetSensorMode:
    case tw::op::StopAllTasks: break;
    case tw::op::Versions:
        if (!std::equal(tw::kVersionsKey.begin(), tw::kVersionsKey.end(), p.begin() + 1))
            return {};
        putBigShort(r, 3);
        putBigShort(r, 1);
        putBigShort(r, m_fwMajor);
        putBigShort(r, m_fwMinor);
        break;
    case tw::op::SelectProgram: m_slot = p[1]; break;
    case tw::op::SetLogSize: {
        const int n = shortAt(p, 1);
        m_log.clear();
        m_log.reserve(static_cast<std::size_t>(std::min(n, 2000)));
        r.push_back(n > 2000 ? tw::status::NoMemory : tw::status::Ok);
        break;
    }
    case tw::op::LogValue: {
        const auto kind = tw::recordKind(p[1], p[2]);
        if (!kind)
            return {};
        m_log.push_back({*kind, static_cast<std::int16_t>(100 + m_log.size())});
        r.push_back(tw::status::Ok);
        break;
    }
    case tw::op::ReadLog: {
        const int first = shortAt(p, 1), count = shortAt(p, 3);
        const int entries = 1 + static_cast<int>(m_log.size());
        if (m_readLimit > 0 && count > m_readLimit && m_readLimitKind == ReadLimit::Silent)
            return {};
        if (m_readLimit > 0 && count > m_readLimit && m_readLimitKind == ReadLimit::Refuse)
            break;
        if (first + count > entries)
            break;  // an error: the opcode alone
        for (int e = first; e < first + count; ++e) {
            const Record rec = e == 0 ? Record{tw::record::SizeEntry, static_cast<std::int16_t>(entries)}
                                      : m_log[static_cast<std::size_t>(e - 1)];
            r.push_back(rec.kind);
            putShort(r, rec.value);
        }
        break;
    }
    case tw::op::StartTaskDownload:
        r.push_back(m_startStatus);
        if (m_startStatus == tw::status::Ok) {
            m_downloadTask = shortAt(p, 2);
            m_downloadLength = static_cast<std::size_t>(shortAt(p, 4));
            m_downloading.clear();
            m_nextIndex = 1;
            m_blocksStored.clear();
        }
        break;
    case tw::op::TransferData:
        if (!programBlock(p, r))
            return {};
        break;
    case tw::op::DeleteFirmware:
        if (!std::equal(tw::kVersionsKey.begin(), tw::kVersionsKey.end(), p.begin() + 1))
            return {};
        eraseFirmware();
        break;
    default: return {};
    }
    return r;
}

// Called with m_mutex held. A program's block: its status onto the reply,
// or false when the brick keeps still.
bool FakeTowerBrick::programBlock(const std::vector<std::uint8_t>& p, std::vector<std::uint8_t>& r)
{
    const int index = shortAt(p, 1);
    const std::size_t length = static_cast<std::size_t>(shortAt(p, 3));
    const std::uint8_t* data = p.data() + 5;
    if (m_blockStatusTimes > 0) {
        --m_blockStatusTimes;
        r.push_back(m_blockStatus);
    } else if (m_downloadTask < 0) {
        r.push_back(tw::status::NoDownload);
    } else if (index != 0 && index != m_nextIndex) {
        return false;  // not the block it waits for: it keeps still
    } else if (index != 0 && tw::checksum(data, length) != p[5 + length]) {
        r.push_back(tw::status::BlockChecksum);
    } else {
        m_downloading.insert(m_downloading.end(), data, data + length);
        m_blocksStored.push_back(index);
        ++m_nextIndex;
        if (index == 0) {
            m_program = m_downloading;
            m_programTask = m_downloading.size() == m_downloadLength ? m_downloadTask : -2;
            m_downloadTask = -1;
        }
        r.push_back(tw::status::Ok);
    }
    return true;
}

// Called with m_mutex held. What the ROM answers; nothing for the rest.
std::vector<std::uint8_t> FakeTowerBrick::romAnswer(const std::vector<std::uint8_t>& p)
{
    std::vector<std::uint8_t> r{tw::replyOpcode(p[0])};
    switch (tw::baseOpcode(p[0])) {
    case tw::op::Alive:
    case tw::op::Versions:
    case tw::op::DeleteFirmware: return answer(p);
    case tw::op::StartFirmwareDownload:
        std::fill(m_romMemory.begin(), m_romMemory.end(), 0);
        m_romHigh = 0;
        m_romAt = shortAt(p, 1);
        m_romChecksum = shortAt(p, 3);
        m_romNextIndex = 1;
        m_romOpen = true;
        m_romEnded = false;
        m_blocksStored.clear();
        r.push_back(tw::status::Ok);
        return r;
    case tw::op::TransferData:
        if (!firmwareBlock(p, r))
            return {};
        return r;
    case tw::op::UnlockFirmware:
        if (!std::equal(tw::kUnlockKey.begin(), tw::kUnlockKey.end(), p.begin() + 1))
            return {};
        // Refused (the real ROM buzzes low): no reply, still a ROM.
        if (!m_romEnded || sr::imageChecksum(m_romMemory) != m_romChecksum || !sr::hasSignature(m_romMemory))
            return {};
        // A fresh firmware: no programs, an empty log.
        m_program.clear();
        m_programTask = -1;
        m_downloadTask = -1;
        m_log.clear();
        m_fwMajor = m_unlockedMajor;
        m_fwMinor = m_unlockedMinor;
        r.insert(r.end(), tw::kUnlockReply, tw::kUnlockReply + tw::kUnlockReplyLength);
        return r;
    default: return {};
    }
}

// Called with m_mutex held. A firmware's block into the ROM's memory: its
// status onto the reply, or false when the ROM keeps still.
bool FakeTowerBrick::firmwareBlock(const std::vector<std::uint8_t>& p, std::vector<std::uint8_t>& r)
{
    const int index = shortAt(p, 1);
    const std::size_t length = static_cast<std::size_t>(shortAt(p, 3));
    const std::uint8_t* data = p.data() + 5;
    if (m_blockStatusTimes > 0) {
        --m_blockStatusTimes;
        r.push_back(m_blockStatus);
        return true;
    }
    const bool lastAgain = !m_romOpen && m_romEnded && index == 0 && m_repeatedLast == RepeatedLast::TakesAgain;
    if (!m_romOpen && !lastAgain) {
        r.push_back(tw::status::NoDownload);
        return true;
    }
    if (index != 0 && index != m_romNextIndex)
        return false;  // not the block it waits for: it keeps still
    if (index != 0 && tw::checksum(data, length) != p[5 + length]) {
        r.push_back(tw::status::BlockChecksum);
        return true;
    }
    if (m_romAt < sr::kImageStart || m_romAt + length > sr::kImageEnd) {
        // Beyond the firmware's room: the download as a whole is void.
        m_romOpen = m_romEnded = false;
        r.push_back(tw::status::FirmwareChecksum);
        return true;
    }
    std::copy(data, data + length, m_romMemory.begin() + static_cast<std::ptrdiff_t>(m_romAt - sr::kImageStart));
    m_romAt += static_cast<std::uint32_t>(length);
    m_romHigh = std::max<std::size_t>(m_romHigh, m_romAt - sr::kImageStart);
    m_blocksStored.push_back(index);
    if (index != 0) {
        ++m_romNextIndex;
    } else {
        m_romOpen = false;
        m_romEnded = true;
    }
    r.push_back(tw::status::Ok);
    return true;
}

// Called with m_mutex held. Delete firmware: the firmware, its programs and
// its log go; the ROM answers from now on.
void FakeTowerBrick::eraseFirmware()
{
    m_fwMajor = m_fwMinor = 0;
    m_program.clear();
    m_programTask = -1;
    m_downloadTask = -1;
    m_downloading.clear();
    m_log.clear();
    std::fill(m_romMemory.begin(), m_romMemory.end(), 0);
    m_romHigh = 0;
    m_romOpen = m_romEnded = false;
    m_blocksStored.clear();
}

}  // namespace testsupport
