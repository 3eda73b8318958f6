#include "request_parser.h"

#include <algorithm>

namespace protocol::tower {

using Bytes = std::vector<std::uint8_t>;

namespace {

bool isRequestOpcode(std::uint8_t opcode) { return findRequest(opcode) != nullptr; }

// The longest suffix of [begin, end) that is also a suffix of kLeadIn.
std::size_t leadInSuffix(const std::uint8_t* begin, const std::uint8_t* end)
{
    const std::size_t have = static_cast<std::size_t>(end - begin);
    for (std::size_t k = std::min(have, kLeadIn.size()); k > 0; --k) {
        if (std::equal(end - k, end, kLeadIn.end() - static_cast<std::ptrdiff_t>(k)))
            return k;
    }
    return 0;
}

}  // namespace

void RequestParser::feed(const std::uint8_t* data, std::size_t size)
{
    compact();
    m_buffer.insert(m_buffer.end(), data, data + size);
}

void RequestParser::compact()
{
    if (m_pos > 0 && (m_pos == m_buffer.size() || m_pos >= 4096)) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_pos));
        m_pos = 0;
    }
}

// The first count bytes of the current junk run, as one result.
RequestParser::Result RequestParser::takeJunk(std::size_t count)
{
    Result r{Result::Skipped, Bytes(m_junk.begin(), m_junk.begin() + static_cast<std::ptrdiff_t>(count))};
    m_junk.erase(m_junk.begin(), m_junk.begin() + static_cast<std::ptrdiff_t>(count));
    return r;
}

RequestParser::Start RequestParser::startsAt(std::size_t q, std::vector<std::uint8_t>& payload) const
{
    payload.clear();
    const std::size_t n = m_buffer.size();
    if (!isRequestOpcode(m_buffer[q]))
        return Start::No;
    int length = 0;  // known once the first bytes tell it
    for (std::size_t j = 0;; ++j) {
        const std::size_t at = q + 2 * j;
        if (at + 1 >= n)
            return Start::Pending;
        const std::uint8_t value = m_buffer[at];
        if (!pairOk(value, m_buffer[at + 1]))
            return Start::No;
        if (length > 0 && j == static_cast<std::size_t>(length))
            return Start::Complete;  // value is the checksum
        payload.push_back(value);
        if (length == 0) {
            const std::optional<int> l = m_lengthOf(payload.data(), payload.size());
            if (l && *l < 0)
                return Start::No;
            if (l)
                length = *l;
        }
    }
}

RequestParser::Found RequestParser::findStart() const
{
    Found f{m_pos, Start::No, {}};
    for (; f.at < m_buffer.size(); ++f.at) {
        f.start = startsAt(f.at, f.payload);
        if (f.start != Start::No)
            break;
    }
    return f;
}

std::optional<RequestParser::Result> RequestParser::junkBefore()
{
    if (m_junk.empty())
        return std::nullopt;
    std::size_t shown = m_junk.size() - leadInSuffix(m_junk.data(), m_junk.data() + m_junk.size());
    // Before the header the sender may also have put the bytes that step a
    // receiver back into line, after a filler.
    if (shown >= kResync.size() &&
        std::equal(kResync.begin(), kResync.end(), m_junk.begin() + static_cast<std::ptrdiff_t>(shown - kResync.size()))) {
        shown -= kResync.size();
        if (shown > 0 && m_junk[shown - 1] == kFiller)
            --shown;
    }
    if (shown > kMaxSkippedShown)
        return takeJunk(kMaxSkippedShown);
    Result r = takeJunk(shown);
    m_junk.clear();  // the header before the request
    if (shown > 0)
        return r;
    return std::nullopt;
}

std::optional<RequestParser::Result> RequestParser::next()
{
    if (m_pos < m_buffer.size()) {
        Found f = findStart();
        m_junk.insert(m_junk.end(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_pos),
                      m_buffer.begin() + static_cast<std::ptrdiff_t>(f.at));
        m_pos = f.at;
        // A long run comes out in pieces; the last bytes stay, they may be a header.
        if (m_junk.size() >= kMaxSkippedShown + kLeadIn.size())
            return takeJunk(kMaxSkippedShown);
        if (f.start == Start::Complete) {
            if (std::optional<Result> junk = junkBefore())
                return junk;
            const std::size_t length = f.payload.size();
            const std::uint8_t sum = m_buffer[f.at + 2 * length];
            m_pos = f.at + 2 * (length + 1);
            const bool good = sum == checksum(f.payload.data(), f.payload.size());
            return Result{good ? Result::Request : Result::BadChecksum, std::move(f.payload)};
        }
    }
    compact();
    return std::nullopt;
}

}  // namespace protocol::tower
