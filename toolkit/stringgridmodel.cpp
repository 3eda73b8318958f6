/*
 * Keeps a sparse table of texts and presents it to Qt as items and headings, shifting between grid
 * and item coordinates by the fixed counts. The shape setters keep both counts at 1 or more and
 * the fixed counts below them, then go through reshape() to reset the views. Text written by
 * setCells() is stored first and then announced by the one signal that fits its place.
 */
#include "stringgridmodel.h"

#include <algorithm>

StringGridModel::StringGridModel(QObject* parent) : QAbstractTableModel(parent) {}

void StringGridModel::reshape()
{
    beginResetModel();
    endResetModel();
    // Sent after the reset, so a slot that lays out headers already finds the new sections.
    emit shapeChanged();
}

void StringGridModel::setColCount(int count)
{
    m_colCount = std::max(1, count);
    if (m_fixedCols >= m_colCount)
        m_fixedCols = m_colCount - 1;
    reshape();
}

void StringGridModel::setRowCount(int count)
{
    count = std::max(1, count);
    if (count <= m_fixedRows)
        m_fixedRows = count - 1;
    // Fixed rows stay below the row count, so an equal count cannot have lowered them above.
    if (count == m_rowCount)
        return;
    m_rowCount = count;
    reshape();
}

void StringGridModel::setFixedRows(int count)
{
    // The row count is at least 1, so the upper bound cannot fall below 0, as std::clamp requires.
    m_fixedRows = std::clamp(count, 0, m_rowCount - 1);
    reshape();
}

void StringGridModel::setFixedCols(int count)
{
    m_fixedCols = std::clamp(count, 0, m_colCount - 1);
    reshape();
}

QString StringGridModel::Cells(int column, int row) const
{
    // Rows differ in length, so a cell inside the grid may have no storage yet; it reads as empty.
    if (row < 0 || column < 0 || size_t(row) >= m_cells.size())
        return {};
    const auto& line = m_cells[size_t(row)];
    return size_t(column) < line.size() ? line[size_t(column)] : QString();
}

void StringGridModel::setCells(int column, int row, const QString& text)
{
    if (row < 0 || column < 0)
        return;
    if (size_t(row) >= m_cells.size())
        m_cells.resize(size_t(row) + 1);
    auto& line = m_cells[size_t(row)];
    if (size_t(column) >= line.size())
        line.resize(size_t(column) + 1);
    line[size_t(column)] = text;

    if (row == 0 && column == 0)
        emit cornerChanged();
    // Text outside the counts is stored but has no item or heading to refresh.
    if (row >= m_rowCount || column >= m_colCount)
        return;
    if (row < m_fixedRows) {
        if (column >= m_fixedCols)
            emit headingChanged(Qt::Horizontal, column - m_fixedCols);
    } else if (column < m_fixedCols) {
        emit headingChanged(Qt::Vertical, row - m_fixedRows);
    } else {
        // With one fixed row and column, cell (3, 4) is the item at row 3, column 2.
        const QModelIndex i = index(row - m_fixedRows, column - m_fixedCols);
        emit dataChanged(i, i, {Qt::DisplayRole});
    }
}

QString StringGridModel::cornerText() const
{
    return (m_fixedRows > 0 && m_fixedCols > 0) ? Cells(0, 0) : QString();
}

int StringGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : std::max(0, m_rowCount - m_fixedRows);
}

int StringGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : std::max(0, m_colCount - m_fixedCols);
}

QVariant StringGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return {};
    return Cells(index.column() + m_fixedCols, index.row() + m_fixedRows);
}

QVariant StringGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return m_fixedRows > 0 ? Cells(section + m_fixedCols, 0) : QString();
    return m_fixedCols > 0 ? Cells(0, section + m_fixedRows) : QString();
}

Qt::ItemFlags StringGridModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
