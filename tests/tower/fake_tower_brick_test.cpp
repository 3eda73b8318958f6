// The byte-level fake brick the transfer is measured against, through the
// control's own tower link: its ROM taking a firmware under both readings of
// a repeated last block, the block order, and the faults tied to one block.
// The transfer's tests rest on these rules, so they are held here first.

#include "support/brick_process.h"
#include "support/fake_tower_brick.h"
#include "support/firmware_image.h"

#include "protocol/srecord.h"
#include "tower/tower_link.h"

#include <QElapsedTimer>
#include <functional>
#include <gtest/gtest.h>

using namespace testsupport;
namespace tw = protocol::tower;
using Bytes = std::vector<std::uint8_t>;

namespace {

// What an exchange brought: a reply's data, or nothing.
struct Reply {
    enum Kind { Data, Silent, Garbled } kind = Data;
    Bytes data;
    bool operator==(const Reply&) const = default;
};
const Reply kSilent{Reply::Silent, {}};
const Reply kGarbled{Reply::Garbled, {}};
Reply status(std::uint8_t s) { return {Reply::Data, {s}}; }
const Reply kOk = status(tw::status::Ok);
const Reply kNoDownload = status(tw::status::NoDownload);
const Reply kUnlocked{Reply::Data, Bytes(tw::kUnlockReply, tw::kUnlockReply + tw::kUnlockReplyLength)};

void PrintTo(const Reply& r, std::ostream* os)
{
    static const char* const kinds[] = {"data", "silent", "garbled"};
    *os << kinds[r.kind];
    for (std::uint8_t b : r.data)
        *os << ' ' << int(b);
}

class FakeBrickTest : public ::testing::Test {
protected:
    std::unique_ptr<FakeTowerBrick> brick;
    tower::TowerLink link;

    void SetUp() override { fresh(); }
    // A new brick, the link opened to it.
    void fresh()
    {
        link.close();
        brick = std::make_unique<FakeTowerBrick>();
        ASSERT_TRUE(link.open(tower::TowerDevice{QString::fromStdString(brick->slavePath()),
                                                  tower::TowerDevice::Kind::Serial, {}}));
    }
    // One try, no retries after a garbled reply: what the brick does with one packet.
    Reply ask(std::uint8_t op, const Bytes& params, std::size_t replyLength)
    {
        tower::TowerLink::Request r{op, params, replyLength};
        r.attempts = 1;
        r.garbledRetryMs = 0;
        const auto got = link.exchange(r, QStringLiteral("Test"));
        if (got)
            return {Reply::Data, got.value()};
        return got.failure().kind == tower::Failure::Kind::Garbled ? kGarbled : kSilent;
    }
    Reply start(std::uint16_t checksum)
    {
        return ask(tw::op::StartFirmwareDownload,
                   {0x00, 0x80, static_cast<std::uint8_t>(checksum), static_cast<std::uint8_t>(checksum >> 8), 0}, 1);
    }
    Reply startTask(int length)
    {
        return ask(tw::op::StartTaskDownload,
                   {0, 0, 0, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)}, 1);
    }
    Reply block(int index, const Bytes& data, bool goodSum = true)
    {
        Bytes p{static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8),
                static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(data.size() >> 8)};
        p.insert(p.end(), data.begin(), data.end());
        const std::uint8_t sum = tw::checksum(data.data(), data.size());
        p.push_back(goodSum ? sum : static_cast<std::uint8_t>(sum + 1));
        return ask(tw::op::TransferData, p, 1);
    }
    Reply unlock()
    {
        return ask(tw::op::UnlockFirmware, Bytes(tw::kUnlockKey.begin(), tw::kUnlockKey.end()), tw::kUnlockReplyLength);
    }
    Reply versions() { return ask(tw::op::Versions, Bytes(tw::kVersionsKey.begin(), tw::kVersionsKey.end()), 8); }
    Reply deleteFirmware()
    {
        return ask(tw::op::DeleteFirmware, Bytes(tw::kVersionsKey.begin(), tw::kVersionsKey.end()), 0);
    }
};

const Reply kEmpty{Reply::Data, {}};

// A 450-byte firmware with the signature: blocks 1 and 2 of 200 bytes, then 50 as block 0.
const Bytes kImage = firmwareImage(450);
const Bytes kBlock1(kImage.begin(), kImage.begin() + 200);
const Bytes kBlock2(kImage.begin() + 200, kImage.begin() + 400);
const Bytes kBlock0(kImage.begin() + 400, kImage.end());

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}


TEST_F(FakeBrickTest, TheRomTakesAFirmwareAsTheProtocolNotesSay)
{
    enum What { Start, StartWrongSum, Block1, Block2, Block0, Block1BadSum, Unlock };
    struct Case {
        const char* name;
        std::function<void(FakeTowerBrick&)> setUp;
        std::vector<std::pair<What, Reply>> steps;
        Bytes memory;             // what the ROM holds from 0x8000 at the end
        std::vector<int> stored;  // the blocks it took since the start
        bool loaded;
    };
    using RL = FakeTowerBrick::RepeatedLast;
    auto none = [](FakeTowerBrick&) {};
    const std::vector<Case> cases = {
        {"in order", none,
         {{Start, kOk}, {Block1, kOk}, {Block2, kOk}, {Block0, kOk}, {Unlock, kUnlocked}}, kImage, {1, 2, 0}, true},
        {"an index out of order gets no reply", none,
         {{Start, kOk}, {Block2, kSilent}, {Block1, kOk}, {Block1, kSilent}, {Block2, kOk}, {Block0, kOk},
          {Unlock, kUnlocked}},
         kImage, {1, 2, 0}, true},
        {"a wrong block checksum", none,
         {{Start, kOk}, {Block1BadSum, status(tw::status::BlockChecksum)}, {Block1, kOk}, {Block2, kOk}, {Block0, kOk},
          {Unlock, kUnlocked}},
         kImage, {1, 2, 0}, true},
        {"index 0 is the last block at any time", none,
         {{Start, kOk}, {Block1, kOk}, {Block0, kOk}, {Block2, kNoDownload}, {Unlock, kSilent}}, cat({kBlock1, kBlock0}),
         {1, 0}, false},
        {"no download open", none, {{Block1, kNoDownload}, {Block0, kNoDownload}, {Unlock, kSilent}}, {}, {}, false},
        {"a wrong checksum announced", none,
         {{StartWrongSum, kOk}, {Block1, kOk}, {Block2, kOk}, {Block0, kOk}, {Unlock, kSilent}}, kImage, {1, 2, 0}, false},
        {"the last block again, no download open", [](FakeTowerBrick& b) { b.setRepeatedLast(RL::NoDownload); },
         {{Start, kOk}, {Block1, kOk}, {Block2, kOk}, {Block0, kOk}, {Block0, kNoDownload}, {Unlock, kUnlocked}}, kImage,
         {1, 2, 0}, true},
        {"the last block again, taken again", [](FakeTowerBrick& b) { b.setRepeatedLast(RL::TakesAgain); },
         {{Start, kOk}, {Block1, kOk}, {Block2, kOk}, {Block0, kOk}, {Block0, kOk}, {Block1, kNoDownload},
          {Unlock, kSilent}},
         cat({kImage, kBlock0}), {1, 2, 0, 0}, false},
        {"taken again, then loaded anew", [](FakeTowerBrick& b) { b.setRepeatedLast(RL::TakesAgain); },
         {{Start, kOk}, {Block1, kOk}, {Block2, kOk}, {Block0, kOk}, {Block0, kOk}, {Unlock, kSilent}, {Start, kOk},
          {Block1, kOk}, {Block2, kOk}, {Block0, kOk}, {Unlock, kUnlocked}},
         kImage, {1, 2, 0}, true},
        {"power cut at block 2", [](FakeTowerBrick& b) { b.powerCutAtBlock(2); },
         {{Start, kOk}, {Block1, kOk}, {Block2, kSilent}, {Block2, kNoDownload}, {Block0, kNoDownload}, {Start, kOk},
          {Block1, kOk}, {Block2, kOk}, {Block0, kOk}, {Unlock, kUnlocked}},
         kImage, {1, 2, 0}, true},
        {"the reply to block 1 lost: stored, its retry meets silence", [](FakeTowerBrick& b) { b.loseReplyToBlock(1); },
         {{Start, kOk}, {Block1, kSilent}, {Block1, kSilent}, {Block2, kOk}, {Block0, kOk}, {Unlock, kUnlocked}}, kImage,
         {1, 2, 0}, true},
        {"two replies to the last block garbled: stored, then no download open",
         [](FakeTowerBrick& b) { b.garbleReplyToBlock(0, 2); },
         {{Start, kOk}, {Block1, kOk}, {Block2, kOk}, {Block0, kGarbled}, {Block0, kGarbled}, {Block0, kNoDownload},
          {Unlock, kUnlocked}},
         kImage, {1, 2, 0}, true},
    };
    const std::uint16_t sum = protocol::srecord::imageChecksum(kImage);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        brick->setFirmware(0, 0);
        c.setUp(*brick);
        for (const auto& [what, expected] : c.steps) {
            Reply got;
            switch (what) {
            case Start: got = start(sum); break;
            case StartWrongSum: got = start(static_cast<std::uint16_t>(sum + 1)); break;
            case Block1: got = block(1, kBlock1); break;
            case Block2: got = block(2, kBlock2); break;
            case Block0: got = block(0, kBlock0); break;
            case Block1BadSum: got = block(1, kBlock1, false); break;
            case Unlock: got = unlock(); break;
            }
            EXPECT_EQ(got, expected) << "step " << what;
        }
        EXPECT_EQ(brick->firmwareMemory(), c.memory);
        EXPECT_EQ(brick->blocksStored(), c.stored);
        EXPECT_EQ(brick->firmwareLoaded(), c.loaded);
        const Reply v = versions();
        ASSERT_EQ(v.data.size(), 8u);
        EXPECT_EQ(v.data[5], c.loaded ? 3 : 0);
        EXPECT_EQ(v.data[7], c.loaded ? 9 : 0);
    }
}

// The ROM answers its own requests only; delete firmware takes the
// programs and the log along; the version after unlock is the one set.
TEST_F(FakeBrickTest, DeleteFirmwareLeavesTheRomAndUnlockTheVersionSet)
{
    brick->setLog({{tw::record::Sensor, 5}});
    EXPECT_EQ(startTask(2), kOk);
    EXPECT_EQ(block(0, {0x51, 0x01}), kOk);
    EXPECT_EQ(brick->program(), (Bytes{0x51, 0x01}));
    EXPECT_EQ(start(0), kSilent);  // with firmware the ROM's requests get no reply
    EXPECT_EQ(deleteFirmware(), kEmpty);
    EXPECT_FALSE(brick->firmwareLoaded());
    EXPECT_TRUE(brick->program().empty());
    EXPECT_EQ(versions().data, (Bytes{0, 3, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(ask(tw::op::ReadLog, {0, 0, 1, 0}, 3), kSilent);
    EXPECT_EQ(startTask(2), kSilent);
    EXPECT_EQ(ask(tw::op::SelectProgram, {1}, 0), kSilent);

    brick->setUnlockedVersion(3, 28);
    EXPECT_EQ(start(protocol::srecord::imageChecksum(kImage)), kOk);
    EXPECT_EQ(block(1, kBlock1), kOk);
    EXPECT_EQ(block(2, kBlock2), kOk);
    EXPECT_EQ(block(0, kBlock0), kOk);
    EXPECT_EQ(unlock(), kUnlocked);
    EXPECT_TRUE(brick->firmwareLoaded());
    EXPECT_EQ(versions().data, (Bytes{0, 3, 0, 1, 0, 3, 0, 28}));
    // A fresh firmware: the log is empty, only its size entry.
    EXPECT_EQ(ask(tw::op::ReadLog, {0, 0, 1, 0}, 3), (Reply{Reply::Data, {tw::record::SizeEntry, 1, 0}}));
}

// The faults of one block hold for a program's download as for a firmware's.
TEST_F(FakeBrickTest, BlockFaultsInAProgramDownload)
{
    const Bytes b1(200, 0x51), b0{0x27, 0x81};
    brick->powerCutAtBlock(1);
    EXPECT_EQ(ask(tw::op::SelectProgram, {2}, 0), kEmpty);
    EXPECT_EQ(startTask(202), kOk);
    EXPECT_EQ(block(1, b1), kSilent);
    EXPECT_EQ(block(1, b1), kNoDownload);
    EXPECT_EQ(brick->blocksStored(), std::vector<int>{});
    EXPECT_EQ(brick->selectedSlot(), 2);

    brick->loseReplyToBlock(0, 2);
    EXPECT_EQ(startTask(202), kOk);
    EXPECT_EQ(block(1, b1), kOk);
    EXPECT_EQ(block(0, b0), kSilent);
    EXPECT_EQ(block(0, b0), kSilent);  // no download open, and that reply lost too
    EXPECT_EQ(block(0, b0), kNoDownload);
    EXPECT_EQ(brick->blocksStored(), (std::vector<int>{1, 0}));
    EXPECT_EQ(brick->program(), cat({b1, b0}));
}

// A silence at a block: that block and everything for the time given go
// unheard, then the brick hears again where it was.
TEST_F(FakeBrickTest, SilentAtABlockForATime)
{
    // Longer than the block's own exchange waits (its packet's wire time).
    constexpr int kSilentMs = 4000;
    brick->setFirmware(0, 0);
    brick->silentAtBlock(2, kSilentMs);
    EXPECT_EQ(start(protocol::srecord::imageChecksum(kImage)), kOk);
    EXPECT_EQ(block(1, kBlock1), kOk);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(block(2, kBlock2), kSilent);
    EXPECT_EQ(versions(), kSilent);
    Reply got = kSilent;
    while (got == kSilent && clock.elapsed() < 10 * kSilentMs)
        got = block(2, kBlock2);
    EXPECT_EQ(got, kOk);
    EXPECT_GE(clock.elapsed(), kSilentMs);
    EXPECT_EQ(block(0, kBlock0), kOk);
    EXPECT_EQ(unlock(), kUnlocked);
    EXPECT_EQ(brick->blocksStored(), (std::vector<int>{1, 2, 0}));
}

// Light noise, both ways, the same for the same seed: noise on the replies
// garbles them, noise on what the brick hears makes it keep still.
TEST_F(FakeBrickTest, NoiseOnRepliesAndOnWhatTheBrickHears)
{
    auto run = [&](bool onReplies, std::uint32_t seed) {
        fresh();
        if (onReplies)
            brick->setReplyNoise(4, seed);
        else
            brick->setRequestNoise(4, seed);
        std::vector<Reply> out;
        for (int i = 0; i < 12; ++i)
            out.push_back(versions());
        return out;
    };
    for (const bool onReplies : {true, false}) {
        SCOPED_TRACE(onReplies ? "replies" : "requests");
        const std::vector<Reply> first = run(onReplies, 5);
        EXPECT_EQ(run(onReplies, 5), first);
        EXPECT_NE(run(onReplies, 6), first);
        const auto count = [&](Reply::Kind k) {
            return std::count_if(first.begin(), first.end(), [k](const Reply& r) { return r.kind == k; });
        };
        // At 4 % about half of these packets of 17 and 23 bytes are hit.
        EXPECT_GT(count(Reply::Data), 0);
        EXPECT_GT(count(onReplies ? Reply::Garbled : Reply::Silent), 0);
        EXPECT_EQ(count(onReplies ? Reply::Silent : Reply::Garbled), 0);
    }
}

}  // namespace
