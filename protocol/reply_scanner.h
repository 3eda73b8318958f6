#pragma once
// The control's side of a tower exchange: finding the reply in what comes
// back (protocol/tower.h has the packets).

#include "protocol/tower.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace protocol::tower {

// The control's reply scanner for one exchange, fed the bytes as they come.
//
// The reply is found by its structure: the expected opcode with its
// complement, dataLength data pairs and a right checksum pair, anywhere in
// the bytes. Header bytes, a lost 0x55, a filler 0xFF and stray bytes before
// it are passed over.
//
// The echo: if the first bytes received match the sent packet position by
// position (at most a quarter of them may differ, never two in a row: a
// garbled echo; the first two may be missing: filler, 55), they are the echo, and a
// frame starting within it whose bytes there are mostly the echo's is passed
// over (a frame that starts within it but differs is a reply after an echo
// cut short). If they diverge beyond that, there is no echo, or one that lost
// bytes on the way: then a frame whose bytes within the first |sent| received
// appear in the sent packet verbatim, after the same byte as there, is passed
// over too.
//
// Read-log replies of unknown length (acceptShorter(true)): the full length
// is dataLength; a frame with the opcode and 0, 3, 6, ... data bytes and a
// right checksum is also noted. The full-length frame is the reply as soon as
// it is complete. A shorter one becomes the reply only when the caller says
// the bytes have stopped (bytesStopped(), after the gap the brick leaves),
// and then the longest one noted wins: a data byte can pass for a checksum,
// so an earlier short frame must not cut off a longer one still arriving.
//
// The bytes of one exchange are kept up to a bound (the sent packet, the
// longest reply and some slack); past it the state is Garbled.
class ReplyScanner {
public:
    enum class State { NeedMore, Reply, Garbled };

    void start(const std::vector<std::uint8_t>& sentPacket, std::uint8_t replyOp, std::size_t dataLength);
    void acceptShorter(bool accept);  // set after start(); start() clears it
    void feed(const std::uint8_t* data, std::size_t size);
    // No more bytes came within the gap: decide on what is there (a shorter
    // read-log reply, or a reply while it was still unclear whether the first
    // bytes were an echo). Returns state().
    State bytesStopped();

    State state() const { return m_state; }
    const std::vector<std::uint8_t>& data() const { return m_data; }
    std::size_t received() const { return m_buffer.size(); }
    // The bytes received after the echo of the sent packet: what the brick
    // sent, garbled or not. With no echo found, every byte, unless the first
    // bytes still mostly match the packet (an echo garbled past recognition,
    // say by a burst); nothing while it is still open whether they are the echo.
    std::optional<std::size_t> afterEcho() const;
    // Whether the echo has been recognised, all of it received.
    bool echoFound() const { return m_echo == Echo::Present; }

    // Stray bytes allowed around the echo and reply before the scanner gives up.
    static constexpr std::size_t kSlack = 64;

private:
    struct Frame {
        std::size_t pos;
        std::size_t dataLength;
    };
    struct Candidate {
        std::size_t pos;    // of the opcode byte
        std::size_t pairs;  // pairs checked so far, the opcode's included
        std::uint8_t sum;   // of the payload bytes checked
    };
    enum class Echo { Undecided, Present, Absent };

    void scan(std::size_t from);
    void advance(Candidate& c);
    void decide(bool stopped);
    bool decideEcho(bool stopped);
    bool echoCopy(const Frame& f) const;
    void take(const Frame& f);
    std::size_t frameBytes(std::size_t dataLength) const { return 2 * (dataLength + 2); }

    std::vector<std::uint8_t> m_sent;
    std::vector<std::uint8_t> m_buffer;
    std::vector<Candidate> m_candidates;
    std::vector<Frame> m_frames;  // complete, well-framed, in order of their end
    std::vector<std::uint8_t> m_data;
    std::uint8_t m_replyOp = 0;
    std::size_t m_dataLength = 0;
    std::size_t m_limit = 0;
    static constexpr std::size_t kEchoShifts = 3;  // 0-2 leading bytes an echo may have lost
    std::array<std::size_t, kEchoShifts> m_mismatches{};
    std::array<std::size_t, kEchoShifts> m_differ{};  // bytes unlike the echo's, bursts counted as they are
    std::size_t m_shift = 0;
    bool m_shorter = false;
    Echo m_echo = Echo::Undecided;
    State m_state = State::NeedMore;
};

}  // namespace protocol::tower
