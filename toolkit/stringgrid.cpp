#include "stringgrid.h"

#include "gridaccessible.h"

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

TStringGrid::TStringGrid(QWidget* parent) : QTableView(parent), m_model(new StringGridModel(this))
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
    connect(m_model, &StringGridModel::shapeChanged, this, &TStringGrid::layoutHeaders);
    connect(m_model, &StringGridModel::headingChanged, this, &TStringGrid::showHeading);
    connect(m_model, &StringGridModel::cornerChanged, this, [this] {
        if (m_corner)
            m_corner->update();
    });
    layoutHeaders();
    GridAccessible::install();
}

void TStringGrid::setDefaultSizes(int colWidth, int rowHeight)
{
    m_colWidth = colWidth;
    m_rowHeight = rowHeight;
    layoutHeaders();
}

void TStringGrid::showHeading(Qt::Orientation orientation, int section)
{
    // The heading is repainted where it is on the screen. Qt's own
    // headerDataChanged repaints the section at its place in the whole
    // header, without the scroll offset: once the grid has scrolled, that
    // misses it. The strip of a new row that had been painted while its
    // number was still empty then stayed, and each scroll by a row carried
    // it along, so after a slow download the numbers showed only their
    // lower slivers.
    QHeaderView* header = orientation == Qt::Horizontal ? horizontalHeader() : verticalHeader();
    if (!header->isVisible() || section < 0 || section >= header->count())
        return;
    const int position = header->sectionViewportPosition(section);
    const int size = header->sectionSize(section);
    const QRect viewport = header->viewport()->rect();
    header->viewport()->update(orientation == Qt::Horizontal ? QRect(position, 0, size, viewport.height())
                                                             : QRect(0, position, viewport.width(), size));
}

void TStringGrid::layoutHeaders()
{
    // Lines between cells are 1 pixel and belong to the cell before them.
    horizontalHeader()->setDefaultSectionSize(m_colWidth);
    verticalHeader()->setDefaultSectionSize(m_rowHeight);
    horizontalHeader()->setFixedHeight(m_rowHeight);
    verticalHeader()->setFixedWidth(m_colWidth);
    horizontalHeader()->setVisible(FixedRows() > 0);
    verticalHeader()->setVisible(FixedCols() > 0);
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
