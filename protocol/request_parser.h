#pragma once
// The brick's side of a tower exchange: the requests in what comes in
// (protocol/tower.h has the packets and the request table).

#include "protocol/tower.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace protocol::tower {

// The virtual brick's request parser, fed the bytes as they come.
//
// A request starts at a known opcode (either toggle form) followed by its
// complement; requestLength() says how many pairs follow, then the checksum
// pair. A broken complement before the end means that was no request: the
// bytes up to it are skipped and the search resumes one byte later. The
// header (55 FF 00, with a filler FF before it or any of its bytes lost,
// and kResync before it after a silence) is passed over silently; other bytes that belong to no request come out as
// one Skipped result per run, when the request after it is complete (a run
// longer than kMaxSkippedShown comes out in pieces of that many bytes as it
// grows).
// Right complements but a wrong checksum give BadChecksum: the brick stays
// silent and the sender times out.
class RequestParser {
public:
    struct Result {
        enum Kind { Request, BadChecksum, Skipped } kind;
        std::vector<std::uint8_t> payload;  // Request: opcode + parameters; else the bytes
    };

    // A request's whole payload length from its first `have` bytes, as
    // requestLength answers it; a test's brick passes a table of its own.
    using LengthOf = std::optional<int> (*)(const std::uint8_t* payload, std::size_t have);
    explicit RequestParser(LengthOf lengthOf = requestLength) : m_lengthOf(lengthOf) {}

    void feed(const std::uint8_t* data, std::size_t size);
    std::optional<Result> next();
    std::size_t buffered() const { return m_buffer.size() - m_pos; }

    static constexpr std::size_t kMaxSkippedShown = 64;

private:
    enum class Start { No, Pending, Complete };
    struct Found {
        std::size_t at;  // where the scan stopped: the start, or the buffer's end
        Start start;
        std::vector<std::uint8_t> payload;  // Complete: opcode and parameters
    };
    void compact();
    Result takeJunk(std::size_t count);
    // Whether a request starts at q; its payload when it is complete.
    Start startsAt(std::size_t q, std::vector<std::uint8_t>& payload) const;
    // The first place from m_pos on where a request starts or may start.
    Found findStart() const;
    // The junk before a request's start as a result, if any is to be shown.
    std::optional<Result> junkBefore();

    LengthOf m_lengthOf;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_pos = 0;
    std::vector<std::uint8_t> m_junk;  // the current run of bytes outside requests
};

}  // namespace protocol::tower
