/*
 * Rebuilds packets one byte at a time and queues them, intact or with a bad checksum, until next()
 * hands them out in order of arrival. take() holds the first byte of a pair until its complement
 * comes, and lengthNow() is asked again as the payload grows, since the length may depend on bytes
 * still to come. Apart from the start, drop() is the one way back to hunting.
 */
#include "hunting_receiver.h"

#include "protocol/bytes.h"

namespace protocol::tower {

void HuntingReceiver::feed(const std::uint8_t* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        take(data[i]);
}

std::optional<HuntingReceiver::Result> HuntingReceiver::next()
{
    if (m_ready.empty())
        return std::nullopt;
    Result r = std::move(m_ready.front());
    m_ready.pop_front();
    return r;
}

std::optional<int> HuntingReceiver::lengthNow() const
{
    if (!m_payload.empty() && baseOpcode(m_payload[0]) == op::TransferData) {
        // The length field is bytes 3 and 4 of the payload, so four bytes cannot tell it yet.
        if (m_payload.size() < 5)
            return std::nullopt;
        return static_cast<int>(transferDataLength(bytes::littleWord(m_payload.data() + 3)));
    }
    return m_lengthOf(m_payload.data(), m_payload.size());
}

std::size_t HuntingReceiver::waitingFor() const
{
    if (m_state != State::Packet)
        return 0;
    const std::optional<int> length = lengthNow();
    // While the length is unknown, at least one more pair and the checksum are due. With length 2,
    // one byte held and a first byte waiting, it is 2 * (3 - 1) - 1 = 3.
    const std::size_t pairs = length && *length > 0 ? static_cast<std::size_t>(*length) + 1 : m_payload.size() + 2;
    return 2 * (pairs - m_payload.size()) - (m_first ? 1 : 0);
}

void HuntingReceiver::drop(std::uint8_t b)
{
    m_state = State::Hunt;
    m_payload.clear();
    m_first.reset();
    m_broken = false;
    // The byte that ended the packet may itself be the FF of the next header.
    m_afterFF = b == 0xFF;
}

void HuntingReceiver::take(std::uint8_t b)
{
    if (m_state == State::Hunt) {
        if (m_afterFF && b == 0x00) {
            m_state = State::Packet;
            m_payload.clear();
            m_first.reset();
            m_broken = false;
        }
        m_afterFF = b == 0xFF;
        return;
    }
    if (!m_first) {
        m_first = b;
        return;
    }
    if (static_cast<std::uint8_t>(*m_first ^ b) != 0xFF) {
        if (m_broken)
            return drop(b);
        m_broken = true;
        // If 10 is lost from 10 EF 05 FA, EF 05 breaks, then 05 FA fits again.
        m_first = b;  // a byte lost or added: this one begins the pair
        return;
    }
    const std::uint8_t value = *m_first;
    m_first.reset();
    m_broken = false;
    const std::optional<int> length = lengthNow();
    if (length && *length > 0 && m_payload.size() == static_cast<std::size_t>(*length)) {
        // The checksum pair: the packet is complete.
        const bool good = value == checksum(m_payload.data(), m_payload.size());
        m_ready.push_back({good ? Result::Request : Result::BadChecksum, std::move(m_payload)});
        drop(b);
        // A checksum of 00 has FF as its complement, which must not count as a header's first
        // byte.
        m_afterFF = false;
        return;
    }
    m_payload.push_back(value);
    if (const std::optional<int> l = lengthNow(); l && *l < 0)
        drop(b);  // no request it knows: nothing to wait for
}

}  // namespace protocol::tower
