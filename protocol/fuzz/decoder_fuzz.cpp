// libFuzzer target for the link's frame decoder: any byte stream, fed in
// chunks of any size, must decode without crashing, and every message it
// yields must encode back to exactly the bytes it came from.

#include "protocol/calllink.h"

#include <cstdlib>
#include <cstring>

namespace calllink = protocol::calllink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the chunk size, so splits across reads are tried.
    const std::size_t chunk = 1 + data[0] % 64;
    ++data;
    --size;

    calllink::Decoder decoder;
    std::size_t fed = 0, consumed = 0;
    while (fed < size) {
        const std::size_t n = std::min(chunk, size - fed);
        decoder.feed(data + fed, n);
        fed += n;
        while (auto m = decoder.next()) {
            if (m->values.size() > calllink::kMaxValues)
                std::abort();
            const std::vector<std::uint8_t> again = calllink::encode(*m);
            if (consumed + again.size() > size || std::memcmp(again.data(), data + consumed, again.size()) != 0)
                std::abort();
            consumed += again.size();
            (void)calllink::traceLine(*m);
        }
        if (decoder.failed())
            break;
    }
    if (!decoder.failed() && decoder.buffered() != fed - consumed)
        std::abort();
    return 0;
}
