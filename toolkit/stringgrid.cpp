#include "stringgrid.h"

#include "gridaccessible.h"
#include "stringgridmodel.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QPainter>
#include <QStyleOptionHeader>
#include <algorithm>

namespace {

// Headings of a grid whose column widths and row heights are fixed: their
// size never depends on their texts, so it is not measured anew (measuring
// every heading text on every written row made long downloads crawl).
class FixedGridHeader : public QHeaderView {
public:
    FixedGridHeader(Qt::Orientation orientation, const int& colWidth, const int& rowHeight, QWidget* parent)
        : QHeaderView(orientation, parent), m_colWidth(colWidth), m_rowHeight(rowHeight)
    {
    }
    QSize sizeHint() const override
    {
        return orientation() == Qt::Horizontal ? QSize(length(), m_rowHeight) : QSize(m_colWidth, length());
    }

private:
    const int& m_colWidth;
    const int& m_rowHeight;
};

}  // namespace

TStringGrid::TStringGrid(QWidget* parent) : QTableView(parent), m_model(new StringGridModel(*this))
{
    setHorizontalHeader(new FixedGridHeader(Qt::Horizontal, m_colWidth, m_rowHeight, this));
    setVerticalHeader(new FixedGridHeader(Qt::Vertical, m_colWidth, m_rowHeight, this));
    setModel(m_model);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab moves to the next control, as everywhere else in the window; the
    // arrow keys move between cells.
    setTabKeyNavigation(false);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setShowGrid(true);
    setWordWrap(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    for (QHeaderView* header : {horizontalHeader(), verticalHeader()}) {
        header->setSectionResizeMode(QHeaderView::Fixed);
        header->setSectionsClickable(false);
        header->setHighlightSections(false);
        header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        header->setMinimumSectionSize(1);
    }
    // The corner shows cell (0, 0) when both a fixed row and a fixed column exist.
    if ((m_corner = findChild<QAbstractButton*>()))
        m_corner->installEventFilter(this);
    layoutHeaders();
    GridAccessible::install();
}

void TStringGrid::setColCount(int count)
{
    m_colCount = std::max(1, count);
    if (m_fixedCols >= m_colCount)
        m_fixedCols = m_colCount - 1;
    m_model->reset();
    layoutHeaders();
}

void TStringGrid::setRowCount(int count)
{
    count = std::max(1, count);
    if (count <= m_fixedRows)
        m_fixedRows = count - 1;
    if (count == m_rowCount)
        return;
    m_rowCount = count;
    m_model->reset();
    layoutHeaders();
}

void TStringGrid::setFixedRows(int count)
{
    m_fixedRows = std::clamp(count, 0, m_rowCount - 1);
    m_model->reset();
    layoutHeaders();
}

void TStringGrid::setFixedCols(int count)
{
    m_fixedCols = std::clamp(count, 0, m_colCount - 1);
    m_model->reset();
    layoutHeaders();
}

void TStringGrid::setDefaultSizes(int colWidth, int rowHeight)
{
    m_colWidth = colWidth;
    m_rowHeight = rowHeight;
    layoutHeaders();
}

QString TStringGrid::Cells(int column, int row) const
{
    if (row < 0 || column < 0 || size_t(row) >= m_cells.size())
        return {};
    const auto& line = m_cells[size_t(row)];
    return size_t(column) < line.size() ? line[size_t(column)] : QString();
}

void TStringGrid::setCells(int column, int row, const QString& text)
{
    if (row < 0 || column < 0)
        return;
    if (size_t(row) >= m_cells.size())
        m_cells.resize(size_t(row) + 1);
    auto& line = m_cells[size_t(row)];
    if (size_t(column) >= line.size())
        line.resize(size_t(column) + 1);
    line[size_t(column)] = text;
    m_model->cellChanged(column, row);
    if (row == 0 && column == 0 && m_corner)
        m_corner->update();
}

QString TStringGrid::cornerText() const { return (m_fixedRows > 0 && m_fixedCols > 0) ? Cells(0, 0) : QString(); }

void TStringGrid::layoutHeaders()
{
    // Lines between cells are 1 pixel and belong to the cell before them.
    horizontalHeader()->setDefaultSectionSize(m_colWidth);
    verticalHeader()->setDefaultSectionSize(m_rowHeight);
    horizontalHeader()->setFixedHeight(m_rowHeight);
    verticalHeader()->setFixedWidth(m_colWidth);
    horizontalHeader()->setVisible(m_fixedRows > 0);
    verticalHeader()->setVisible(m_fixedCols > 0);
    if (m_corner)
        m_corner->update();
}

bool TStringGrid::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_corner && event->type() == QEvent::Paint) {
        QPainter painter(m_corner);
        QStyleOptionHeader option;
        option.initFrom(m_corner);
        option.rect = m_corner->rect();
        option.position = QStyleOptionHeader::OnlyOneSection;
        option.text = cornerText();
        option.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        style()->drawControl(QStyle::CE_Header, &option, &painter, m_corner);
        return true;
    }
    return QTableView::eventFilter(watched, event);
}
