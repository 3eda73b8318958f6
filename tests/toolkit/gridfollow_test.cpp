// The grid follows the newest row of a download unless the user scrolled
// it away, and comes along again once they scroll back to it.

#include "toolkit/stringgrid.h"
#include "toolkit/gridfollow.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A grid as the window has it, 4 columns of 100 pixels and rows of 24, in
// a view that shows nine rows and, narrower than the window's, not all
// columns.
struct Grid {
    Grid()
    {
        grid.setGeometry(0, 0, 300, 233);
        grid.setColCount(4);
        grid.setDefaultSizes(100, 24);
        grid.setRowCount(201);
        grid.show();
        QCoreApplication::processEvents();
    }
    // Writes rows from..to as a download does, each followed at once.
    void write(int from, int to) { write(follower, from, to); }
    void write(ui::RowFollower& by, int from, int to)
    {
        for (int r = from; r <= to; ++r) {
            for (int c = 0; c < 4; ++c)
                grid.setCells(c, r, QString::number(r * 10 + c));
            by.rowWritten(r);
        }
    }
    bool inSight(int row) const
    {
        // Top to bottom; sideways the column may be cut.
        const QRect cell = grid.visualRect(grid.model()->index(row - grid.FixedRows(), grid.columnAt(0)));
        return cell.top() >= 0 && cell.bottom() < grid.viewport()->height();
    }
    int top() const { return grid.verticalScrollBar()->value(); }

    TStringGrid grid;
    ui::RowFollower follower{grid, 0};
};

TEST(GridFollow, ShowsTheNewestRowAndNeverMovesSideways)
{
    Grid g;
    g.grid.horizontalScrollBar()->setValue(g.grid.horizontalScrollBar()->maximum());
    const int across = g.grid.horizontalScrollBar()->value();
    ASSERT_GT(across, 0);
    g.write(1, 8);
    EXPECT_EQ(g.top(), 0) << "the first rows fit without scrolling";
    for (int r = 9; r <= 200; r += 37) {
        g.write(r, r + 36 > 200 ? 200 : r + 36);
        const int last = r + 36 > 200 ? 200 : r + 36;
        EXPECT_TRUE(g.inSight(last)) << last;
    }
    EXPECT_TRUE(g.inSight(200));
    EXPECT_EQ(g.grid.horizontalScrollBar()->value(), across);
    EXPECT_EQ(g.grid.Cells(3, 200), QStringLiteral("2003"));
}

TEST(GridFollow, StaysWhereTheUserScrolledUntilTheyComeBack)
{
    Grid g;
    g.write(1, 40);
    ASSERT_TRUE(g.inSight(40));

    // Scrolled up to the start: the download goes on below, unseen.
    g.grid.verticalScrollBar()->setValue(0);
    g.write(41, 80);
    EXPECT_EQ(g.top(), 0);
    EXPECT_FALSE(g.inSight(80));

    // Scrolled down past the newest row: the rows arrive above, unseen.
    g.grid.verticalScrollBar()->setValue(150);
    g.write(81, 100);
    EXPECT_EQ(g.top(), 150);

    // Back at the newest row: the grid follows again.
    g.grid.scrollTo(g.grid.model()->index(100 - g.grid.FixedRows(), 0));
    g.write(101, 160);
    EXPECT_TRUE(g.inSight(160));
}

// Rows that come faster than the grid scrolls: it catches up with the
// newest row at the end of the download.
TEST(GridFollow, CatchesUpWithTheLastRowAtTheEnd)
{
    Grid g;
    {
        ui::RowFollower slow(g.grid, 60000);
        g.write(slow, 1, 100);
        EXPECT_EQ(g.top(), 0) << "only the first row was followed";
    }
    EXPECT_TRUE(g.inSight(100));
}

}  // namespace

// The fixed column of entry numbers on the screen after a slow download,
// one row painted at a time: what the window shows of it must be what a
// fresh paint draws. A heading written after the strip of its row had been
// painted empty once kept that strip, and the scroll carried it along, so
// the numbers showed only their lower slivers.
TEST(GridFollow, TheNumberColumnShowsWholeNumbersAfterARowByRowDownload)
{
    QWidget window;
    window.resize(460, 260);
    TStringGrid grid(&window);
    grid.setGeometry(0, 0, 428, 233);
    grid.setColCount(4);
    grid.setDefaultSizes(100, 24);
    grid.setRowCount(61);
    for (int c = 0; c < 4; ++c)
        grid.setCells(c, 0, QStringList{"Datennummer", "Quellenart", "Quellennr.", "Wert"}[c]);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 5000));
    QScreen* screen = window.screen();
    ASSERT_NE(screen, nullptr);
    const auto column = [&] {
        // What the window's backing store holds, as the screen shows it.
        QCoreApplication::processEvents();
        const QRect header(grid.verticalHeader()->mapTo(&window, QPoint(0, 0)), grid.verticalHeader()->size());
        return screen->grabWindow(window.winId()).toImage().copy(header);
    };
    {
        ui::RowFollower follower(grid, 0);
        for (int r = 1; r <= 60; ++r) {
            // Each cell as it is read, the screen painted in between, as the
            // download does for a record that comes slowly.
            for (int c = 0; c < 4; ++c) {
                grid.setCells(c, r, c == 0 ? QString::number(r) : QStringLiteral("%1").arg(r * 10 + c));
                QCoreApplication::processEvents();
            }
            follower.rowWritten(r);
            QCoreApplication::processEvents();
        }
    }
    const QImage shown = column();
    grid.verticalHeader()->viewport()->update();
    const QImage fresh = column();
    ASSERT_FALSE(fresh.isNull());
    // QUORVEL_GRID_SHOT=PREFIX keeps both pictures to look at.
    if (const QString keep = qEnvironmentVariable("QUORVEL_GRID_SHOT"); !keep.isEmpty()) {
        shown.save(keep + QStringLiteral("-shown.png"));
        fresh.save(keep + QStringLiteral("-fresh.png"));
    }
    EXPECT_EQ(shown, fresh) << "the number column shows stale strips";
    EXPECT_TRUE(grid.verticalHeader()->isVisible());
}
