/*
 * Rows reported by rowWritten raise a running maximum, and follow scrolls the grid to it when the
 * clock allows or the follower is destroyed. The scroll bar value left by each scroll is kept, so
 * a different value later means the user moved it.
 */
#include "gridfollow.h"

#include "stringgrid.h"

#include <QScrollBar>
#include <algorithm>

namespace ui {

RowFollower::RowFollower(TStringGrid& grid, int intervalMs)
    : m_grid(grid), m_intervalMs(intervalMs), m_position(grid.verticalScrollBar()->value())
{
}

RowFollower::~RowFollower() { follow(); }

void RowFollower::rowWritten(int row)
{
    m_newest = std::max(m_newest, row);
    if (!m_clock.isValid() || m_clock.elapsed() >= m_intervalMs)
        follow();
}

bool RowFollower::inSight(int row) const
{
    const QAbstractItemModel* model = m_grid.model();
    const int modelRow = row - m_grid.FixedRows();
    if (modelRow < 0 || modelRow >= model->rowCount())
        return false;
    // columnAt gives -1 where no column lies at the left edge; column 0 then stands in.
    const QRect cell = m_grid.visualRect(model->index(modelRow, std::max(0, m_grid.columnAt(0))));
    return cell.bottom() >= 0 && cell.top() < m_grid.viewport()->height();
}

void RowFollower::follow()
{
    const QAbstractItemModel* model = m_grid.model();
    const int modelRow = m_newest - m_grid.FixedRows();
    if (m_newest <= m_shown || modelRow < 0 || modelRow >= model->rowCount() || model->columnCount() == 0)
        return;
    // The row before the newest is tested, as the newest may still lie just below the viewport.
    QScrollBar* down = m_grid.verticalScrollBar();
    // Moved by the user: followed again once the newest rows are in sight.
    if (down->value() != m_position && !inSight(m_newest - 1))
        return;
    QScrollBar* across = m_grid.horizontalScrollBar();
    const int acrossBefore = across->value();
    m_grid.scrollTo(model->index(modelRow, std::max(0, m_grid.columnAt(0))), QAbstractItemView::EnsureVisible);
    across->setValue(acrossBefore);
    m_position = down->value();
    m_shown = m_newest;
    m_clock.restart();
}

}  // namespace ui
