// What Quorvel remembers of the brick between runs: where it lives, that a
// transfer's settings come back after a restart, and the rule for values
// the brick holds that were never kept.

#include "support/env_var.h"
#include "support/qstring_print.h"
#include "support/test_home.h"

#include "measure/state.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

using testsupport::EnvVar;
using testsupport::TestHome;

TEST(BrickStateFolder, FollowsTheDesktopsRule)
{
    TestHome home;
    EXPECT_EQ(measure::stateFolder(), home.path(QStringLiteral(".local/state/quorvel")));
    {
        EnvVar state("XDG_STATE_HOME", "/srv/zustand");
        EXPECT_EQ(measure::stateFolder(), QStringLiteral("/srv/zustand/quorvel"));
    }
    {
        EnvVar relative("XDG_STATE_HOME", "zustand");
        EXPECT_EQ(measure::stateFolder(), home.path(QStringLiteral(".local/state/quorvel"))) << "relative is invalid";
    }
}

TEST(BrickState, ATransferAndADownloadAreRememberedAsTheyHappen)
{
    TestHome home;
    EXPECT_EQ(measure::readBrickState(), measure::BrickState{}) << "nothing yet";

    const measure::RunSettings program =
        measure::transferSettings(0, 3, 4, 0, 50, 20, false, 2, QDateTime(QDate(2026, 12, 18), QTime(9, 0, 0)));
    ASSERT_TRUE(measure::keepTransfer(program));
    EXPECT_EQ(measure::readBrickState(), (measure::BrickState{program, std::nullopt}));

    ASSERT_TRUE(measure::keepCompleteDownload(20));
    EXPECT_EQ(measure::readBrickState(), (measure::BrickState{program, 20}));
    // A teacher can read it.
    QFile file(measure::brickStatePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("Zeitintervall in ms: 500\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Vollständig geladen: 20\n"))) << text.toStdString();

    // The next transfer forgets the download.
    ASSERT_TRUE(measure::keepTransfer(program));
    EXPECT_EQ(measure::readBrickState().completeDownload, std::nullopt);

    // A download without a transfer known (another computer's program).
    QFile::remove(measure::brickStatePath());
    ASSERT_TRUE(measure::keepCompleteDownload(7));
    EXPECT_EQ(measure::readBrickState(), (measure::BrickState{std::nullopt, 7}));
}

TEST(BrickState, ValuesNotKept)
{
    const struct {
        std::optional<int> downloaded;
        int count;
        bool unkept;
    } cases[] = {
        {std::nullopt, 0, false}, {std::nullopt, 10, true}, {10, 10, false},
        {10, 12, true},           {10, 3, true},            {0, 0, false},
        {std::nullopt, -1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(measure::holdsUnkeptValues(measure::BrickState{std::nullopt, c.downloaded}, c.count), c.unkept)
            << "downloaded " << c.downloaded.value_or(-99) << ", count " << c.count;
}

}  // namespace
