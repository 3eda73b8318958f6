/*
 * Presents the string grid to assistive technology as a table whose headings are cells too. A
 * factory wraps the grid in a GridAccessible, which makes a GridCellAccessible when a place is
 * first asked for and keeps it in m_cells. Two numberings meet here: places count the headings, so
 * row 0 holds the column headings and column 0 the row headings, while the table interface counts
 * rows from the first data row but columns from the row heading. Cells store a place, not a text,
 * and ask the grid's model each time; modelChange drops cells whose place has gone.
 */
#include "gridaccessible.h"

#include "stringgridmodel.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QItemSelectionModel>

namespace {

// The row fills the upper 32 bits, so the map is sorted by row and then by column, which
// dropCellsOutside relies on. Place (2, 3) gives 2 * 4294967296 + 3 = 8589934595.
qint64 placeKey(int row, int column) { return (qint64(row) << 32) | quint32(column); }

QRect globalRect(const QWidget* widget, const QRect& local)
{
    return QRect(widget->mapToGlobal(local.topLeft()), local.size());
}

// Returning null leaves an object to other factories. The check of the model's type here is what
// the static_cast in cells() rests on, so the grid has to keep a StringGridModel.
QAccessibleInterface* gridFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("TStringGrid"))
        if (auto* grid = qobject_cast<QTableView*>(object); grid && qobject_cast<StringGridModel*>(grid->model()))
            return new GridAccessible(grid);
    return nullptr;
}

// The view's corner button, above the fixed column and left of the fixed row.
const QWidget* cornerOf(const QTableView* grid) { return grid->findChild<QAbstractButton*>(); }

QString cornerTextOf(const QTableView* grid)
{
    const auto* model = qobject_cast<const StringGridModel*>(grid->model());
    return model ? model->cornerText() : QString();
}

}  // namespace

// ---------------------------------------------------------------- GridAccessible

GridAccessible::GridAccessible(QTableView* grid) : QAccessibleWidget(grid, QAccessible::Table) {}

// The cells were registered by childAtPlace, so they are deleted through their ids, which also
// takes them out of Qt's registry.
GridAccessible::~GridAccessible()
{
    for (const auto& [place, id] : m_cells)
        QAccessible::deleteAccessibleInterface(id);
}

void GridAccessible::install()
{
    // The initializer of a static local runs once, so repeated calls do not install the factory
    // again.
    static const bool installed = [] {
        QAccessible::installFactory(gridFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

QTableView* GridAccessible::grid() const { return static_cast<QTableView*>(widget()); }

const StringGridModel* GridAccessible::cells() const { return static_cast<const StringGridModel*>(grid()->model()); }

int GridAccessible::modelRows() const { return grid()->model()->rowCount(); }

int GridAccessible::modelColumns() const { return grid()->model()->columnCount(); }

void* GridAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The pointer leaves as void*, so it must first be cast to the exact interface asked for; with
    // several base classes the addresses can differ.
    if (type == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

// The extra row and column are the headings, counted even while a header is hidden. 4 model rows
// and 4 model columns give 25 children.
int GridAccessible::childCount() const { return (modelRows() + 1) * (modelColumns() + 1); }

QAccessibleInterface* GridAccessible::child(int index) const
{
    if (index < 0 || index >= childCount())
        return nullptr;
    // Children are numbered row by row. With 4 model columns a line has 5 places, so child 7 is at
    // row 7 / 5 = 1 and column 7 % 5 = 2; indexOfChild turns this back into 1 * 5 + 2 = 7.
    const int columns = modelColumns() + 1;
    return childAtPlace(index / columns, index % columns);
}

QAccessibleInterface* GridAccessible::childAtPlace(int row, int column) const
{
    // The upper limits are inclusive because place 0 is a heading, which makes the last data row
    // place modelRows().
    if (row < 0 || column < 0 || row > modelRows() || column > modelColumns())
        return nullptr;
    const qint64 key = placeKey(row, column);
    if (const auto it = m_cells.find(key); it != m_cells.end())
        return QAccessible::accessibleInterface(it->second);
    // The new cell is registered and its id stored, so asking for the same place again gives the
    // same object until it is dropped.
    auto* cell = new GridCellAccessible(grid(), row, column);
    m_cells.emplace(key, QAccessible::registerAccessibleInterface(cell));
    return cell;
}

int GridAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    // A child of another kind, a cell whose place has gone and a cell of another grid all get -1.
    const auto* cell = dynamic_cast<const GridCellAccessible*>(child);
    if (!cell || !cell->isValid() || cell->parent() != static_cast<const QAccessibleInterface*>(this))
        return -1;
    return cell->placeRow() * (modelColumns() + 1) + cell->placeColumn();
}

// Finds the place under a screen point, trying the corner, then the visible headers, then the
// cells. A point elsewhere, such as on a scroll bar, gives null.
QAccessibleInterface* GridAccessible::childAt(int x, int y) const
{
    const QPoint point(x, y);
    const QTableView* g = grid();
    if (const QWidget* corner = cornerOf(g); corner && corner->isVisible()
        && globalRect(corner, corner->rect()).contains(point))
        return childAtPlace(0, 0);
    for (const QHeaderView* header : {g->horizontalHeader(), g->verticalHeader()}) {
        if (!header->isVisible())
            continue;
        const QPoint local = header->viewport()->mapFromGlobal(point);
        if (!header->viewport()->rect().contains(local))
            continue;
        const bool horizontal = header->orientation() == Qt::Horizontal;
        // logicalIndexAt takes a viewport position and allows for scrolling; it gives -1 past the
        // last section. Section 0 belongs to place 1, hence the shift below.
        const int section = header->logicalIndexAt(horizontal ? local.x() : local.y());
        if (section < 0)
            return nullptr;
        return horizontal ? childAtPlace(0, section + 1) : childAtPlace(section + 1, 0);
    }
    const QPoint local = g->viewport()->mapFromGlobal(point);
    if (!g->viewport()->rect().contains(local))
        return nullptr;
    const QModelIndex index = g->indexAt(local);
    return index.isValid() ? childAtPlace(index.row() + 1, index.column() + 1) : nullptr;
}

QAccessibleInterface* GridAccessible::focusChild() const
{
    const QModelIndex current = grid()->currentIndex();
    // A current cell remains when the focus leaves the grid, so the focus is checked as well.
    if (!grid()->hasFocus() || !current.isValid())
        return nullptr;
    return childAtPlace(current.row() + 1, current.column() + 1);
}

QAccessibleInterface* GridAccessible::cellAt(int row, int column) const
{
    // The limits differ because the row counts data rows while the column counts the row heading
    // as 0. cellAt(0, 0) is therefore place (1, 0), the heading of the first data row.
    if (row < 0 || column < 0 || row >= modelRows() || column > modelColumns())
        return nullptr;
    return childAtPlace(row + 1, column);
}

int GridAccessible::selectedCellCount() const
{
    return int(grid()->selectionModel()->selectedIndexes().size());
}

QList<QAccessibleInterface*> GridAccessible::selectedCells() const
{
    QList<QAccessibleInterface*> cells;
    for (const QModelIndex& index : grid()->selectionModel()->selectedIndexes())
        cells << childAtPlace(index.row() + 1, index.column() + 1);
    return cells;
}

QString GridAccessible::columnDescription(int column) const
{
    // Column 0 holds the row headings, and the corner stands above it; the other columns are one
    // ahead of the model's.
    if (column == 0)
        return cells()->cornerText();
    return grid()->model()->headerData(column - 1, Qt::Horizontal, Qt::DisplayRole).toString();
}

QString GridAccessible::rowDescription(int row) const
{
    // The table's rows are the model's rows, so no shift is needed here, unlike for columns.
    return grid()->model()->headerData(row, Qt::Vertical, Qt::DisplayRole).toString();
}

QList<int> GridAccessible::selectedColumns() const
{
    QList<int> columns;
    // The selection model lists just columns selected over their whole height; a single selected
    // cell does not count unless it is the only row.
    for (const QModelIndex& index : grid()->selectionModel()->selectedColumns())
        columns << index.column() + 1;
    return columns;
}

QList<int> GridAccessible::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex& index : grid()->selectionModel()->selectedRows())
        rows << index.row();
    return rows;
}

bool GridAccessible::isColumnSelected(int column) const
{
    // The row headings in column 0 cannot be selected, so that column is answered without asking
    // the model.
    return column > 0 && grid()->selectionModel()->isColumnSelected(column - 1, QModelIndex());
}

bool GridAccessible::isRowSelected(int row) const { return grid()->selectionModel()->isRowSelected(row, QModelIndex()); }

namespace {

// Selects or clears a whole row or column of cells, as a user could with
// the mouse; the grid holds one contiguous selection.
bool selectLine(QTableView* grid, Qt::Orientation line, int at, bool select)
{
    const QAbstractItemModel* model = grid->model();
    // Qt::Horizontal stands for a row here, so the position is checked against the row count. It
    // is a model position: selectColumn(0) passes -1 and is refused.
    const int count = line == Qt::Horizontal ? model->rowCount() : model->columnCount();
    if (at < 0 || at >= count || grid->selectionMode() == QAbstractItemView::NoSelection)
        return false;
    const QModelIndex first = line == Qt::Horizontal ? model->index(at, 0) : model->index(0, at);
    const QModelIndex last = line == Qt::Horizontal ? model->index(at, model->columnCount() - 1)
                                                    : model->index(model->rowCount() - 1, at);
    QItemSelectionModel::SelectionFlags flags = select ? QItemSelectionModel::Select : QItemSelectionModel::Deselect;
    // Outside multi-selection the new line replaces what was selected before. Deselecting adds no
    // Clear, so cells outside the line stay selected.
    if (select && grid->selectionMode() != QAbstractItemView::MultiSelection)
        flags |= QItemSelectionModel::Clear;
    grid->selectionModel()->select(QItemSelection(first, last), flags);
    return true;
}

}  // namespace

bool GridAccessible::selectRow(int row) { return selectLine(grid(), Qt::Horizontal, row, true); }

bool GridAccessible::selectColumn(int column) { return selectLine(grid(), Qt::Vertical, column - 1, true); }

bool GridAccessible::unselectRow(int row) { return selectLine(grid(), Qt::Horizontal, row, false); }

bool GridAccessible::unselectColumn(int column) { return selectLine(grid(), Qt::Vertical, column - 1, false); }

void GridAccessible::modelChange(QAccessibleTableModelChangeEvent* event)
{
    // Cells are kept by place and read their place anew, so only cells whose
    // place has gone are dropped. A changed text takes no place away: a
    // download sends one such change for every cell it writes.
    if (event->modelChangeType() == QAccessibleTableModelChangeEvent::DataChanged)
        return;
    dropCellsOutside(modelRows(), modelColumns());
}

void GridAccessible::dropCellsOutside(int rows, int columns)
{
    // The id is read before the entry goes, and erase returns the next entry, so the loops below
    // can go on while they delete.
    const auto drop = [this](std::map<qint64, QAccessible::Id>::iterator it) {
        QAccessible::deleteAccessibleInterface(it->second);
        return m_cells.erase(it);
    };
    // Place row `rows` is the last data row, so dropping starts at the next one. With 4 rows left,
    // everything from place (5, 0) on goes, with no look at earlier rows.
    for (auto it = m_cells.lower_bound(placeKey(rows + 1, 0)); it != m_cells.end();)
        it = drop(it);
    // Columns change only when the grid is set up: a look at every cell then.
    if (m_columns < 0 || columns < m_columns) {
        // The lower half of the key is the column. The order of the map does not group columns, so
        // the whole map has to be walked.
        for (auto it = m_cells.begin(); it != m_cells.end();)
            it = int(quint32(it->first)) > columns ? drop(it) : std::next(it);
    }
    // Remembered so that the next call can tell whether columns were lost; a negative value makes
    // it look in any case.
    m_columns = columns;
}

// ---------------------------------------------------------------- GridCellAccessible

GridCellAccessible::GridCellAccessible(QTableView* grid, int row, int column)
    : m_grid(grid), m_row(row), m_column(column)
{
}

GridAccessible* GridCellAccessible::gridInterface() const
{
    return m_grid ? dynamic_cast<GridAccessible*>(QAccessible::queryAccessibleInterface(m_grid)) : nullptr;
}

bool GridCellAccessible::isValid() const
{
    // A client may still hold a cell after the grid has shrunk, so the place is compared with the
    // present counts. Equality is valid because places start at the headings.
    return m_grid && m_row <= m_grid->model()->rowCount() && m_column <= m_grid->model()->columnCount();
}

QAccessibleInterface* GridCellAccessible::parent() const { return gridInterface(); }

QModelIndex GridCellAccessible::modelIndex() const
{
    // Headings have no model index; place (1, 1) is model position (0, 0).
    return m_grid && !isHeading() ? m_grid->model()->index(m_row - 1, m_column - 1) : QModelIndex();
}

QString GridCellAccessible::text(QAccessible::Text t) const
{
    // A cell offers just a name. The other kinds of text, and a cell whose place has gone, give an
    // empty string.
    if (t != QAccessible::Name || !isValid())
        return {};
    if (m_row == 0 && m_column == 0)
        return cornerTextOf(m_grid);
    if (m_row == 0)
        return m_grid->model()->headerData(m_column - 1, Qt::Horizontal, Qt::DisplayRole).toString();
    if (m_column == 0)
        return m_grid->model()->headerData(m_row - 1, Qt::Vertical, Qt::DisplayRole).toString();
    return m_grid->model()->data(modelIndex(), Qt::AccessibleTextRole).toString();
}

// Gives the place in screen coordinates, empty for a hidden corner or heading. A cell scrolled out
// of view may still have a rectangle, which state() compares with the grid's.
QRect GridCellAccessible::rect() const
{
    if (!isValid())
        return {};
    if (m_row == 0 && m_column == 0) {
        const QWidget* corner = cornerOf(m_grid);
        return corner && corner->isVisible() ? globalRect(corner, corner->rect()) : QRect();
    }
    if (isHeading()) {
        const QHeaderView* header = m_row == 0 ? m_grid->horizontalHeader() : m_grid->verticalHeader();
        if (!header->isVisible())
            return {};
        const int section = m_row == 0 ? m_column - 1 : m_row - 1;
        // The position moves with scrolling and can be negative. Place (0, 3) is section 2, which
        // starts at 128 when the sections are 64 wide and nothing is scrolled.
        const int position = header->sectionViewportPosition(section);
        const int size = header->sectionSize(section);
        const QRect local = m_row == 0 ? QRect(position, 0, size, header->height())
                                       : QRect(0, position, header->width(), size);
        return globalRect(header->viewport(), local);
    }
    const QRect local = m_grid->visualRect(modelIndex());
    return local.isNull() ? QRect() : globalRect(m_grid->viewport(), local);
}

QAccessible::Role GridCellAccessible::role() const
{
    // The corner is the heading of the fixed column.
    if (m_row == 0)
        return QAccessible::ColumnHeader;
    if (m_column == 0)
        return QAccessible::RowHeader;
    return QAccessible::Cell;
}

QAccessible::State GridCellAccessible::state() const
{
    QAccessible::State s;
    if (!isValid()) {
        // The checks below use the grid and its model, so a cell without a valid place stops here.
        s.invalid = true;
        return s;
    }
    const QRect shown = globalRect(m_grid, m_grid->rect());
    // An empty rectangle intersects nothing, so a heading whose header is hidden counts as
    // invisible too.
    if (!m_grid->isVisible() || !shown.intersects(rect()))
        s.invisible = true;
    if (isHeading())
        return s;
    const QModelIndex index = modelIndex();
    if (index.flags() & Qt::ItemIsSelectable) {
        s.selectable = true;
        s.focusable = true;
        s.extSelectable = m_grid->selectionMode() == QAbstractItemView::ContiguousSelection
            || m_grid->selectionMode() == QAbstractItemView::ExtendedSelection;
        s.multiSelectable = m_grid->selectionMode() == QAbstractItemView::MultiSelection;
    }
    s.selected = m_grid->selectionModel()->isSelected(index);
    s.focused = m_grid->hasFocus() && m_grid->currentIndex() == index;
    s.readOnly = !(index.flags() & Qt::ItemIsEditable);
    return s;
}

void* GridCellAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // Places in row 0 lie outside the table's row numbering and offer no cell interface; row
    // headings do, as column 0 of their row.
    if (type == QAccessible::TableCellInterface && m_row > 0)
        return static_cast<QAccessibleTableCellInterface*>(this);
    return nullptr;
}

bool GridCellAccessible::isSelected() const
{
    // isValid() comes first because it also makes sure that there is a grid to ask.
    return isValid() && !isHeading() && m_grid->selectionModel()->isSelected(modelIndex());
}

QList<QAccessibleInterface*> GridCellAccessible::columnHeaderCells() const
{
    GridAccessible* table = gridInterface();
    // A hidden header names no headings. Otherwise the heading is the place in row 0 of the same
    // column, which for a row heading is the corner.
    if (!table || !isValid() || m_row == 0 || m_grid->horizontalHeader()->isHidden())
        return {};
    return {table->childAtPlace(0, m_column)};
}

QList<QAccessibleInterface*> GridCellAccessible::rowHeaderCells() const
{
    // A row header heads its own row too: the table's row header is asked
    // for through the row's first cell, which is the header.
    GridAccessible* table = gridInterface();
    if (!table || !isValid() || m_row == 0 || m_grid->verticalHeader()->isHidden())
        return {};
    return {table->childAtPlace(m_row, 0)};
}

// Together with rowIndex this gives the numbers that cellAt takes: place (1, 2) reports row 0 and
// column 2, and cellAt(0, 2) leads back to it. Column headings and the corner have no such numbers
// and report -1 for both.
int GridCellAccessible::columnIndex() const { return m_row == 0 ? -1 : m_column; }

int GridCellAccessible::rowIndex() const { return m_row == 0 ? -1 : m_row - 1; }
