// libFuzzer target for the control's reply scanner: any sent packet, any
// expected reply and any bytes, fed in chunks of any size, must be scanned
// within the scanner's bound, and a reply it finds must be a well-framed one
// that is really in the bytes. The echo alone is never a reply.
//
// Input: chunk size, flags (1 acceptShorter, 2 bytes stopped at the end),
// reply opcode, data length, sent length (two bytes), the sent packet, the
// bytes received.

#include "protocol/reply_scanner.h"
#include "protocol/tower.h"

#include <algorithm>
#include <cstdlib>

namespace tower = protocol::tower;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 6)
        return 0;
    const std::size_t chunk = 1 + data[0] % 64;
    const bool shorter = data[1] & 1, stop = data[1] & 2;
    const std::uint8_t replyOp = data[2];
    const std::size_t dataLength = data[3];
    const std::size_t sentLength = std::min<std::size_t>((data[4] | data[5] << 8) % 600, size - 6);
    const std::vector<std::uint8_t> sent(data + 6, data + 6 + sentLength);
    const std::uint8_t* stream = data + 6 + sentLength;
    const std::size_t streamSize = size - 6 - sentLength;

    tower::ReplyScanner scanner;
    scanner.start(sent, replyOp, dataLength);
    scanner.acceptShorter(shorter);
    const std::size_t bound = sent.size() + 4 + 2 * (dataLength + 2) + tower::ReplyScanner::kSlack;
    auto settled = tower::ReplyScanner::State::NeedMore;
    for (std::size_t fed = 0; fed < streamSize; fed += chunk) {
        scanner.feed(stream + fed, std::min(chunk, streamSize - fed));
        if (scanner.received() > bound)
            std::abort();
        if (settled != tower::ReplyScanner::State::NeedMore && scanner.state() != settled)
            std::abort();  // a reply or garbled exchange stays so
        settled = scanner.state();
    }
    if (stop)
        scanner.bytesStopped();
    if (scanner.state() == tower::ReplyScanner::State::Reply) {
        const auto& got = scanner.data();
        if (got.size() > dataLength || (got.size() < dataLength && (!shorter || got.size() % 3 != 0)))
            std::abort();
        std::vector<std::uint8_t> payload(1 + got.size(), replyOp);
        std::copy(got.begin(), got.end(), payload.begin() + 1);
        const std::vector<std::uint8_t> packet = tower::encodePacket(payload);
        const std::uint8_t* end = stream + streamSize;
        if (std::search(stream, end, packet.begin() + 3, packet.end()) == end)
            std::abort();  // not in the bytes, framed as it was taken
    }

    // The bytes sent, coming back as they went, are no reply of this exchange.
    tower::ReplyScanner echo;
    echo.start(sent, replyOp, dataLength);
    echo.acceptShorter(shorter);
    for (std::size_t fed = 0; fed < sent.size(); fed += chunk)
        echo.feed(sent.data() + fed, std::min(chunk, sent.size() - fed));
    if (echo.bytesStopped() == tower::ReplyScanner::State::Reply)
        std::abort();
    return 0;
}
