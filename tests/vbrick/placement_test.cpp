// Where the brick's panel opens beside the tool's centred window.

#include "vbrick/placement.h"

#include <gtest/gtest.h>
#include <ostream>

using vbrick::placePanel;

QT_BEGIN_NAMESPACE
void PrintTo(const QRect& r, std::ostream* os)
{
    *os << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height();
}
QT_END_NAMESPACE

namespace {

const QSize kTool(621, 573);   // the tool's window from outside
const QSize kPanel(644, 550);  // the panel as it likes to be, frame included
const QSize kNarrow(300, 450); // the smallest it can be

QRect toolOn(const QRect& screen) { return {screen.center() - QPoint(kTool.width() / 2, kTool.height() / 2), kTool}; }

TEST(Placement, ThePanelKeepsClearOfTheToolWhenTheScreenHasRoom)
{
    struct Case {
        const char* what;
        QRect screen;
        QRect expected;
    };
    const std::vector<Case> cases = {
        // 329 pixels left of the tool: the panel narrows to fit there, and grows taller.
        {"1280 x 1024", {0, 0, 1280, 1024}, {8, 99, 313, 825}},
        {"1280 x 1024 beside a screen on the left", {1920, 0, 1280, 1024}, {1928, 99, 313, 825}},
        {"1280 x 800: as tall as the screen", {0, 0, 1280, 800}, {8, 8, 313, 784}},
        {"2560 x 1440: beside it, full size", {0, 0, 2560, 1440}, {8, 445, 644, 550}},
        {"1280 x 2000: below it", {0, 0, 1280, 2000}, {318, 1294, 644, 550}},
        {"1920 x 1080: a little narrower", {0, 0, 1920, 1080}, {8, 260, 633, 559}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect place = placePanel(c.screen, kPanel, kNarrow, kTool);
        EXPECT_EQ(place, c.expected);
        EXPECT_FALSE(place.intersects(toolOn(c.screen)));
        EXPECT_TRUE(c.screen.contains(place));
        EXPECT_GE(place.width(), kNarrow.width());
        EXPECT_GE(place.height(), kNarrow.height());
    }
}

TEST(Placement, WithoutRoomThePanelOpensAtTheLeftEdge)
{
    struct Case {
        const char* what;
        QRect screen;
        QRect expected;
    };
    const std::vector<Case> cases = {
        {"1024 x 768", {0, 0, 1024, 768}, {8, 109, 644, 550}},
        {"800 x 600: no larger than the screen", {0, 0, 800, 500}, {8, 8, 644, 484}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(placePanel(c.screen, kPanel, kNarrow, kTool), c.expected);
    }
}

}  // namespace
