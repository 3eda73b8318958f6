// The toolkit behaviours the handlers rely on: the integer field, the spin
// field, the selectors, the grid's row-count rule, the error report.

#include "toolkit/Intedit.h"
#include "toolkit/application.h"
#include "toolkit/combobox.h"
#include "toolkit/radiogroup.h"
#include "toolkit/spinedit.h"
#include "toolkit/stringgrid.h"
#include "ole/error.h"
#include "support/recording_modal.h"

#include <QAccessible>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// Leading spaces are skipped, but a leading tab or a trailing space spoils the number. Hexadecimal
// after $ is read as 32 bits, so $FFFFFFFF is -1; leading zeros do not count, so $000000001 is 1
// while $100000000 needs a 33rd bit and fails. A sign is accepted before decimal digits only.
// Whatever does not convert, a decimal beyond the 32-bit range included, reads as 0.
TEST(IntEditTest, NumberReadsTheTextByTheConversionRules)
{
    const struct {
        const char* text;
        std::int32_t expected;
    } cases[] = {
        {"1 000", 0},
        {"abc", 0},
        {" 250", 250},
        {"   250", 250},
        {"250 ", 0},
        {"\t250", 0},
        {"0001000", 1000},
        {"$3E8", 1000},
        {"$3e8", 1000},
        {"$FFFFFFFF", -1},
        {"$80000000", -2147483648},
        {"$000000001", 1},
        {"$100000000", 0},
        {"-$10", 0},
        {"+$10", 0},
        {"$", 0},
        {"$G", 0},
        {"2147483647", 2147483647},
        {"2147483648", 0},
        {"-2147483648", -2147483648},
        {"-2147483649", 0},
        {"99999999999999999999", 0},
        {"+17", 17},
        {"-0", 0},
        {"-", 0},
        {"+", 0},
        {"", 0},
        {"   ", 0},
        {"12a", 0},
        {"1.5", 0},
    };
    // One field serves all cases, so a number left over from the case before would show up as a
    // wrong result.
    TIntEdit edit;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        edit.setText(QString::fromLatin1(c.text));
        EXPECT_EQ(edit.Number(), c.expected);
        EXPECT_EQ(edit.text(), QString::fromLatin1(c.text)) << "reading leaves the text unchanged";
    }
}

TEST(IntEditTest, WritingNumberShowsPlainDecimal)
{
    TIntEdit edit;
    // The smallest value is written as a difference because 2147483648 does not fit an int: its
    // negation would have a wider type, and the braced list needs one type throughout.
    for (const std::int32_t v : {-1, 0, 1000, -2147483647 - 1, 2147483647}) {
        edit.setNumber(v);
        EXPECT_EQ(edit.text(), QString::number(v));
        EXPECT_EQ(edit.Number(), v);
    }
}

TEST(IntEditTest, AnyTextCanBeTyped)
{
    TIntEdit edit;
    // Real key events, unlike setText(), would pass through a typing filter, so this shows that
    // the field has none. Text that is no number matters only when Number() reads it.
    QTest::keyClicks(&edit, QStringLiteral("12x$ ,"));
    EXPECT_EQ(edit.text(), QStringLiteral("12x$ ,"));
}

// The parent owns the new field, so the tests do not delete it. The range is set before the value,
// and the field starts at its minimum.
TSpinEdit* spin(QWidget& parent, int min, int max)
{
    auto* s = new TSpinEdit(&parent);
    s->MinValue = min;
    s->MaxValue = max;
    s->setValue(min);
    return s;
}

// Two fields with different minimums tell the fallback from a plain zero: an empty text reads as 0
// in the first and as 1 in the second. Texts that convert ignore the range, so 40 and -7 come back
// unchanged from both.
TEST(SpinEditTest, ValueIsReadWithoutRangeAndFallsBackToTheMinimum)
{
    QWidget host;
    TSpinEdit* slope = spin(host, 0, 31);
    TSpinEdit* slot = spin(host, 1, 5);
    const struct {
        const char* text;
        std::int32_t slope, slot;
    } cases[] = {
        {"40", 40, 40}, {"", 0, 1}, {"abc", 0, 1}, {"-7", -7, -7}, {"$1F", 31, 31}, {" 3", 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Set on the inner line directly, because typing would drop the letters and the $ that
        // some of these cases need.
        slope->lineEdit()->setText(QString::fromLatin1(c.text));
        slot->lineEdit()->setText(QString::fromLatin1(c.text));
        EXPECT_EQ(slope->Value(), c.slope);
        EXPECT_EQ(slot->Value(), c.slot);
    }
}

TEST(SpinEditTest, LeavingTheFieldClampsAConvertingValue)
{
    QWidget host;
    TSpinEdit* slope = spin(host, 0, 31);
    auto* other = new QLineEdit(&host);
    host.show();
    host.activateWindow();
    // Only the active window has a focus widget; without this wait the focus changes below might
    // not reach the fields.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host, 5000));
    const struct {
        const char* text;
        const char* after;
    } cases[] = {{"40", "31"}, {"-3", "0"}, {"17", "17"}, {"", ""}, {"x1", "x1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        slope->setFocus();
        ASSERT_TRUE(slope->hasFocus());
        // The text goes in while the field has the focus, so the move to the other field is what
        // triggers the clamping. 40 becomes 31 and -3 becomes 0, whereas an empty text and "x1" do
        // not convert and stay for the user to see.
        slope->lineEdit()->setText(QString::fromLatin1(c.text));
        other->setFocus();
        EXPECT_EQ(slope->lineEdit()->text(), QString::fromLatin1(c.after));
    }
}

TEST(SpinEditTest, TypingFilterAndStepsWithinTheRange)
{
    QWidget host;
    TSpinEdit* slot = spin(host, 1, 5);
    slot->lineEdit()->clear();
    // Digits and both signs get through wherever they are typed, so "2-+" remains although it is
    // no number; letters, the space and $ are dropped.
    QTest::keyClicks(slot, QStringLiteral("2a b$x-+"));
    EXPECT_EQ(slot->lineEdit()->text(), QStringLiteral("2-+"));

    // The results follow from reading the text, stepping by one and then clamping to 1..5. So 9
    // goes down to 8 and is cut to 5, and an empty text counts as the minimum 1 and goes up to 2.
    const struct {
        const char* text;
        Qt::Key key;
        const char* after;
    } steps[] = {
        {"3", Qt::Key_Up, "4"}, {"5", Qt::Key_Up, "5"}, {"1", Qt::Key_Down, "1"},
        {"2", Qt::Key_Down, "1"}, {"9", Qt::Key_Down, "5"}, {"", Qt::Key_Up, "2"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.text);
        slot->lineEdit()->setText(QString::fromLatin1(s.text));
        QTest::keyClick(slot, s.key);
        EXPECT_EQ(slot->lineEdit()->text(), QString::fromLatin1(s.after));
    }
}

TEST(ComboBoxTest, ShowsItsNameUntilChosenAndNeverInsertsTypedText)
{
    TComboBox box(QStringLiteral("SensorInputBox"), {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
    EXPECT_EQ(box.ItemIndex(), -1);
    EXPECT_EQ(box.currentText(), QStringLiteral("SensorInputBox"));
    EXPECT_EQ(box.lineEdit()->cursorPosition(), 0) << "a name wider than the field shows its beginning";
    box.setItemIndex(2);
    EXPECT_EQ(box.currentText(), QStringLiteral("3"));
    // The selection makes the 7 replace the 3 instead of joining it. Return is the moment at which
    // an editable QComboBox by default adds an unknown text to its list, so the count must still
    // be 3 afterwards.
    box.lineEdit()->selectAll();
    QTest::keyClicks(&box, QStringLiteral("7"));
    QTest::keyClick(&box, Qt::Key_Return);
    EXPECT_EQ(box.count(), 3);
    EXPECT_EQ(box.findText(QStringLiteral("7")), -1);
}

TEST(ComboBoxTest, TypedTextSelectsItsItemOrNone)
{
    // Only a whole item text counts, whatever its case: "temp" chooses item 2 and takes on the
    // item's own spelling, while "Tem" chooses nothing and stays as typed.
    const struct {
        const char* typed;
        int index;
        const char* shown;
    } cases[] = {
        {"xyz", -1, "xyz"},
        {"Temp", 2, "Temp"},
        {"temp", 2, "Temp"},
        {"Tem", -1, "Tem"},  // a beginning is no choice
        {"", -1, ""},
    };
    for (const auto& c : cases) {
        TComboBox box(QStringLiteral("Sensortypbox"), {QStringLiteral("Kein"), QStringLiteral("Tast"),
                                                      QStringLiteral("Temp"), QStringLiteral("Licht")});
        // Starting from a chosen item proves that unknown text really takes the choice back to -1,
        // rather than leaving it as it was.
        box.setItemIndex(3);
        box.lineEdit()->selectAll();
        // An empty string would send no key at all and leave the old text standing, so the empty
        // case deletes the selection instead.
        if (*c.typed)
            QTest::keyClicks(box.lineEdit(), QString::fromUtf8(c.typed));
        else
            QTest::keyClick(box.lineEdit(), Qt::Key_Backspace);
        EXPECT_EQ(box.ItemIndex(), c.index) << c.typed;
        EXPECT_EQ(box.currentText(), QString::fromUtf8(c.shown)) << c.typed;
        EXPECT_EQ(box.count(), 4) << c.typed;
    }
}

TEST(StringGridTest, RowCountRule)
{
    // A request below 1 gives one row, and a grid of one row has no fixed row. Growing does not
    // bring the fixed row back: after 0 and then 11 there are 11 rows with none fixed, whereas a
    // direct 11 keeps one.
    const struct {
        const char* what;
        std::vector<int> requests;
        int rows, fixedRows;
    } cases[] = {
        {"plain", {11}, 11, 1},
        {"zero", {0}, 1, 0},
        {"negative", {-5}, 1, 0},
        {"one", {1}, 1, 0},
        {"fixed row not raised again", {0, 11}, 11, 0},
        {"two keeps the fixed row", {2}, 2, 1},
        {"minimum", {INT32_MIN}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TStringGrid grid;
        grid.setColCount(4);
        grid.setRowCount(10);
        for (int r : c.requests)
            grid.setRowCount(r);
        EXPECT_EQ(grid.RowCount(), c.rows);
        EXPECT_EQ(grid.FixedRows(), c.fixedRows);
        // The model holds only the scrolling rows: 11 rows with one fixed give 10, and 11 with
        // none fixed give 11.
        EXPECT_EQ(grid.model()->rowCount(), c.rows - c.fixedRows) << "fixed rows are headings, the rest scrolls";
    }
}

TEST(StringGridTest, TextsOutliveTheRowCountAndCellsAreNotEditable)
{
    TStringGrid grid;
    grid.setColCount(4);
    grid.setRowCount(10);
    grid.setCells(3, 8, QStringLiteral("57"));
    // Row 20 lies outside the ten rows from the start, yet its text has to be kept just like one
    // that a shrinking grid leaves behind.
    grid.setCells(2, 20, QStringLiteral("beyond"));
    grid.setRowCount(4);
    EXPECT_EQ(grid.Cells(3, 8), QStringLiteral("57"));
    grid.setRowCount(9);
    EXPECT_EQ(grid.Cells(3, 8), QStringLiteral("57"));
    // Cells() takes column then row and counts the fixed ones; the model takes row then column
    // without them. Grid column 3, row 8 is therefore model row 7, column 2.
    EXPECT_EQ(grid.model()->data(grid.model()->index(7, 2)).toString(), QStringLiteral("57"));
    EXPECT_EQ(grid.Cells(2, 20), QStringLiteral("beyond"));
    EXPECT_EQ(grid.Cells(1, 30), QString());

    // Row 0 is the fixed row, so its text turns up as a heading, and with column 0 fixed as well,
    // grid column 1 is heading section 0.
    grid.setCells(1, 0, QStringLiteral("Quellenart"));
    EXPECT_EQ(grid.model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Quellenart"));
    const QModelIndex cell = grid.model()->index(0, 0);
    EXPECT_FALSE(grid.model()->flags(cell) & Qt::ItemIsEditable);
    EXPECT_TRUE(grid.model()->flags(cell) & Qt::ItemIsSelectable);
}

// Screen readers walk the grid through its table interface: every heading,
// the corner above the fixed column included, carries its text, and the
// child numbers the view's own events use lead to the cells they mean.
TEST(StringGridTest, HeadingsAndCellsReachAssistiveTechnology)
{
    QWidget host;
    host.resize(500, 200);
    TStringGrid grid(&host);
    grid.setGeometry(0, 0, 430, 180);
    grid.setColCount(4);
    grid.setRowCount(3);
    const QStringList headings{QStringLiteral("Datennummer"), QStringLiteral("Quellenart"),
                               QStringLiteral("Quellennr."), QStringLiteral("Wert")};
    for (int c = 0; c < 4; ++c)
        grid.setCells(c, 0, headings[c]);
    grid.setCells(0, 1, QStringLiteral("1"));
    grid.setCells(1, 1, QStringLiteral("Sensor Value"));
    grid.setCells(3, 2, QStringLiteral("57"));
    host.show();
    // The rectangles and the lookup by screen position further down need a window that is really
    // laid out and shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, 5000));

    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(&grid);
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->tableInterface(), nullptr);
    EXPECT_EQ(table->role(), QAccessible::Table);
    EXPECT_EQ(table->tableInterface()->rowCount(), 2) << "the fixed row is the headings";
    EXPECT_EQ(table->tableInterface()->columnCount(), 4) << "column 0, the fixed one, holds the row headers";
    // The heading line counts as children too: three lines of four columns.
    EXPECT_EQ(table->childCount(), 12);

    const auto name = [](QAccessibleInterface* i) {
        return i ? i->text(QAccessible::Name).toStdString() : std::string("<none>");
    };
    const struct {
        int child;
        QAccessible::Role role;
        const char* text;
    } children[] = {
        {0, QAccessible::ColumnHeader, "Datennummer"},  // the corner
        {1, QAccessible::ColumnHeader, "Quellenart"},
        {3, QAccessible::ColumnHeader, "Wert"},
        {4, QAccessible::RowHeader, "1"},
        {5, QAccessible::Cell, "Sensor Value"},
        {11, QAccessible::Cell, "57"},
    };
    for (const auto& c : children) {
        SCOPED_TRACE(c.child);
        QAccessibleInterface* child = table->child(c.child);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(name(child), c.text);
        EXPECT_EQ(child->role(), c.role);
        EXPECT_EQ(child->parent(), table);
        // Number, parent and screen position must all lead back to the very same interface object,
        // not just to one with an equal text.
        EXPECT_EQ(table->indexOfChild(child), c.child);
        EXPECT_FALSE(child->rect().isEmpty());
        EXPECT_EQ(table->childAt(child->rect().center().x(), child->rect().center().y()), child);
    }

    // A row's first cell is its header, so a reader that reads the row says
    // its number; a cell leads to its headings.
    QAccessibleInterface* header = table->tableInterface()->cellAt(0, 0);
    ASSERT_NE(header, nullptr);
    ASSERT_NE(header->tableCellInterface(), nullptr);
    EXPECT_EQ(header->role(), QAccessible::RowHeader);
    EXPECT_EQ(name(header), "1");
    EXPECT_EQ(header->tableCellInterface()->columnIndex(), 0);
    EXPECT_EQ(header->tableCellInterface()->rowHeaderCells().value(0), header) << "as the table's row header";
    EXPECT_EQ(name(header->tableCellInterface()->columnHeaderCells().value(0)), "Datennummer");
    EXPECT_EQ(table->tableInterface()->columnDescription(0).toStdString(), "Datennummer");
    EXPECT_EQ(table->tableInterface()->columnDescription(1).toStdString(), "Quellenart");
    QAccessibleInterface* cell = table->tableInterface()->cellAt(0, 1);
    ASSERT_NE(cell, nullptr);
    ASSERT_NE(cell->tableCellInterface(), nullptr);
    EXPECT_EQ(name(cell), "Sensor Value");
    EXPECT_EQ(name(cell->tableCellInterface()->columnHeaderCells().value(0)), "Quellenart");
    EXPECT_EQ(name(cell->tableCellInterface()->rowHeaderCells().value(0)), "1");
    EXPECT_EQ(table->indexOfChild(cell), 5);

    // A new heading text and a new row count reach the tree.
    grid.setCells(0, 0, QStringLiteral("Nr."));
    EXPECT_EQ(name(table->child(0)), "Nr.");
    grid.setRowCount(5);
    EXPECT_EQ(table->tableInterface()->rowCount(), 4);
    EXPECT_EQ(table->childCount(), 20);
    EXPECT_EQ(name(table->child(4 * 2 + 3)), "57");

    // The current cell is the table's focus child.
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host, 5000));
    grid.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid.hasFocus(); }, 5000));
    // Model row 1, column 2 is grid row 2, column 3, the cell that was given 57.
    grid.setCurrentIndex(grid.model()->index(1, 2));
    EXPECT_EQ(name(table->focusChild()), "57");
    EXPECT_TRUE(table->focusChild()->state().focused);

    // Without a fixed column its place is still counted, hidden, as the view
    // counts it in its events; the first heading then heads a data column.
    grid.setFixedCols(0);
    // All four columns now hold data and the hidden place of the row headers comes on top. Each
    // grid column moves up by one: "Nr." from column 0 is child 1, and 57 from row 2, column 3 is
    // child 5 * 2 + 4 = 14.
    EXPECT_EQ(table->tableInterface()->columnCount(), 5);
    EXPECT_EQ(table->childCount(), 5 * 5);
    EXPECT_EQ(name(table->child(0)), "");
    // Children 0 and 5 are the corner and the first row's header place, which stay in the count
    // but are marked invisible.
    EXPECT_TRUE(table->child(0)->state().invisible);
    EXPECT_TRUE(table->child(5)->state().invisible);
    EXPECT_EQ(name(table->child(1)), "Nr.");
    EXPECT_EQ(name(table->child(5 * 2 + 4)), "57");
}

// A reader that has asked for every cell of a long download: a written cell
// reads its new text in the cell the reader holds, and a smaller grid drops
// exactly the cells whose place it lost. The view tells the table of each
// change as below once a reader is on the bus.
TEST(StringGridTest, CellsAReaderHoldsFollowTheGrid)
{
    TStringGrid grid;
    grid.setColCount(4);
    grid.setRowCount(3001);
    // Each text tells its place: row 10, column 3 holds 10 * 10 + 3 = 103, so a cell that ends up
    // in the wrong place gives itself away below.
    for (int k = 1; k <= 3000; ++k)
        for (int c = 0; c < 4; ++c)
            grid.setCells(c, k, QString::number(k * 10 + c));
    grid.setCells(0, 0, QStringLiteral("Datennummer"));
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(&grid);
    ASSERT_NE(table, nullptr);
    QAccessibleTableInterface* cells = table->tableInterface();
    // Passes the change straight to the table's interface, as the view would. It has to follow the
    // change to the grid, since the table compares its cells with the size it then finds.
    const auto tell = [&](QAccessibleTableModelChangeEvent::ModelChangeType type) {
        QAccessibleTableModelChangeEvent change(&grid, type);
        cells->modelChange(&change);
    };
    const auto name = [](QAccessibleInterface* i) {
        return i ? i->text(QAccessible::Name).toStdString() : std::string("<none>");
    };
    ASSERT_EQ(table->childCount(), 3001 * 4);
    // Asking for each child once makes the table hand out all 12004 cells, as a reader that walks
    // the whole grid does.
    for (int i = 0; i < table->childCount(); ++i)
        ASSERT_NE(table->child(i), nullptr);

    QAccessibleInterface* newest = cells->cellAt(2999, 3);
    // Ids are noted because the pointer must not be used once the table has dropped the cell,
    // while looking up the id of a dropped cell simply gives null.
    const QAccessible::Id newestId = QAccessible::uniqueId(newest);
    const QAccessible::Id kept = QAccessible::uniqueId(cells->cellAt(9, 3));
    grid.setCells(3, 3000, QStringLiteral("99"));
    tell(QAccessibleTableModelChangeEvent::DataChanged);
    // The same object has to answer with the new text; a replaced cell would leave the reader with
    // a dead one.
    EXPECT_EQ(cells->cellAt(2999, 3), newest);
    EXPECT_EQ(name(newest), "99");

    grid.setRowCount(11);
    tell(QAccessibleTableModelChangeEvent::ModelReset);
    EXPECT_EQ(QAccessible::accessibleInterface(newestId), nullptr) << "a lost place's cell is gone";
    // Ten data rows remain, so row 9 is now the last one. Its cell keeps its id although thousands
    // behind it went away.
    EXPECT_EQ(QAccessible::uniqueId(cells->cellAt(9, 3)), kept);
    EXPECT_EQ(name(cells->cellAt(9, 3)), "103");
    EXPECT_EQ(cells->cellAt(10, 0), nullptr);
    EXPECT_EQ(table->childCount(), 11 * 4);

    grid.setRowCount(3001);
    tell(QAccessibleTableModelChangeEvent::ModelReset);
    EXPECT_EQ(name(cells->cellAt(2999, 3)), "99") << "the grid kept the text beyond its row count";
    // The highest child number again: 3000 * 4 + 3 = 12003, the last of 12004.
    EXPECT_EQ(table->indexOfChild(cells->cellAt(2999, 3)), 3000 * 4 + 3);

    // Fewer columns change the number of every child past the first line, yet cells are still
    // dropped by place: column 3 is lost, and row 9, column 1 still reads 101.
    grid.setColCount(2);
    tell(QAccessibleTableModelChangeEvent::ModelReset);
    EXPECT_EQ(cells->columnCount(), 2);
    EXPECT_EQ(QAccessible::accessibleInterface(kept), nullptr) << "a lost column's cell is gone";
    EXPECT_EQ(name(cells->cellAt(9, 1)), "101");
    EXPECT_EQ(name(table->child(0)), "Datennummer");
}

TEST(RadioGroupTest, ItemIndex)
{
    TRadioGroup group(QStringLiteral("Datenerfassung"), {QStringLiteral("mit Piep"), QStringLiteral("ohne Piep")});
    EXPECT_EQ(group.ItemIndex(), -1);
    group.setItemIndex(1);
    EXPECT_EQ(group.ItemIndex(), 1);
    // -1 means that nothing is chosen, and it can be set again after a choice, not only found in a
    // new group.
    group.setItemIndex(-1);
    EXPECT_EQ(group.ItemIndex(), -1);
}

TEST(ErrorReportTest, FullStopRule)
{
    // The last character decides, and the cases fit an order by character code: the space, !, ),
    // the comma and the full stop itself get nothing added, while those above the full stop, such
    // as 7, :, ? and letters, do. An empty text stays empty.
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"Klasse nicht registriert", "Klasse nicht registriert."},
        {"Kein Kontakt!", "Kein Kontakt!"},
        {"Fertig.", "Fertig."},
        {"Code 7", "Code 7."},
        {"Wirklich?", "Wirklich?."},
        {"Liste:", "Liste:."},
        {"Ende ", "Ende "},
        {"a,", "a,"},
        {"(x)", "(x)"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(withFullStop(QString::fromUtf8(c.text)), QString::fromUtf8(c.shown));
    }
    EXPECT_EQ(withFullStop(QStringLiteral("Größe")), QStringLiteral("Größe."));
}

TEST(ErrorReportTest, GuardReportsWhateverAHandlerRaises)
{
    // Must exist before the first guard() call, so that the reports are collected in modal.boxes.
    testsupport::RecordingModal modal;
    Application.guard([] { throw ole::OleError(ole::hr::Fail, QStringLiteral("Brick antwortet nicht")); });
    Application.guard([] { throw ole::VariantError(ole::varmsg::invalidOperation()); });
    Application.guard([] { throw std::runtime_error("kaputt"); });
    Application.guard([] {});
    // Four calls give three texts, as a handler that returns normally reports nothing. Each
    // exception has to end inside guard(), or the next call would not run, and each text has
    // passed the full stop rule: "kaputt" is shown as "kaputt.".
    ASSERT_EQ(modal.texts(), QStringList({QStringLiteral("Brick antwortet nicht."),
                                          QStringLiteral("Ungültige Variantenoperation."), QStringLiteral("kaputt.")}));
    for (const auto& box : modal.boxes) {
        EXPECT_EQ(box.kind, ui::MessageKind::ErrorReport);
        EXPECT_EQ(box.title, QStringLiteral("Quorvel"));
        EXPECT_EQ(box.icon, ui::MessageIcon::Error);
    }
}

TEST(ApplicationTest, CursorOverrideIsChangedNotStacked)
{
    Application.SetCursor(Qt::WaitCursor);
    Application.SetCursor(Qt::ArrowCursor);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::ArrowCursor);
    // Qt keeps override cursors on a stack. Had the second SetCursor() pushed another one, this
    // single restore would bring back the wait cursor instead of leaving none.
    QGuiApplication::restoreOverrideCursor();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "one override, changed in place";
}

}  // namespace
