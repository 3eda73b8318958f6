/*
 * Builds the packets exchanged over the tower and picks replies and requests out of a noisy byte
 * stream. A packet is a header, then each payload byte followed by its complement, then the
 * payload's checksum in the same form. For replies, start sets up the scanner, feed passes bytes
 * through scan and decide, and bytesStopped settles what is left once the line falls quiet. For
 * requests, feed only appends, and next takes out one result at a time until it returns nothing.
 * Both sides find a packet by its opcode and pairs, so a damaged header does not hide it.
 */
#include "tower.h"

#include <algorithm>
#include <cstdint>

namespace spirit::tower {

namespace {

// Payload length (opcode + parameters) of each request; 0 for no request.
// TransferData's depends on its length field and is handled apart.
int fixedRequestLength(std::uint8_t opcode)
{
    switch (baseOpcode(opcode)) {
    case op::Alive:
    case op::Battery:
    case op::StopAllTasks:
    case op::DeleteAllTasks: return 1;
    case op::SelectProgram:
    case op::DeleteTask:
    case op::PlaySound:
    case op::StopTask: return 2;
    case op::SetLogSize:
    case op::SetSensorType:
    case op::SetSensorMode:
    case op::LogValue: return 3;
    case op::PlayTone: return 4;
    case op::ReadLog:
    case op::SetVariable: return 5;
    case op::Versions:
    case op::StartTaskDownload: return 6;
    default: return 0;
    }
}

bool isRequestOpcode(std::uint8_t opcode)
{
    return baseOpcode(opcode) == op::TransferData || fixedRequestLength(opcode) > 0;
}

std::uint8_t complement(std::uint8_t b) { return static_cast<std::uint8_t>(~b); }

// A byte XORed with its complement has all bits set: 0x10 ^ 0xEF = 0xFF.
bool pairOk(std::uint8_t value, std::uint8_t comp) { return static_cast<std::uint8_t>(value ^ comp) == 0xFF; }

// Bytes the sender may put before a packet: a filler, then the header.
constexpr std::array<std::uint8_t, 4> kLeadIn = {kFiller, 0x55, 0xFF, 0x00};

// The longest suffix of [begin, end) that is also a suffix of kLeadIn.
std::size_t leadInSuffix(const std::uint8_t* begin, const std::uint8_t* end)
{
    const std::size_t have = static_cast<std::size_t>(end - begin);
    // Longest match first: bytes ending in 0x55 0xFF 0x00 count as three, not as the single 0x00
    // that would also match.
    for (std::size_t k = std::min(have, kLeadIn.size()); k > 0; --k) {
        if (std::equal(end - k, end, kLeadIn.end() - static_cast<std::ptrdiff_t>(k)))
            return k;
    }
    return 0;
}

}  // namespace

std::optional<RecordSource> recordSource(std::uint8_t kind)
{
    // Tested ahead of the ranges, so this kind is reported as variable 0 whatever its value.
    if (kind == record::SizeEntry)
        return RecordSource{source::Variable, 0};
    if (kind < record::Variable + source::kVariables)
        return RecordSource{source::Variable, kind - record::Variable};
    if (kind >= record::Timer && kind < record::Timer + source::kTimers)
        return RecordSource{source::Timer, kind - record::Timer};
    if (kind >= record::Sensor && kind < record::Sensor + sensor::kInputs)
        return RecordSource{source::SensorValue, kind - record::Sensor};
    if (kind == record::Clock)
        return RecordSource{source::Clock, 0};
    return std::nullopt;
}

// The way back from a source to a record kind. A number outside its source's range gives nullopt,
// which TowerBrick relies on to turn down a LogSample without sending a request.
std::optional<std::uint8_t> recordKind(int sourceType, int number)
{
    switch (sourceType) {
    case source::Variable:
        if (number >= 0 && number < source::kVariables)
            return static_cast<std::uint8_t>(record::Variable + number);
        break;
    case source::Timer:
        if (number >= 0 && number < source::kTimers)
            return static_cast<std::uint8_t>(record::Timer + number);
        break;
    case source::SensorValue:
        if (number >= 0 && number < sensor::kInputs)
            return static_cast<std::uint8_t>(record::Sensor + number);
        break;
    case source::Clock: return record::Clock;  // one clock: its number is not kept
    default: break;
    }
    return std::nullopt;
}

std::uint8_t checksum(const std::uint8_t* payload, std::size_t size)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i)
        sum += payload[i];
    // Only the low eight bits count: 0xF0 + 0x20 = 0x110 gives 0x10. An empty payload gives 0.
    return static_cast<std::uint8_t>(sum);
}

// A payload of the single byte 0x10 goes out as the header, 0x10 0xEF, then the checksum pair,
// again 0x10 0xEF.
std::vector<std::uint8_t> encodePacket(const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> out(kHeader.begin(), kHeader.end());
    out.reserve(kHeader.size() + 2 * (payload.size() + 1));
    for (std::uint8_t b : payload) {
        out.push_back(b);
        out.push_back(complement(b));
    }
    const std::uint8_t sum = checksum(payload.data(), payload.size());
    out.push_back(sum);
    out.push_back(complement(sum));
    return out;
}

// Nullopt means that more bytes are needed to tell, -1 that this cannot be a request.
// RequestParser calls it after each payload byte until it gets one or the other, or a length.
std::optional<int> requestLength(const std::uint8_t* payload, std::size_t have)
{
    if (have == 0)
        return std::nullopt;
    if (baseOpcode(payload[0]) == op::TransferData) {
        if (have < 5)
            return std::nullopt;
        const std::size_t length = payload[3] | payload[4] << 8;
        // Without this bound a garbled length field could keep the parser waiting for up to 65535
        // data bytes.
        if (length > kMaxTransferLength)
            return -1;
        // With 20 data bytes this is 1 + 2 + 2 + 20 + 1 = 26; the packet's own checksum is not
        // counted.
        return static_cast<int>(6 + length);  // opcode, index, length, data, block checksum
    }
    const int n = fixedRequestLength(payload[0]);
    return n > 0 ? n : -1;
}

// Counts the bytes between the reply's opcode and its checksum. The result is -1 for an unknown
// opcode or a request too short to tell, while 0 is a valid reply without data.
int replyDataLength(const std::uint8_t* payload, std::size_t size)
{
    if (size == 0)
        return -1;
    switch (baseOpcode(payload[0])) {
    case op::Battery: return 2;
    case op::Versions: return 8;
    case op::StartTaskDownload:
    case op::TransferData:
    case op::SetLogSize:
    case op::LogValue: return 1;
    case op::ReadLog:
        if (size < 5)
            return -1;
        // Bytes 3 and 4 hold the number of records asked for, low byte first, so this is the full
        // length; a reply with fewer records needs acceptShorter.
        return static_cast<int>(record::kSize) * (payload[3] | payload[4] << 8);
    default: return isRequestOpcode(payload[0]) ? 0 : -1;
    }
}

// ---------------------------------------------------------------- ReplyScanner

void ReplyScanner::start(const std::vector<std::uint8_t>& sentPacket, std::uint8_t replyOp, std::size_t dataLength)
{
    m_sent = sentPacket;
    m_buffer.clear();
    m_candidates.clear();
    m_frames.clear();
    m_data.clear();
    m_replyOp = replyOp;
    m_dataLength = dataLength;
    // Echo, a header and a filler, the reply, and stray bytes around them.
    m_limit = m_sent.size() + kLeadIn.size() + frameBytes(dataLength) + kSlack;
    m_echoMismatches = 0;
    m_shorter = false;
    // Without a sent packet there is no echo to wait for, and decide goes straight to the frames.
    m_echo = m_sent.empty() ? Echo::Absent : Echo::Undecided;
    m_state = State::NeedMore;
}

// Call it after start, which switches it off again, and before feed: scan notes short frames only
// while their bytes pass.
void ReplyScanner::acceptShorter(bool accept) { m_shorter = accept; }

void ReplyScanner::feed(const std::uint8_t* data, std::size_t size)
{
    // After start the limit is at least the four lead-in bytes, so zero means that no scan was
    // started. Once a result stands, later bytes are ignored.
    if (m_state != State::NeedMore || m_limit == 0)
        return;
    const std::size_t from = m_buffer.size();
    // The buffer never grows past m_limit, so the subtraction cannot wrap.
    const std::size_t take = std::min(size, m_limit - from);
    m_buffer.insert(m_buffer.end(), data, data + take);
    scan(from);
    decide(false);
    if (m_state == State::NeedMore && m_buffer.size() >= m_limit) {
        // Nothing more will be looked at: what is there must do.
        decide(true);
        if (m_state == State::NeedMore)
            m_state = State::Garbled;
    }
}

// For the caller to use when the line falls quiet. NeedMore as the answer means that no acceptable
// frame has come; feeding may go on after that, but an echo still undecided now counts as absent.
ReplyScanner::State ReplyScanner::bytesStopped()
{
    if (m_state == State::NeedMore)
        decide(true);
    return m_state;
}

void ReplyScanner::scan(std::size_t from)
{
    for (std::size_t i = from; i < m_buffer.size(); ++i) {
        // Each received position is compared once, since scan starts where the last feed ended.
        if (i < m_sent.size() && m_buffer[i] != m_sent[i])
            ++m_echoMismatches;
        // Every byte equal to the reply opcode may begin the frame, including one inside the echo
        // or in data; the pair checks and acceptable sort them out.
        if (m_buffer[i] == m_replyOp)
            m_candidates.push_back(Candidate{i, 0, 0});
    }
    // Candidates marked SIZE_MAX are dropped here, so later bytes are checked only against those
    // still open.
    std::vector<Candidate> alive;
    alive.reserve(m_candidates.size());
    for (Candidate& c : m_candidates) {
        advance(c);
        if (c.pos != SIZE_MAX)
            alive.push_back(c);
    }
    m_candidates.swap(alive);
}

// Checks the candidate's pairs as far as the bytes go. A candidate that
// cannot be a frame, or whose full length has been checked, gets pos SIZE_MAX.
void ReplyScanner::advance(Candidate& c)
{
    // Both bytes of a pair must be there: with pos 3 and two pairs done, bytes 7 and 8 are next,
    // so the buffer needs nine.
    while (c.pos + 2 * c.pairs + 1 < m_buffer.size()) {
        const std::uint8_t value = m_buffer[c.pos + 2 * c.pairs];
        if (!pairOk(value, m_buffer[c.pos + 2 * c.pairs + 1])) {
            c.pos = SIZE_MAX;
            return;
        }
        // The opcode is the first pair and counts in the checksum, but not as data.
        if (c.pairs == 0) {
            c.sum = value;
            c.pairs = 1;
            continue;
        }
        const std::size_t dataIndex = c.pairs - 1;
        // With two data bytes expected, pairs 1 and 2 are data and pair 3, at data index 2, must
        // be the checksum.
        if (dataIndex == m_dataLength) {
            if (value == c.sum)
                m_frames.push_back(Frame{c.pos, m_dataLength});
            c.pos = SIZE_MAX;
            return;
        }
        // A read-log reply may end after any whole record.
        if (m_shorter && dataIndex % record::kSize == 0 && value == c.sum)
            m_frames.push_back(Frame{c.pos, dataIndex});
        // Reading goes on even when a short frame was just noted: a data byte can equal the
        // running sum by chance, and the full frame may still follow.
        c.sum = static_cast<std::uint8_t>(c.sum + value);
        ++c.pairs;
    }
}

void ReplyScanner::decide(bool stopped)
{
    if (m_echo == Echo::Undecided) {
        // A quarter of the echo may be garbled, but at least two bytes: 40 sent bytes allow 10
        // mismatches, and the eleventh rules the echo out.
        const std::size_t budget = std::max<std::size_t>(2, m_sent.size() / 4);
        if (m_echoMismatches > budget)
            m_echo = Echo::Absent;
        else if (m_buffer.size() >= m_sent.size())
            m_echo = Echo::Present;
        else if (stopped)
            m_echo = Echo::Absent;  // a partial echo and nothing after it, or a reply much like the request
        else
            return;
    }
    const Frame* best = nullptr;
    for (const Frame& f : m_frames) {
        if (!acceptable(f))
            continue;
        // A full-length frame ends the scan at once. Shorter ones wait until the bytes stop, and
        // then the longest wins, because a longer reply may still be arriving.
        if (f.dataLength == m_dataLength) {
            take(f);
            return;
        }
        if (!best || f.dataLength > best->dataLength)
            best = &f;
    }
    if (stopped && best)
        take(*best);
}

// Whether a frame is a copy of part of the sent packet: its bytes within the
// first |sent| received match the sent packet position by position (more than
// half of them: a garbled echo), or appear in it verbatim at any place (an
// echo that lost or gained a byte).
bool ReplyScanner::echoCopy(const Frame& f) const
{
    // Only the part of the frame that lies where the echo would be can be compared; a frame
    // starting behind it is no copy.
    const std::size_t end = std::min(f.pos + frameBytes(f.dataLength), m_sent.size());
    if (f.pos >= end)
        return false;
    const std::size_t n = end - f.pos;
    std::size_t same = 0;
    for (std::size_t i = f.pos; i < end; ++i)
        same += m_buffer[i] == m_sent[i];
    // Strictly more than half: of 10 bytes, 6 matches make a copy and 5 do not.
    if (2 * same > n)
        return true;
    // One or two bytes would turn up somewhere in the sent packet by chance, so they prove
    // nothing.
    if (n < 3)
        return false;
    const auto first = m_buffer.begin() + static_cast<std::ptrdiff_t>(f.pos);
    return std::search(m_sent.begin(), m_sent.end(), first, first + static_cast<std::ptrdiff_t>(n)) != m_sent.end();
}

bool ReplyScanner::acceptable(const Frame& f) const
{
    if (m_echo == Echo::Present && f.pos < m_sent.size() && f.pos + frameBytes(f.dataLength) <= m_sent.size())
        return false;  // wholly inside the echo
    // Also judges a frame that runs over the echo's end, and every frame when the echo is absent.
    return !echoCopy(f);
}

void ReplyScanner::take(const Frame& f)
{
    m_data.clear();
    m_data.reserve(f.dataLength);
    // Data starts behind the opcode pair and takes every second byte: for a frame at 3 these are
    // bytes 5, 7 and so on. The checksum pair is left out.
    for (std::size_t i = 0; i < f.dataLength; ++i)
        m_data.push_back(m_buffer[f.pos + 2 * (i + 1)]);
    m_state = State::Reply;
    m_candidates.clear();
}

// --------------------------------------------------------------- RequestParser

void RequestParser::feed(const std::uint8_t* data, std::size_t size)
{
    compact();
    m_buffer.insert(m_buffer.end(), data, data + size);
}

void RequestParser::compact()
{
    // Used bytes are erased only when all are used or at least 4096 have piled up, which spares
    // moving the rest after each request. Buffer positions held across this call would be wrong.
    if (m_pos > 0 && (m_pos == m_buffer.size() || m_pos >= 4096)) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_pos));
        m_pos = 0;
    }
}

// Moves m_pos to the given position in any case, but reports only bytes that are not a packet's
// normal lead-in; nullopt means there was nothing worth reporting.
std::optional<RequestParser::Result> RequestParser::skipped(std::size_t to)
{
    const std::uint8_t* begin = m_buffer.data() + m_pos;
    const std::uint8_t* end = m_buffer.data() + to;
    const std::size_t shown = static_cast<std::size_t>(end - begin) - leadInSuffix(begin, end);
    m_pos = to;
    if (shown == 0)
        return std::nullopt;
    Result r{Result::Skipped, {}};
    // The report is cut to kMaxSkippedShown bytes, although all of them are passed over.
    r.payload.assign(begin, begin + std::min(shown, kMaxSkippedShown));
    return r;
}

// Call it again after each result, since one feed may bring several requests. Nullopt means that
// the rest needs more bytes, which stay in the buffer for the next feed.
std::optional<RequestParser::Result> RequestParser::next()
{
    enum class Start { No, Pending, Complete };
    std::vector<std::uint8_t> payload;
    // Whether a request starts at q; fills payload and its length when complete.
    auto startsAt = [&](std::size_t q, int& length) {
        payload.clear();
        const std::size_t n = m_buffer.size();
        if (!isRequestOpcode(m_buffer[q]))
            return Start::No;
        length = 0;
        for (std::size_t j = 0;; ++j) {
            // Running out of bytes, even between a value and its complement, leaves the start open
            // rather than refusing it.
            if (q + 2 * j + 1 >= n)
                return Start::Pending;
            const std::uint8_t value = m_buffer[q + 2 * j];
            if (!pairOk(value, m_buffer[q + 2 * j + 1]))
                return Start::No;
            // Checked before the push, so the checksum never gets into the payload.
            if (length > 0 && j == static_cast<std::size_t>(length))
                return Start::Complete;  // value is the checksum
            payload.push_back(value);
            if (length == 0) {
                const std::optional<int> l = requestLength(payload.data(), payload.size());
                if (l && *l < 0)
                    return Start::No;
                if (l)
                    length = *l;
            }
        }
    };

    while (m_pos < m_buffer.size()) {
        const std::size_t n = m_buffer.size();
        std::size_t q = m_pos;
        int length = 0;
        Start start = Start::No;
        for (; q < n; ++q) {
            start = startsAt(q, length);
            // A pending start ends the search too, because the bytes behind it may belong to that
            // request.
            if (start != Start::No)
                break;
        }
        if (q > m_pos) {
            // Junk before q. With no start in sight keep the last bytes: they
            // may begin the header of a request still to come.
            const std::size_t to = q < n ? q : (n - m_pos > 3 ? n - 3 : m_pos);
            // Ten bytes without a start give up seven and keep three. With three or fewer nothing
            // moves, and the loop must end here or it would spin.
            if (to == m_pos)
                break;
            if (auto r = skipped(to))
                return r;
            // Only lead-in was passed over; the next round looks again from the new m_pos.
            continue;
        }
        if (start == Start::Pending)
            break;
        const std::uint8_t sum = m_buffer[q + 2 * static_cast<std::size_t>(length)];
        // For a length of 1 the checksum is at q + 2 and the next packet begins at q + 4. A
        // request with a bad checksum is used up as well, so it is reported once.
        m_pos = q + 2 * (static_cast<std::size_t>(length) + 1);
        const bool good = sum == checksum(payload.data(), payload.size());
        return Result{good ? Result::Request : Result::BadChecksum, std::move(payload)};
    }
    compact();
    return std::nullopt;
}

}  // namespace spirit::tower
