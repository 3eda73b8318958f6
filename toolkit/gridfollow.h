#pragma once
// The grid during a long download: it shows each new row as it arrives,
// unless the user has scrolled it away.

#include <QElapsedTimer>

class TStringGrid;

namespace ui {

// Lives for one download. After each row the grid scrolls down to it,
// sideways never; at most once every intervalMs, as a scroll costs a
// repaint of the whole grid, and at the end once more for the last row.
// Once the user has moved the grid away from where it was put, it stays
// there until they scroll back to the newest rows.
class RowFollower {
public:
    static constexpr int kIntervalMs = 20;

    explicit RowFollower(TStringGrid& grid, int intervalMs = kIntervalMs);
    ~RowFollower();
    RowFollower(const RowFollower&) = delete;
    RowFollower& operator=(const RowFollower&) = delete;

    // Row (counted as the grid counts them) has been written.
    void rowWritten(int row);

private:
    void follow();
    bool inSight(int row) const;

    TStringGrid& m_grid;
    int m_intervalMs;
    QElapsedTimer m_clock;
    int m_newest = -1;
    int m_shown = -1;
    int m_position;  // of the vertical scroll bar, as last put there
};

}  // namespace ui
