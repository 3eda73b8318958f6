#pragma once
// The string grid's cells as Qt's item model: the cells right of the fixed
// column and below the fixed row are its items, the fixed ones its headings.

#include <QAbstractTableModel>

class TStringGrid;

class StringGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit StringGridModel(TStringGrid& grid);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void reset() { beginResetModel(); endResetModel(); }
    void cellChanged(int column, int row);

private:
    TStringGrid& m_grid;
};
