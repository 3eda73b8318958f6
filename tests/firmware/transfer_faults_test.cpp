// The one transfer under the light's faults, as the user meets it: the
// control's program download and the loader's firmware load, through a
// serial tower (echo) and a USB tower (no echo, replies without their 55),
// against the byte-level brick of the tests. Each fault strikes the first, a
// middle or the last block: its reply lost, its reply garbled, the brick
// silent for 8 s, the brick switched off and on. Every case checks what the
// brick holds, not only what the caller was told.

#include "firmware/loader.h"
#include "protocol/bytecode.h"
#include "protocol/srecord.h"
#include "protocol/tower.h"
#include "support/brick_process.h"
#include "support/control_support.h"
#include "support/env_var.h"
#include "support/fake_tower_brick.h"
#include "support/firmware_image.h"
#include "support/qstring_print.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>

using namespace testsupport;
using Bytes = std::vector<std::uint8_t>;

namespace {

enum class What { Program, Firmware, FirmwareRomTakesRepeat };
enum class Fault { ReplyLost, ReplyGarbled, Silent8s, PowerCut };
enum class Where { First, Middle, Last };
enum class Tower { Serial, Usb };
using Case = std::tuple<What, Fault, Where, Tower>;

// 150 tones: five blocks, 1, 2, 3 of 200 bytes, 4 the one byte before the last, 0.
std::vector<Step> longProgram()
{
    std::vector<Step> p = loggingProgram(20, 100);
    for (int i = 0; i < 150; ++i)
        p.insert(p.begin() + 9, Step{23, {440, 10}});
    return p;
}

// 4096 bytes: 21 blocks of the image, its two zeros (22, then 0).
constexpr std::size_t kImageBytes = 4096;

// The block index the fault strikes, as on the wire (the last goes as 0).
int indexOf(What what, Where where)
{
    switch (where) {
    case Where::First: return 1;
    case Where::Middle: return what == What::Program ? 2 : 11;
    case Where::Last: return 0;
    }
    return 1;
}

std::string name(const ::testing::TestParamInfo<Case>& info)
{
    static const char* const whats[] = {"Program", "Firmware", "FirmwareRomTakesRepeat"};
    static const char* const faults[] = {"ReplyLost", "ReplyGarbled", "Silent8s", "PowerCut"};
    static const char* const wheres[] = {"First", "Middle", "Last"};
    const auto [what, fault, where, tower] = info.param;
    return std::string(whats[int(what)]) + faults[int(fault)] + "At" + wheres[int(where)] +
           (tower == Tower::Serial ? "Serial" : "Usb");
}

class TransferFaults : public ::testing::TestWithParam<Case> {
protected:
    RuntimeDir runtime;  // no virtual brick listens here
    FakeTowerBrick brick;

    void SetUp() override
    {
        const auto [what, fault, where, tower] = GetParam();
        brick.setEcho(tower == Tower::Serial);
        brick.setDropHeader(tower == Tower::Usb);
        if (what != What::Program) {
            brick.setFirmware(0, 0);
            brick.setRepeatedLast(what == What::FirmwareRomTakesRepeat ? FakeTowerBrick::RepeatedLast::TakesAgain
                                                                         : FakeTowerBrick::RepeatedLast::NoDownload);
        }
        const int index = indexOf(what, where);
        switch (fault) {
        case Fault::ReplyLost: brick.loseReplyToBlock(index); break;
        case Fault::ReplyGarbled: brick.garbleReplyToBlock(index); break;
        case Fault::Silent8s: brick.silentAtBlock(index, 8000); break;
        case Fault::PowerCut: brick.powerCutAtBlock(index); break;
        }
    }
};

TEST_P(TransferFaults, TheBrickHoldsExactlyTheImage)
{
    const auto [what, fault, where, tower] = GetParam();
    QElapsedTimer clock;
    clock.start();
    if (what == What::Program) {
        EnvVar env{"QUORVEL_TOWER_1", QByteArray::fromStdString(brick.slavePath())};
        std::shared_ptr<spirit::SpiritCtrl> control = makeControl();
        ASSERT_TRUE(control);
        RecordingSink sink;
        control->advise(&sink);
        ASSERT_TRUE(call(*control, protocol::calllink::id::OpenLink).toBool());
        const std::vector<Step> program = longProgram();
        run(*control, program);
        ASSERT_TRUE(spinUntil([&] { return !sink.events.empty(); }, 60000));
        control->advise(nullptr);
        EXPECT_EQ(sink.events.front().first, 0);
        EXPECT_EQ(brick.program(), compiled(program));
        EXPECT_EQ(brick.programTask(), 0);
    } else {
        const Bytes image = firmwareImage(kImageBytes);
        const auto read = protocol::srecord::readFirmware(joinLines(srecordLines(image)));
        ASSERT_TRUE(read);
        firmware::Loader loader(tower::TowerDevice{QString::fromStdString(brick.slavePath()),
                                                    tower == Tower::Serial ? tower::TowerDevice::Kind::Serial
                                                                           : tower::TowerDevice::Kind::Usb,
                                                    {}});
        const auto r = loader.load(read.value());
        ASSERT_TRUE(r) << r.failure().text;
        EXPECT_TRUE(r.value().after.hasFirmware());
        EXPECT_TRUE(brick.firmwareLoaded());
        // The image, then zeros only: its two, one missing or one more.
        const Bytes held = brick.firmwareMemory();
        ASSERT_GE(held.size(), image.size() + 1);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), held.begin())) << "the image differs";
        for (std::size_t i = image.size(); i < held.size(); ++i)
            EXPECT_EQ(held[i], 0) << "past the image at " << i;
        // Started over only when the brick lost the download.
        EXPECT_EQ(r.value().restarts, fault == Fault::PowerCut ? 1 : 0);
    }
    std::printf("%s: %lld ms\n", name({GetParam(), 0}).c_str(), static_cast<long long>(clock.elapsed()));
}

INSTANTIATE_TEST_SUITE_P(
    EveryBlock, TransferFaults,
    ::testing::Combine(::testing::Values(What::Program, What::Firmware, What::FirmwareRomTakesRepeat),
                       ::testing::Values(Fault::ReplyLost, Fault::ReplyGarbled, Fault::Silent8s, Fault::PowerCut),
                       ::testing::Values(Where::First, Where::Middle, Where::Last),
                       ::testing::Values(Tower::Serial, Tower::Usb)),
    name);

}  // namespace

namespace {

// A brick whose receiver loses step, and a firmware with a header lookalike
// late in every block (FF 45 11 22 FF 7F: a transfer data of 7FFF bytes).
// A byte misheard before it makes the receiver hunt into the block's own
// data and lock onto the lookalike, swallowing every packet after it as
// data. Seed 0: one data byte misheard early in block 3; other seeds: 1 %
// reply noise and 0.2 % of the request bytes misheard, by that seed.
using OutOfStepCase = std::tuple<Tower, std::uint32_t>;

std::string outOfStepName(const ::testing::TestParamInfo<OutOfStepCase>& info)
{
    const auto [tower, seed] = info.param;
    return std::string(tower == Tower::Serial ? "Serial" : "Usb") +
           (seed == 0 ? std::string("OneByteMisheard") : "NoiseSeed" + std::to_string(seed));
}

class OutOfStep : public ::testing::TestWithParam<OutOfStepCase> {};

TEST_P(OutOfStep, TheLoadStepsTheReceiverBackIntoLineAndGoesOnAtTheBlock)
{
    const auto [tower, seed] = GetParam();
    FakeTowerBrick brick;
    brick.setEcho(tower == Tower::Serial);
    brick.setDropHeader(tower == Tower::Usb);
    brick.setFirmware(0, 0);
    brick.setLoseStep(true);
    if (seed == 0) {
        brick.mishearBlockData(3, 50);
    } else {
        brick.setReplyNoise(1, seed);
        brick.setRequestNoise(0.2, seed);
    }
    Bytes image = firmwareImage(1000);
    plantHeaderLookalikes(image, 185);
    const auto read = protocol::srecord::readFirmware(joinLines(srecordLines(image)));
    ASSERT_TRUE(read);
    firmware::Loader loader(tower::TowerDevice{QString::fromStdString(brick.slavePath()),
                                                tower == Tower::Serial ? tower::TowerDevice::Kind::Serial
                                                                       : tower::TowerDevice::Kind::Usb,
                                                {}});
    const auto r = loader.load(read.value());
    ASSERT_TRUE(r) << r.failure().text;
    EXPECT_TRUE(brick.firmwareLoaded());
    const Bytes held = brick.firmwareMemory();
    ASSERT_GE(held.size(), image.size() + 1);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), held.begin())) << "the image differs";
    for (std::size_t i = image.size(); i < held.size(); ++i)
        EXPECT_EQ(held[i], 0) << "past the image at " << i;
    EXPECT_EQ(r.value().restarts, 0);
    if (seed == 0) {
        // The retry went after bytes no packet continues (after the USB tower's filler).
        Bytes stepBack(protocol::tower::kResync.begin(), protocol::tower::kResync.end());
        if (tower == Tower::Usb)
            stepBack.insert(stepBack.begin(), protocol::tower::kFiller);
        stepBack.insert(stepBack.end(), protocol::tower::kHeader.begin(), protocol::tower::kHeader.end());
        const Bytes raw = brick.rawReceived();
        EXPECT_NE(std::search(raw.begin(), raw.end(), stepBack.begin(), stepBack.end()), raw.end());
    }
}

INSTANTIATE_TEST_SUITE_P(LookalikeImage, OutOfStep,
                         ::testing::Combine(::testing::Values(Tower::Serial, Tower::Usb),
                                            ::testing::Values(0u, 1u, 2u, 3u)),
                         outOfStepName);

}  // namespace
