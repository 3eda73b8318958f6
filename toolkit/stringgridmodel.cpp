#include "stringgridmodel.h"

#include "stringgrid.h"

#include <QHeaderView>
#include <algorithm>

StringGridModel::StringGridModel(TStringGrid& grid) : QAbstractTableModel(&grid), m_grid(grid) {}

int StringGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : std::max(0, m_grid.RowCount() - m_grid.FixedRows());
}

int StringGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : std::max(0, m_grid.ColCount() - m_grid.FixedCols());
}

QVariant StringGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return {};
    return m_grid.Cells(index.column() + m_grid.FixedCols(), index.row() + m_grid.FixedRows());
}

QVariant StringGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return m_grid.FixedRows() > 0 ? m_grid.Cells(section + m_grid.FixedCols(), 0) : QString();
    return m_grid.FixedCols() > 0 ? m_grid.Cells(0, section + m_grid.FixedRows()) : QString();
}

Qt::ItemFlags StringGridModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void StringGridModel::cellChanged(int column, int row)
{
    const int fr = m_grid.FixedRows();
    const int fc = m_grid.FixedCols();
    if (row >= m_grid.RowCount() || column >= m_grid.ColCount())
        return;
    // A heading is repainted by its header alone: the model's own
    // headerDataChanged would make the view lay out all its items again,
    // once for every row a download writes.
    if (row < fr) {
        if (column >= fc)
            m_grid.horizontalHeader()->headerDataChanged(Qt::Horizontal, column - fc, column - fc);
    } else if (column < fc) {
        m_grid.verticalHeader()->headerDataChanged(Qt::Vertical, row - fr, row - fr);
    } else {
        const QModelIndex i = index(row - fr, column - fc);
        emit dataChanged(i, i, {Qt::DisplayRole});
    }
}
