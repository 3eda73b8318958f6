#pragma once

#include "stringgridmodel.h"

#include <QTableView>

// String grid: the view of a StringGridModel, which holds the cells and the
// grid's shape; this class gives them the toolkit's interface. Fixed rows
// and columns (at most one of each here) are the view's header sections, so
// they look like headings and do not scroll.
class TStringGrid : public QTableView {
    Q_OBJECT
public:
    explicit TStringGrid(QWidget* parent = nullptr);

    int ColCount() const { return m_model->ColCount(); }
    void setColCount(int count) { m_model->setColCount(count); }
    int RowCount() const { return m_model->RowCount(); }
    // Below 1 becomes 1; a count not above the fixed rows first lowers them
    // to the count minus 1. Fixed rows are never raised again by this.
    void setRowCount(int count) { m_model->setRowCount(count); }
    int FixedRows() const { return m_model->FixedRows(); }
    int FixedCols() const { return m_model->FixedCols(); }
    void setFixedRows(int count) { m_model->setFixedRows(count); }
    void setFixedCols(int count) { m_model->setFixedCols(count); }
    void setDefaultSizes(int colWidth, int rowHeight);

    QString Cells(int column, int row) const { return m_model->Cells(column, row); }
    void setCells(int column, int row, const QString& text) { m_model->setCells(column, row, text); }

    StringGridModel* gridModel() const { return m_model; }
    // The corner above the fixed column and left of the fixed row, and the
    // text it shows: cell (0, 0) when there are both.
    QWidget* corner() const { return m_corner; }
    QString cornerText() const { return m_model->cornerText(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutHeaders();
    void showHeading(Qt::Orientation orientation, int section);

    int m_colWidth = 64;
    int m_rowHeight = 24;
    StringGridModel* m_model;
    QWidget* m_corner = nullptr;
};
