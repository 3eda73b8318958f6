#include "reply_scanner.h"

#include <algorithm>

namespace protocol::tower {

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
    m_mismatches.fill(0);
    m_differ.fill(0);
    m_shift = 0;
    m_shorter = false;
    m_echo = m_sent.empty() ? Echo::Absent : Echo::Undecided;
    m_state = State::NeedMore;
}

void ReplyScanner::acceptShorter(bool accept) { m_shorter = accept; }

std::optional<std::size_t> ReplyScanner::afterEcho() const
{
    switch (m_echo) {
    case Echo::Undecided: return std::nullopt;
    case Echo::Absent: break;
    case Echo::Present: {
        const std::size_t echo = m_sent.size() - m_shift;
        return m_buffer.size() > echo ? m_buffer.size() - echo : 0;
    }
    }
    // A reply shares a few bytes with the request (the header, zero bytes
    // with their complements); an echo, however garbled, most of them.
    for (std::size_t d = 0; d < kEchoShifts && d < m_sent.size(); ++d) {
        const std::size_t echo = m_sent.size() - d;
        const std::size_t compared = std::min(m_buffer.size(), echo);
        if (compared > 0 && 2 * m_differ[d] < compared)
            return m_buffer.size() > echo ? m_buffer.size() - echo : 0;
    }
    return m_buffer.size();
}

void ReplyScanner::feed(const std::uint8_t* data, std::size_t size)
{
    if (m_state != State::NeedMore || m_limit == 0)
        return;
    const std::size_t from = m_buffer.size();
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

ReplyScanner::State ReplyScanner::bytesStopped()
{
    if (m_state == State::NeedMore)
        decide(true);
    return m_state;
}

void ReplyScanner::scan(std::size_t from)
{
    for (std::size_t i = from; i < m_buffer.size(); ++i) {
        for (std::size_t d = 0; d < kEchoShifts; ++d) {
            if (i + d >= m_sent.size())
                continue;
            if (m_buffer[i] != m_sent[i + d]) {
                ++m_differ[d];
                // Two wrong bytes in a row: not a garbled echo but other bytes.
                if (i > 0 && m_buffer[i - 1] != m_sent[i - 1 + d])
                    m_mismatches[d] = m_sent.size();
                ++m_mismatches[d];
            }
        }
        if (m_buffer[i] == m_replyOp)
            m_candidates.push_back(Candidate{i, 0, 0});
    }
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
    while (c.pos + 2 * c.pairs + 1 < m_buffer.size()) {
        const std::uint8_t value = m_buffer[c.pos + 2 * c.pairs];
        if (!pairOk(value, m_buffer[c.pos + 2 * c.pairs + 1])) {
            c.pos = SIZE_MAX;
            return;
        }
        if (c.pairs == 0) {
            c.sum = value;
            c.pairs = 1;
            continue;
        }
        const std::size_t dataIndex = c.pairs - 1;
        if (dataIndex == m_dataLength) {
            if (value == c.sum)
                m_frames.push_back(Frame{c.pos, m_dataLength});
            c.pos = SIZE_MAX;
            return;
        }
        // A read-log reply may end after any whole record.
        if (m_shorter && dataIndex % record::kSize == 0 && value == c.sum)
            m_frames.push_back(Frame{c.pos, dataIndex});
        c.sum = static_cast<std::uint8_t>(c.sum + value);
        ++c.pairs;
    }
}

// The echo: the sent packet from its byte d on (d lost leading bytes: the
// filler, the 55), each with a budget of a quarter of its bytes garbled, none
// two in a row (a reply differs from the echo in its opcode and complement).
// An alignment that exceeds its budget is out; the echo is there once one
// alignment has all its bytes, and the one with the fewest mismatches wins
// when all are out or complete.
bool ReplyScanner::decideEcho(bool stopped)
{
    if (m_echo != Echo::Undecided)
        return true;
    bool open = false;
    std::optional<std::size_t> best;
    for (std::size_t d = 0; d < kEchoShifts && d < m_sent.size(); ++d) {
        const std::size_t length = m_sent.size() - d;
        if (m_mismatches[d] > length / 4)
            continue;
        if (m_buffer.size() < length) {
            open = true;
            continue;
        }
        if (!best || m_mismatches[d] < m_mismatches[*best])
            best = d;
    }
    if (open && !stopped)
        return false;
    m_echo = best ? Echo::Present : Echo::Absent;
    m_shift = best.value_or(0);
    return true;
}

void ReplyScanner::decide(bool stopped)
{
    if (!decideEcho(stopped))
        return;
    const Frame* best = nullptr;
    for (const Frame& f : m_frames) {
        if (echoCopy(f))
            continue;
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

// Whether a frame is (part of) the echo. With the echo found: the frame
// starts within it and its bytes there are mostly the echo's. Without: its
// bytes within the first |sent| received, and the byte before them, appear in
// the sent packet verbatim (an echo that lost or gained a byte on the way).
bool ReplyScanner::echoCopy(const Frame& f) const
{
    const std::size_t echoEnd = m_echo == Echo::Present ? m_sent.size() - m_shift : m_sent.size();
    const std::size_t end = std::min(f.pos + frameBytes(f.dataLength), echoEnd);
    if (f.pos >= end)
        return false;
    const std::size_t n = end - f.pos;
    if (m_echo == Echo::Present) {
        std::size_t same = 0;
        for (std::size_t i = f.pos; i < end; ++i)
            same += m_buffer[i] == m_sent[i + m_shift];
        return 2 * same > n;
    }
    if (n < 3)
        return false;
    // A copy continues the sent packet: the byte before it is the one before
    // it there too (or it starts the stream or the packet).
    const auto first = m_buffer.begin() + static_cast<std::ptrdiff_t>(f.pos);
    for (auto at = m_sent.begin();; ++at) {
        at = std::search(at, m_sent.end(), first, first + static_cast<std::ptrdiff_t>(n));
        if (at == m_sent.end())
            return false;
        if (f.pos == 0 || at == m_sent.begin() || *(at - 1) == m_buffer[f.pos - 1])
            return true;
    }
}

void ReplyScanner::take(const Frame& f)
{
    m_data.clear();
    m_data.reserve(f.dataLength);
    for (std::size_t i = 0; i < f.dataLength; ++i)
        m_data.push_back(m_buffer[f.pos + 2 * (i + 1)]);
    m_state = State::Reply;
    m_candidates.clear();
}

}  // namespace protocol::tower
