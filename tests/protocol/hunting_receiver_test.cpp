// The receiver that loses step, as the virtual brick and the tests' brick
// use it on request: what it makes of a block with a header lookalike in
// its data when one byte before it is misheard, and what brings it back.

#include "protocol/hunting_receiver.h"
#include "protocol/tower.h"

#include <gtest/gtest.h>

#include <string>

namespace tower = protocol::tower;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Block 3 of 200 bytes whose data holds FF 45 11 22 FF 7F at 185: on the
// wire FF 00 45 BA ..., a transfer data of 7FFF bytes.
Bytes blockWithLookalike()
{
    Bytes payload{tower::op::TransferData, 3, 0, 200, 0};
    for (int i = 0; i < 200; ++i)
        payload.push_back(static_cast<std::uint8_t>(i * 7 + 3 == 0xFF ? 1 : i * 7 + 3));
    const Bytes lookalike{0xFF, 0x45, 0x11, 0x22, 0xFF, 0x7F};
    std::copy(lookalike.begin(), lookalike.end(), payload.begin() + 5 + 185);
    payload.push_back(tower::checksum(payload.data() + 5, 200));
    return tower::encodePacket(payload);
}

// The block with its data byte `at` misheard.
Bytes misheard(std::size_t at)
{
    Bytes b = blockWithLookalike();
    b[tower::kHeader.size() + 2 * (5 + at)] ^= 0x5A;
    return b;
}

Bytes bytes(std::initializer_list<int> list)
{
    Bytes b;
    for (int x : list)
        b.push_back(static_cast<std::uint8_t>(x));
    return b;
}

TEST(HuntingReceiver, AMisheardByteLocksItOntoALookalikeUntilItIsSteppedBackIntoLine)
{
    const Bytes alive = tower::encodePacket({tower::op::Alive});
    const Bytes resync(tower::kResync.begin(), tower::kResync.end());
    const Bytes withoutLead(alive.begin() + 1, alive.end());
    struct Case {
        const char* what;
        std::vector<Bytes> sent;
        std::string heard;  // the opcodes of the requests heard whole, in hex
    };
    const std::vector<Case> cases = {
        {"in step: the block, then alive", {blockWithLookalike(), alive}, "45 10"},
        {"bytes outside a packet and a lost 55 change nothing", {resync, withoutLead, resync, alive}, "10 10"},
        {"misheard before the lookalike: locked onto it, the next packets are swallowed", {misheard(50), alive, alive}, ""},
        {"the same, stepped back into line before the next packet", {misheard(50), resync, alive}, "10"},
        {"misheard after the lookalike: nothing to lock onto", {misheard(190), alive}, "10"},
        {"the USB tower's filler before the header breaks two pairs too",
         {misheard(50), Bytes{tower::kFiller}, alive},
         "10"},
        {"three AA do not step back a receiver that holds a 55: AA 55 is a pair",
         {misheard(50), bytes({0x55, 0xAA, 0xAA, 0xAA}), alive},
         ""},
        {"three 33 do", {misheard(50), bytes({0x55}), resync, alive}, "10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tower::HuntingReceiver receiver;
        std::string heard;
        for (const Bytes& chunk : c.sent) {
            receiver.feed(chunk.data(), chunk.size());
            while (auto r = receiver.next()) {
                if (r->kind != tower::HuntingReceiver::Result::Request)
                    continue;
                char hex[4];
                std::snprintf(hex, sizeof hex, "%02X", r->payload[0]);
                heard += (heard.empty() ? "" : " ") + std::string(hex);
            }
        }
        EXPECT_EQ(heard, c.heard);
        // Locked: it waits for thousands of bytes still.
        if (c.heard.empty()) {
            EXPECT_GT(receiver.waitingFor(), 60000u);
        }
    }
}

}  // namespace
