/*
 * Turns calls, replies and events into length-prefixed frames and back, and looks up the calls by
 * number or by name. Encoding writes the length first, computed from the number of values, then
 * the fixed fields and the values. Decoding keeps a buffer and a read position between calls: feed
 * appends received bytes, and next takes one frame off per call, so a caller repeats next until it
 * yields nothing. The first malformed frame sets the error text, after which both do nothing more.
 */
#include "calllink.h"

#include <algorithm>
#include <cctype>

namespace protocol::calllink {

const std::vector<CallInfo>& calls()
{
    // Built once, on the first call, and never changed, so the pointers findCall returns into it
    // stay valid. The event OnDownloadDone has no row, so a lookup of its number 4 finds nothing.
    static const std::vector<CallInfo> table = {
        {id::EndTaskDefinition, "EndTaskDefinition", 0},
        {id::OpenLink, "OpenLink", 0},
        {id::Beep, "Beep", 2},
        {id::SignalOnBrick, "SignalOnBrick", 1},
        {id::BrickResponds, "BrickResponds", 0},
        {id::BeginTaskDefinition, "BeginTaskDefinition", 1},
        {id::SetInputType, "SetInputType", 2},
        {id::SetInputMode, "SetInputMode", 3},
        {id::SelectProgramSlot, "SelectProgramSlot", 1},
        {id::EndRepeat, "EndRepeat", 0},
        {id::WaitFor, "WaitFor", 2},
        {id::BeginRepeat, "BeginRepeat", 2},
        {id::SetLogSize, "SetLogSize", 1},
        {id::LogSample, "LogSample", 2},
        {id::ReadLogEntries, "ReadLogEntries", 2},
        {id::CloseLink, "CloseLink", 0},
    };
    return table;
}

const CallInfo* findCall(std::uint8_t callId)
{
    for (const auto& c : calls())
        if (c.id == callId)
            return &c;
    return nullptr;
}

const CallInfo* findCall(const std::string& name)
{
    auto lower = [](std::string s) {
        // The parameter is unsigned char because tolower is undefined for negative values other
        // than EOF, which a plain char above 127 can be.
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    const std::string wanted = lower(name);
    for (const auto& c : calls())
        if (lower(c.name) == wanted)
            return &c;
    return nullptr;
}

std::string callName(std::uint8_t callId)
{
    const CallInfo* c = findCall(callId);
    return c ? std::string(c->name) : std::to_string(callId);
}

void encode(const Message& m, std::vector<std::uint8_t>& out)
{
    // Three values give 5 + 2 * 3 = 11, sent as 0B 00 00 00; the four length bytes are not
    // counted, so the frame takes 15.
    const std::size_t body = kFixedBody + 2 * m.values.size();
    out.reserve(out.size() + kHeaderSize + body);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>((body >> (8 * i)) & 0xFF));
    out.push_back(static_cast<std::uint8_t>(m.kind));
    out.push_back(m.id);
    out.push_back(static_cast<std::uint8_t>(m.seq & 0xFF));
    out.push_back(static_cast<std::uint8_t>(m.seq >> 8));
    out.push_back(m.status);
    for (std::int16_t v : m.values) {
        const auto u = static_cast<std::uint16_t>(v);
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
}

std::vector<std::uint8_t> encode(const Message& m)
{
    std::vector<std::uint8_t> out;
    encode(m, out);
    return out;
}

void Decoder::feed(const std::uint8_t* data, std::size_t size)
{
    if (failed() || size == 0)
        return;
    // Drop what has been consumed before growing, so a long-lived link
    // does not keep every byte it ever received.
    if (m_pos > 0 && m_pos == m_buffer.size()) {
        m_buffer.clear();
        m_pos = 0;
    } else if (m_pos > 4096) {
        // A partly read frame may follow the consumed bytes, so only those go; the threshold
        // avoids moving the rest on every feed.
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_pos));
        m_pos = 0;
    }
    m_buffer.insert(m_buffer.end(), data, data + size);
}

std::optional<Message> Decoder::next()
{
    if (failed())
        return std::nullopt;
    const std::size_t avail = m_buffer.size() - m_pos;
    if (avail < kHeaderSize)
        return std::nullopt;
    const std::uint8_t* p = m_buffer.data() + m_pos;
    // Each byte is widened first, since shifting a promoted int left by 24 could reach its sign
    // bit.
    const std::uint32_t body = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                               (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    // Check the length before waiting for the body: an oversized length must
    // fail at once, not after its bytes have been buffered.
    if (body > kMaxBody) {
        m_error = "ein Rahmen von " + std::to_string(body) + " Bytes liegt über der Grenze von " + std::to_string(kMaxBody);
        return std::nullopt;
    }
    // The minimum is tested first because the subtraction is unsigned and would wrap for a shorter
    // body. A body of 6 fails too: one byte is left, half a value.
    if (body < kFixedBody || (body - kFixedBody) % 2 != 0) {
        m_error = "fehlerhafter Rahmen: Länge " + std::to_string(body);
        return std::nullopt;
    }
    // m_pos has not moved, so the next call reads the same header again once more bytes are there.
    if (avail < kHeaderSize + body)
        return std::nullopt;
    p += kHeaderSize;
    if (p[0] < 1 || p[0] > 3) {
        m_error = "fehlerhafter Rahmen: unbekannte Art " + std::to_string(p[0]);
        return std::nullopt;
    }
    Message m;
    m.kind = static_cast<Kind>(p[0]);
    m.id = p[1];
    m.seq = static_cast<std::uint16_t>(p[2] | (p[3] << 8));
    m.status = p[4];
    const std::size_t n = (body - kFixedBody) / 2;
    m.values.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* v = p + kFixedBody + 2 * i;
        m.values[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(v[0] | (v[1] << 8)));
    }
    // Consumed only once the whole frame is read.
    m_pos += kHeaderSize + body;
    return m;
}

std::string traceLine(const Message& m)
{
    std::string line;
    // The kind is tested too, as 4 names this event only in an event frame.
    if (m.kind == Kind::Event && m.id == id::OnDownloadDone)
        line = "OnDownloadDone";
    else
        line = callName(m.id);
    for (std::int16_t v : m.values)
        line += " " + std::to_string(v);
    return line;
}

}  // namespace protocol::calllink
