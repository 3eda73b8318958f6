#pragma once
// A brick's receiver of the worst kind the protocol notes allow, for the
// virtual brick and the tests' brick to lose step on request.
//
// It hunts for FF 00 and takes what follows as a packet: pairs of a byte and
// its complement, as many as the request's length says, then the checksum
// pair. One broken pair it survives by taking its second byte as the first
// of the next pair (a byte lost or added on the way); a second one in a row
// makes it drop what it holds and hunt again from there. A transfer data's
// length is taken as it comes, however large.
//
// So a misheard byte inside a block can make it hunt into the block's own
// data, where a data byte FF goes as FF 00: followed by 45 or 4D that reads
// as a transfer-data header whose length is whatever the next bytes say.
// It then swallows the host's next packets as data (a header's 55 FF breaks
// one pair only), until two broken pairs in a row, as protocol::tower::kResync
// makes, or the length is used up.

#include "protocol/request_parser.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace protocol::tower {

class HuntingReceiver {
public:
    using Result = RequestParser::Result;  // Request or BadChecksum
    using LengthOf = RequestParser::LengthOf;
    // `lengthOf` as RequestParser's; a transfer data's own length field
    // decides its length here, beyond any bound the function sets.
    explicit HuntingReceiver(LengthOf lengthOf = requestLength) : m_lengthOf(lengthOf) {}

    void feed(const std::uint8_t* data, std::size_t size);
    std::optional<Result> next();
    // Inside a packet: what it holds waits for more bytes.
    bool inPacket() const { return m_state == State::Packet; }
    // The bytes the packet under way still waits for (0 while hunting).
    std::size_t waitingFor() const;

private:
    enum class State { Hunt, Packet };
    void take(std::uint8_t b);
    void drop(std::uint8_t b);
    std::optional<int> lengthNow() const;

    LengthOf m_lengthOf;
    State m_state = State::Hunt;
    bool m_afterFF = false;          // hunting: the last byte was FF
    std::optional<std::uint8_t> m_first;  // a pair's first byte
    bool m_broken = false;           // the last pair broke
    std::vector<std::uint8_t> m_payload;
    std::deque<Result> m_ready;
};

}  // namespace protocol::tower
