/*
 * Sets up Qt widgets as the window's controls and translates between their Qt state and plain
 * numbers and texts. The spin field keeps no number of its own: reading, stepping and clamping go
 * through its text. The grid owns texts and counts, and its model holds just a reference back,
 * adding the fixed rows and columns to turn model positions into cell addresses. A written cell
 * goes from the grid to the model, which tells a header or the view to repaint. Count changes
 * store the new number first, then reset the model, then lay out the headers.
 */
#include "controls.h"

#include "Intedit.h"
#include "gridaccessible.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QRadioButton>
#include <QSizeGrip>
#include <QStyleOptionHeader>
#include <QVBoxLayout>
#include <algorithm>

TButton::TButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent)
{
    setFocusPolicy(Qt::StrongFocus);
    // A QPushButton inside a QDialog is auto-default unless told otherwise, and Enter could then
    // press it.
    setAutoDefault(false);
    setDefault(false);
}

TLabel::TLabel(const QString& caption, QWidget* parent) : QLabel(caption, parent)
{
    setFocusPolicy(Qt::NoFocus);
}

TBevel::TBevel(QWidget* parent) : QFrame(parent)
{
    setFrameStyle(QFrame::Box | QFrame::Sunken);
    setFocusPolicy(Qt::NoFocus);
}

// ---------------------------------------------------------------- TSpinEdit

TSpinEdit::TSpinEdit(QWidget* parent) : QAbstractSpinBox(parent)
{
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setKeyboardTracking(true);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setAccelerated(false);
}

// Nothing is cached: the text is converted on each call, so 150 typed into a field from 0 to 100
// reads as 150 until stepBy or focusOutEvent clamps it.
std::int32_t TSpinEdit::Value() const
{
    std::int32_t value = 0;
    return textToNumber(lineEdit()->text(), value) ? value : MinValue;
}

void TSpinEdit::setValue(std::int32_t value) { lineEdit()->setText(QString::number(value)); }

void TSpinEdit::stepBy(int steps)
{
    // The sum is formed in 64 bits so that it cannot overflow before the clamp. With the default
    // range, a value of 98 and an Increment of 5, one step up gives 103, which is stored as 100.
    const std::int64_t next = std::int64_t(Value()) + std::int64_t(steps) * Increment;
    setValue(std::int32_t(std::clamp<std::int64_t>(next, MinValue, MaxValue)));
    lineEdit()->selectAll();
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const
{
    // Both arrows stay enabled at the ends of the range; the clamp in stepBy is what stops the
    // value there.
    return StepUpEnabled | StepDownEnabled;
}

void TSpinEdit::keyPressEvent(QKeyEvent* event)
{
    const QString typed = event->text();
    // Backspace and Ctrl+V carry a control character, not a printable one, so they skip the
    // filter; pasted text is judged later by textToNumber.
    if (typed.size() == 1 && typed.at(0).isPrint()) {
        const QChar c = typed.at(0);
        // isDigit also holds for digits of other scripts, so the code limit keeps just 0 to 9.
        const bool allowed = c.isDigit() && c.unicode() < 128;
        const QString separator = QLocale().decimalPoint();
        if (!allowed && c != QLatin1Char('+') && c != QLatin1Char('-') && QString(c) != separator) {
            // Accepting the refused key stops it from travelling on to the parent widget.
            event->accept();
            return;
        }
    }
    QAbstractSpinBox::keyPressEvent(event);
}

void TSpinEdit::focusOutEvent(QFocusEvent* event)
{
    std::int32_t value = 0;
    // 150 in a field from 0 to 100 becomes 100 here. Text that does not convert is left as typed,
    // and Value() goes on reading it as MinValue.
    if (textToNumber(lineEdit()->text(), value) && (value < MinValue || value > MaxValue))
        setValue(std::clamp(value, MinValue, MaxValue));
    QAbstractSpinBox::focusOutEvent(event);
}

// ---------------------------------------------------------------- TComboBox

TComboBox::TComboBox(const QString& name, const QStringList& items, QWidget* parent) : QComboBox(parent)
{
    setObjectName(name);
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    addItems(items);
    // Qt selects the first item when items are added to an empty combo box, so the choice is
    // cleared after addItems. Clearing also empties the line, so setEditText has to follow; the
    // name then stands in the field as a prompt.
    setCurrentIndex(-1);
    setEditText(name);
    // A name wider than the field shows its beginning, not its end.
    lineEdit()->setCursorPosition(0);
    // What the user types selects the item of that text, any other text
    // none: the upload then sends -1 instead of an item the field no longer
    // shows. No inline completion, so the field shows what was typed.
    setCompleter(nullptr);
    // textEdited fires for the user's typing and not for setText, so putting the text back below
    // does not call this handler again.
    connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
        // MatchFixedString ignores case but needs the whole text: typing "abc" selects an item
        // "ABC", while "ab" gives -1.
        const int match = findText(text, Qt::MatchFixedString);
        if (match == currentIndex())
            return;
        // Changing the index rewrites the line, with the item's own spelling on a match and with
        // nothing for -1. The cursor is therefore read before the change, and the typed text is
        // put back after it, or the input would vanish at the keystroke that ends a match.
        const int cursor = lineEdit()->cursorPosition();
        setCurrentIndex(match);
        if (match < 0) {
            lineEdit()->setText(text);
            lineEdit()->setCursorPosition(cursor);
        }
    });
}

// ---------------------------------------------------------------- TRadioGroup

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), m_buttons(new QButtonGroup(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 2, 4, 2);
    layout->setSpacing(0);
    int id = 0;
    for (const QString& item : items) {
        auto* button = new QRadioButton(item, this);
        // Ids follow the order of the items from 0, so an id is the item's index, and checkedId()
        // gives -1 when no button is checked.
        m_buttons->addButton(button, id++);
        layout->addWidget(button);
    }
}

int TRadioGroup::ItemIndex() const { return m_buttons->checkedId(); }

// An index without a button, such as -1, clears the choice.
void TRadioGroup::setItemIndex(int index)
{
    if (QAbstractButton* button = m_buttons->button(index)) {
        button->setChecked(true);
    } else if (QAbstractButton* checked = m_buttons->checkedButton()) {
        // An exclusive group does not let its checked button be unchecked, so exclusivity is
        // lifted for that one call.
        m_buttons->setExclusive(false);
        checked->setChecked(false);
        m_buttons->setExclusive(true);
    }
}

// ---------------------------------------------------------------- TStatusBar

TStatusBar::TStatusBar(const std::vector<int>& panelWidths, QWidget* parent)
    : QStatusBar(parent), m_widths(panelWidths)
{
    setSizeGripEnabled(true);
    setFocusPolicy(Qt::NoFocus);
    // The panels are placed by hand, not through the bar's own layout,
    // whose margin and spacing would move each panel off its extent.
    for (size_t i = 0; i < panelWidths.size(); ++i) {
        auto* label = new QLabel(this);
        label->setObjectName(QStringLiteral("Panel%1").arg(i));
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // Plain text keeps a panel text that contains tags from being shown as rich text.
        label->setTextFormat(Qt::PlainText);
        m_panels.push_back(label);
    }
    layoutPanels();
}

void TStatusBar::resizeEvent(QResizeEvent* event)
{
    QStatusBar::resizeEvent(event);
    layoutPanels();
}

// Sets the panels side by side. Widths 100, 50 and 80 in a bar 400 wide give left edges 0, 100 and
// 150, and the last panel gets 250. When the others already fill the bar, the last keeps 1 pixel
// instead of a width of zero or less.
void TStatusBar::layoutPanels()
{
    int left = 0;
    for (size_t i = 0; i < m_panels.size(); ++i) {
        // The last panel runs to the right edge; its stored width is not used.
        const bool last = i + 1 == m_panels.size();
        const int width = last ? std::max(1, this->width() - left) : m_widths[i];
        m_panels[i]->setGeometry(left, 2, width, std::max(1, height() - 2));
        left += width;
    }
    // The size grip lies over the last panel's corner.
    if (auto* grip = findChild<QSizeGrip*>())
        grip->raise();
}

// An index outside the panels, a negative one included, makes at() throw std::out_of_range.
QString TStatusBar::panelText(int index) const { return m_panels.at(size_t(index))->text(); }

void TStatusBar::setPanelText(int index, const QString& text) { m_panels.at(size_t(index))->setText(text); }

// ---------------------------------------------------------------- TStringGrid

StringGridModel::StringGridModel(TStringGrid& grid) : QAbstractTableModel(&grid), m_grid(grid) {}

int StringGridModel::rowCount(const QModelIndex& parent) const
{
    // Table items have no children, so a valid parent gets 0. Fixed rows are left out because the
    // header shows them: 5 rows with 1 fixed make 4 model rows.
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
    // With one fixed row and one fixed column, model position (0, 0) is cell (1, 1). Cells takes
    // the column first, the model index the row.
    return m_grid.Cells(index.column() + m_grid.FixedCols(), index.row() + m_grid.FixedRows());
}

QVariant StringGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    if (role != Qt::DisplayRole)
        return {};
    // Heading texts come from row 0 and column 0 of the same store, past the corner: horizontal
    // section 2 with one fixed column reads cell (3, 0).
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

// Called by setCells once the text is stored. A cell beyond the counts keeps its text but has no
// place in the view, so nothing is announced.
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

namespace {

// Headings of a grid whose column widths and row heights are fixed: their
// size never depends on their texts, so it is not measured anew (measuring
// every heading text on every written row made long downloads crawl).
class FixedGridHeader : public QHeaderView {
public:
    // The sizes are references to the grid's members, so a later setDefaultSizes reaches sizeHint
    // without new headers.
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
        // Lets layoutHeaders apply small sizes that the style's own minimum would otherwise raise.
        header->setMinimumSectionSize(1);
    }
    // The corner shows cell (0, 0) when both a fixed row and a fixed column exist.
    if ((m_corner = findChild<QAbstractButton*>()))
        m_corner->installEventFilter(this);
    layoutHeaders();
    GridAccessible::install();
}

// Leaves at least one column that is not fixed. The count is stored before the reset because the
// model asks the grid for it; the reset also drops the view's selection and current cell.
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
    // With one fixed row, a count of 1 gives 0 fixed rows, so row 0 turns from a heading into a
    // data row.
    if (count <= m_fixedRows)
        m_fixedRows = count - 1;
    // An equal count cannot have lowered m_fixedRows above, since that is kept below m_rowCount.
    // Returning here spares the reset and so keeps the selection.
    if (count == m_rowCount)
        return;
    m_rowCount = count;
    m_model->reset();
    layoutHeaders();
}

void TStringGrid::setFixedRows(int count)
{
    // m_rowCount is at least 1, so the upper bound never falls below the lower one, as std::clamp
    // requires.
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
    // Storage grows on write, so a cell inside the counts may have none yet; it reads as an empty
    // string.
    if (row < 0 || column < 0 || size_t(row) >= m_cells.size())
        return {};
    const auto& line = m_cells[size_t(row)];
    return size_t(column) < line.size() ? line[size_t(column)] : QString();
}

void TStringGrid::setCells(int column, int row, const QString& text)
{
    if (row < 0 || column < 0)
        return;
    // Each line has its own length: if the first write goes to column 3, row 7, there are eight
    // lines, and the last one holds four texts.
    if (size_t(row) >= m_cells.size())
        m_cells.resize(size_t(row) + 1);
    auto& line = m_cells[size_t(row)];
    if (size_t(column) >= line.size())
        line.resize(size_t(column) + 1);
    line[size_t(column)] = text;
    m_model->cellChanged(column, row);
    // The corner belongs to no header section, so its repaint is asked for here.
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
    // The button's paint is replaced by a header section drawn in the current style. Returning
    // true keeps the button's own painting from running afterwards; other events go on to the
    // view.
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
