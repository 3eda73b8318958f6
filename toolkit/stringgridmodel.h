#pragma once
// The string grid's cells and shape, and Qt's item model over them: the
// cells right of the fixed column and below the fixed row are its items,
// the fixed ones its headings. Cells are addressed (column, row) from 0 and
// kept apart from the row count: rows beyond the count keep their text. It
// knows no view; the grid (stringgrid.h) shows it.

#include <QAbstractTableModel>
#include <vector>

class StringGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit StringGridModel(QObject* parent = nullptr);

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

    QString Cells(int column, int row) const;
    void setCells(int column, int row, const QString& text);
    // The text above the fixed column and left of the fixed row: cell (0, 0)
    // when there are both.
    QString cornerText() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // A heading's text changed. Not the model's own headerDataChanged, which
    // makes a view lay out all its items again, once for every row a
    // download writes.
    void headingChanged(Qt::Orientation orientation, int section);
    void cornerChanged();
    // The counts changed, after the model's reset.
    void shapeChanged();

private:
    void reshape();

    int m_colCount = 5;
    int m_rowCount = 5;
    int m_fixedRows = 1;
    int m_fixedCols = 1;
    std::vector<std::vector<QString>> m_cells;  // [row][column], grown on write
};
