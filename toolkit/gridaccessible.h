#pragma once
// The string grid as assistive technology sees it: a table whose headings,
// the corner above the fixed column included, carry their texts. Qt's own
// table interface leaves that corner a nameless pane without a place on the
// screen, so a screen reader never learns what the fixed column holds.

#include <QAccessibleWidget>
#include <QPointer>
#include <QTableView>
#include <map>

class StringGridModel;

// The table: children are numbered row by row, the heading row and the
// heading column first, as the view numbers them in its own events; the view
// counts both headings even where one is hidden, and so do we.
//
// As a table, its rows are the model's, and its first column is the fixed
// column of entry numbers, whose cells are the rows' headers: a reader that
// speaks a whole row as the user moves down then says the row's number with
// its cells, so two rows of the same values can be told apart.
class GridAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    // grid: a view of a StringGridModel.
    explicit GridAccessible(QTableView* grid);
    ~GridAccessible() override;

    // The interface factory for the grid (the class TStringGrid, a view of a
    // StringGridModel); installed once by the grid.
    static void install();

    QTableView* grid() const;
    const StringGridModel* cells() const;
    int modelRows() const;
    int modelColumns() const;

    // QAccessibleInterface
    void* interface_cast(QAccessible::InterfaceType type) override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    // QAccessibleTableInterface: the model's rows; column 0 the row
    // headers, then the model's columns. The heading row is reached
    // through the cells.
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override;
    int selectedCellCount() const override;
    QList<QAccessibleInterface*> selectedCells() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int row) const override;
    int selectedColumnCount() const override { return int(selectedColumns().size()); }
    int selectedRowCount() const override { return int(selectedRows().size()); }
    int columnCount() const override { return modelColumns() + 1; }
    int rowCount() const override { return modelRows(); }
    QList<int> selectedColumns() const override;
    QList<int> selectedRows() const override;
    bool isColumnSelected(int column) const override;
    bool isRowSelected(int row) const override;
    bool selectRow(int row) override;
    bool selectColumn(int column) override;
    bool unselectRow(int row) override;
    bool unselectColumn(int column) override;
    void modelChange(QAccessibleTableModelChangeEvent* event) override;

    // The child at a place; row and column count the headings.
    QAccessibleInterface* childAtPlace(int row, int column) const;

private:
    // Drops the cells whose place is no longer in the grid.
    void dropCellsOutside(int rows, int columns);

    // Cells by place, made when first asked for; a cell reads its text and
    // state at its place whenever asked, so it stays right as the grid changes.
    // Ordered row by row, so the rows a smaller grid loses are one range: a
    // reader that knows every cell must not make each written cell cost a
    // look at all of them.
    mutable std::map<qint64, QAccessible::Id> m_cells;
    int m_columns = -1;  // the model's columns when cells were last dropped
};

// One cell of the grid: a heading, the corner, or a cell of the model.
class GridCellAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    // row and column count the headings: (0, 0) is the corner.
    GridCellAccessible(QTableView* grid, int row, int column);

    int placeRow() const { return m_row; }
    int placeColumn() const { return m_column; }
    bool isHeading() const { return m_row == 0 || m_column == 0; }
    // A row's header: its cell of the fixed column, in the table's column 0.
    bool isRowHeader() const { return m_row > 0 && m_column == 0; }

    // QAccessibleInterface
    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    // QAccessibleTableCellInterface, for the cells of the table's rows.
    bool isSelected() const override;
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override;
    int columnIndex() const override;
    int rowIndex() const override;
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

private:
    GridAccessible* gridInterface() const;
    QModelIndex modelIndex() const;

    QPointer<QTableView> m_grid;
    int m_row;
    int m_column;
};
