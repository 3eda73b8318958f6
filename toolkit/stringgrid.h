#pragma once

#include <QTableView>
#include <vector>

class StringGridModel;

// String grid. Cells are addressed (column, row) from 0. Fixed rows and
// columns (at most one of each here) are the view's header sections, so they
// look like headings and do not scroll. Texts are stored apart from the row
// count: rows beyond the count keep their text.
class TStringGrid : public QTableView {
    Q_OBJECT
public:
    explicit TStringGrid(QWidget* parent = nullptr);

    int ColCount() const { return m_colCount; }
    void setColCount(int count);
    int RowCount() const { return m_rowCount; }
    // Below 1 becomes 1; a count not above the fixed rows first lowers them
    // to the count minus 1. Fixed rows are never raised again by this.
    void setRowCount(int count);
    int FixedRows() const { return m_fixedRows; }
    int FixedCols() const { return m_fixedCols; }
    void setFixedRows(int count);
    void setFixedCols(int count);
    void setDefaultSizes(int colWidth, int rowHeight);

    QString Cells(int column, int row) const;
    void setCells(int column, int row, const QString& text);

    // The corner above the fixed column and left of the fixed row, and the
    // text it shows: cell (0, 0) when there are both.
    QWidget* corner() const { return m_corner; }
    QString cornerText() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutHeaders();

    int m_colCount = 5;
    int m_rowCount = 5;
    int m_fixedRows = 1;
    int m_fixedCols = 1;
    int m_colWidth = 64;
    int m_rowHeight = 24;
    std::vector<std::vector<QString>> m_cells;  // [row][column], grown on write
    StringGridModel* m_model;
    QWidget* m_corner = nullptr;
};
