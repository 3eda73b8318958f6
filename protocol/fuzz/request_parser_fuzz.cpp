// libFuzzer target for the virtual brick's request parser: any bytes, fed in
// chunks of any size, must parse in bounded memory; every request it yields
// has its opcode's length, is in the bytes as framed, and parses again from
// its own packet.

#include "protocol/request_parser.h"
#include "protocol/tower.h"

#include <algorithm>
#include <cstdlib>

namespace tower = protocol::tower;
using Result = tower::RequestParser::Result;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t chunk = 1 + data[0] % 64;
    ++data;
    --size;
    // The longest request's packet, less one byte: what may wait for its end.
    const std::size_t bound = 2 * (tower::transferDataLength(tower::kMaxTransferLength) + 1);

    tower::RequestParser parser;
    for (std::size_t fed = 0; fed < size; fed += chunk) {
        parser.feed(data + fed, std::min(chunk, size - fed));
        while (auto r = parser.next()) {
            if (r->kind == Result::Skipped) {
                if (r->payload.empty() || r->payload.size() > tower::RequestParser::kMaxSkippedShown)
                    std::abort();
                continue;
            }
            const auto length = tower::requestLength(r->payload.data(), r->payload.size());
            if (!length || *length != static_cast<int>(r->payload.size()))
                std::abort();
            std::vector<std::uint8_t> packet = tower::encodePacket(r->payload);
            const std::uint8_t* end = data + fed + std::min(chunk, size - fed);
            if (r->kind == Result::Request) {
                if (std::search(data, end, packet.begin() + 3, packet.end()) == end)
                    std::abort();
                tower::RequestParser again;
                again.feed(packet.data(), packet.size());
                const auto back = again.next();
                if (!back || back->kind != Result::Request || back->payload != r->payload)
                    std::abort();
            } else if (std::search(data, end, packet.begin() + 3, packet.end() - 2) == end) {
                std::abort();  // a bad checksum: the rest of the packet is there
            }
        }
        if (parser.buffered() >= bound)
            std::abort();
    }
    return 0;
}
