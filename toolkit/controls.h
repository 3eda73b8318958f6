#pragma once
// The toolkit controls of the window, each on the closest Qt widget, with the
// behaviours the handlers rely on.

#include <QAbstractSpinBox>
#include <QAbstractTableModel>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <cstdint>
#include <vector>

class QButtonGroup;

// Push button: takes the focus when clicked, so a spin field has been left
// (and clamped) before a click handler reads it; never a default button.
class TButton : public QPushButton {
    Q_OBJECT
public:
    explicit TButton(const QString& caption, QWidget* parent = nullptr);
};

class TLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLabel(const QString& caption, QWidget* parent = nullptr);
};

// A lowered frame, pure decoration.
class TBevel : public QFrame {
    Q_OBJECT
public:
    explicit TBevel(QWidget* parent = nullptr);
};

// Spin field: the value is read from the text by the integer field's rules,
// the minimum when that fails; reading applies no range. Typing accepts only
// digits, signs and the locale's decimal separator (control keys pass);
// leaving the field clamps a value that converts into the range.
class TSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
public:
    explicit TSpinEdit(QWidget* parent = nullptr);

    int MinValue = 0;
    int MaxValue = 100;
    int Increment = 1;

    std::int32_t Value() const;
    void setValue(std::int32_t value);

    void stepBy(int steps) override;
    using QAbstractSpinBox::lineEdit;

protected:
    StepEnabled stepEnabled() const override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

// Drop-down list with an editable line. ItemIndex is -1 until an item is
// chosen; typed text is never added to the items.
class TComboBox : public QComboBox {
    Q_OBJECT
public:
    TComboBox(const QString& name, const QStringList& items, QWidget* parent = nullptr);

    int ItemIndex() const { return currentIndex(); }
    void setItemIndex(int index) { setCurrentIndex(index); }
};

// Radio group: a captioned frame with one radio button per item.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent = nullptr);

    int ItemIndex() const;
    void setItemIndex(int index);

private:
    QButtonGroup* m_buttons;
};

// Status bar with fixed panels; the last runs to the right edge.
class TStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit TStatusBar(const std::vector<int>& panelWidths, QWidget* parent = nullptr);

    int panelCount() const { return int(m_panels.size()); }
    QString panelText(int index) const;
    void setPanelText(int index, const QString& text);
    QLabel* panel(int index) const { return m_panels.at(size_t(index)); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutPanels();

    std::vector<int> m_widths;
    std::vector<QLabel*> m_panels;
};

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
