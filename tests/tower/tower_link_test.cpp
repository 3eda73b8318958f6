// When the tower link calls an attempt silent, against quorvel-brick --tower:
// once the echo shows that the packet has left, a brick that has not begun
// its reply soon after is not waited for the packet's whole margin; without
// an echo the packet's wire time bounds the wait; and a tower slower than its
// pace, whose reply comes after such a verdict, makes the link go back to the
// whole margin.

#include "support/brick_process.h"
#include "support/tower_process.h"

#include "protocol/tower.h"
#include "tower/tower_link.h"

#include <gtest/gtest.h>

using namespace testsupport;
namespace tw = protocol::tower;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A block of 200 bytes to a brick without firmware and no download open:
// 417 bytes on the wire, answered with status 6 every time it comes.
tower::TowerLink::Request block()
{
    Bytes params{1, 0, 200, 0};
    params.insert(params.end(), 200, 0x11);
    params.push_back(static_cast<std::uint8_t>(200 * 0x11));
    tower::TowerLink::Request r = tower::TowerLink::request(tw::op::TransferData, params);
    r.attempts = 1;
    r.garbledRetryMs = 0;
    return r;
}

// What an exchange brought: the status, or -1 for silence.
int outcome(const tower::Result<std::vector<std::uint8_t>>& r)
{
    if (r)
        return r.value().empty() ? -2 : r.value()[0];
    return r.failure().kind == tower::Failure::Kind::NoReply ? -1 : -3;
}
constexpr int kSilent = -1;

TEST(TowerLinkSilence, FromTheEchosEndOrTheWireTime)
{
    struct Case {
        const char* what;
        QStringList options;
        int want;
    };
    // At 20 times the pace the stand-in's echo ends long before the
    // packet's wire time at 2400 baud, which bounds the wait without echo.
    const std::vector<Case> cases = {
        {"echo, the reply 100 ms after it: a slow brick, waited for", {QStringLiteral("tower-delay:100")},
         tw::status::NoDownload},
        {"echo, nothing for 400 ms after it: silent, though within the packet's margin",
         {QStringLiteral("tower-delay:400")}, kSilent},
        {"no echo, the reply 400 ms after the packet: within its wire time", {QStringLiteral("tower-delay:400")},
         tw::status::NoDownload},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        RuntimeDir runtime;
        BrickProcess brick(runtime.file(QStringLiteral("trace.txt")));
        QStringList options{QStringLiteral("--tower"), QStringLiteral("--no-firmware"), QStringLiteral("--speed"),
                            QStringLiteral("20")};
        if (i == 2)
            options << QStringLiteral("--no-echo");
        for (const QString& f : c.options)
            options << QStringLiteral("--fault") << f;
        ASSERT_TRUE(brick.start(options)) << brick.errors().toStdString();
        tower::TowerLink link;
        ASSERT_TRUE(link.open(tower::TowerDevice{towerPath(runtime), tower::TowerDevice::Kind::Serial, {}}));
        EXPECT_EQ(outcome(link.exchange(block(), QStringLiteral("Test"))), c.want);
        // The brick heard the block either way.
        EXPECT_TRUE(spinUntil([&] { return brick.towerLines().contains(QStringLiteral("TransferData 1 200")); }));
    }
}

// A tower that sends 15 % slower than 2400 baud, without echo: a block's
// reply comes after the verdict its wire time gave. The exchange that meets
// it loses its packet in the brick's answer; from then on the link waits
// the whole margin, and the block is answered. (The stand-in's gap grows
// with its slowness beyond the link's 30 ms, so the exchange right after
// an answer would be lost in it: one block answered shows the margin.)
TEST(TowerLinkSilence, AReplyAfterAnEarlyVerdictBringsBackTheWholeMargin)
{
    RuntimeDir runtime;
    BrickProcess brick(runtime.file(QStringLiteral("trace.txt")));
    ASSERT_TRUE(brick.start({QStringLiteral("--tower"), QStringLiteral("--no-firmware"), QStringLiteral("--no-echo"),
                             QStringLiteral("--speed"), QStringLiteral("0.85")}))
        << brick.errors().toStdString();
    tower::TowerLink link;
    ASSERT_TRUE(link.open(tower::TowerDevice{towerPath(runtime), tower::TowerDevice::Kind::Serial, {}}));
    std::vector<int> got;
    for (int i = 0; i < 3; ++i)
        got.push_back(outcome(link.exchange(block(), QStringLiteral("Test"))));
    EXPECT_EQ(got, (std::vector<int>{kSilent, kSilent, tw::status::NoDownload}));
    EXPECT_EQ(brick.towerLines().filter(QStringLiteral("TransferData 1 200")).size(), 2)
        << brick.towerLines().join(QLatin1Char('|')).toStdString();
}

}  // namespace
