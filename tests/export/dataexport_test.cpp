// The export of the table against the recording "Excel.Application": the
// dialog, the template choice, which cells are written where, and the
// messages of the failure cases.

#include "toolkit/savedialog.h"
#include "export/Excel.h"
#include "export/dataexport.h"
#include "fake_excel.h"
#include "support/recording_modal.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using fakeexcel::Failure;
using ole::Variant;

namespace {

// The grid as the export sees it: texts by (column, row), "" where none
// was ever written, and the sample count field.
struct Grid {
    // Keys are {column, row}, column first, which is the reverse of the (row, column) order that
    // writes() returns.
    QMap<std::pair<int, int>, QString> texts;
    int number = 0;
    // Counts the reads of the sample count, so a test can tell that a cancelled export never asks
    // for it and a full one asks once.
    int numberReads = 0;
    // Runs inside the read, before the number is returned, so a test can look at the fake
    // application at exactly that moment. Left unset, it is skipped.
    std::function<void()> onNumberRead;

    // Stores cells[j] at column j of row r. A list shorter than an earlier one for the same row
    // leaves the later columns as they were.
    void row(int r, const QStringList& cells)
    {
        for (int j = 0; j < cells.size(); ++j)
            texts[{j, r}] = cells[j];
    }

    // Both callbacks capture this, so the Grid has to outlive the returned Table. They look the
    // data up when called, and a cell that was never written comes back as an empty string through
    // QMap::value.
    dataexport::Table table()
    {
        return dataexport::Table{[this] {
                                     ++numberReads;
                                     if (onNumberRead)
                                         onNumberRead();
                                     return number;
                                 },
                                 [this](int column, int row) { return texts.value({column, row}); }};
    }
};

// Compared letter for letter with the text of the message boxes, so a changed wording in the
// export has to be changed here as well.
const QString kMissingTabelle1 = QStringLiteral("Blatt Tabelle1 konnte nicht gefunden werden");
const QString kNotSaved = QStringLiteral("Datei konnte nicht gespiechert werden");

class ExportTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so no test works with paths in a
    // folder that could not be created.
    void SetUp() override
    {
        ASSERT_TRUE(programDir.isValid());
        ASSERT_TRUE(targetDir.isValid());
        // The folder carries its trailing slash because the tests append the template's file name
        // to it directly.
        programFolder = programDir.path() + QLatin1Char('/');
        target = targetDir.filePath(QStringLiteral("messung.xls"));
    }

    fakeexcel::State& s() { return *fake.state; }

    // Queues one answer for the save dialog, nullopt standing for a cancel, and then exports.
    // Dialog, component and fake are reused, so a test that runs several exports sees the journal
    // and the boxes add up unless it clears them.
    void run(std::optional<QString> answer)
    {
        modal.saveAnswers.push_back(answer);
        dataexport::exportTable(dialog, excel, grid.table(), programFolder);
    }

    // The written cells of "Tabelle1" in the order they were written: the
    // journal's Cells arguments paired with the value that followed.
    std::vector<std::tuple<int, int, QString>> writes() const
    {
        std::vector<std::tuple<int, int, QString>> out;
        int row = 0, column = 0;
        for (const fakeexcel::Call& c : fake.state->calls) {
            // Remembers the position until a value is put. A Cells call with no put after it, such
            // as the selection of A1 before saving, therefore adds nothing to the result.
            if (c.member == "Cells") {
                row = c.args.at(0).value.toInt32();
                column = c.args.at(1).value.toInt32();
            } else if (c.member == "Value" && c.kind == ole::InvokeKind::PropertyPut) {
                out.emplace_back(row, column, c.args.at(0).value.textValue());
            }
        }
        return out;
    }

    // Both folders start out empty, so an export finds no template unless the test creates one,
    // and they are deleted with the fixture.
    QTemporaryDir programDir, targetDir;
    QString programFolder, target;
    // Declared ahead of dialog and excel, so the fake and the recorder exist before the component
    // is built and are still there when it is destroyed.
    fakeexcel::Registration fake;
    testsupport::RecordingModal modal;
    TSaveDialog dialog{nullptr};
    TExcel excel;
    Grid grid;
};

// The preset name and the count of 3 make the test sharp: an export that went on after the cancel
// would start the application, read the count or replace the name.
TEST_F(ExportTest, CancelledDialogDoesNothingElse)
{
    dialog.FileName = QStringLiteral("/frueher/gewaehlt.xls");
    grid.number = 3;
    run(std::nullopt);

    ASSERT_EQ(modal.saveRequests.size(), 1u);
    EXPECT_EQ(modal.saveRequests[0].title, "Export nach Excel");
    EXPECT_EQ(modal.saveRequests[0].defaultSuffix, "xls");
    EXPECT_EQ(s().created, 0);
    EXPECT_TRUE(s().calls.empty());
    EXPECT_TRUE(modal.boxes.empty());
    EXPECT_EQ(grid.numberReads, 0);
    EXPECT_EQ(dialog.FileName, "/frueher/gewaehlt.xls");
}

// Grid row r lands in sheet row r + 3 and column j in sheet column j + 1, so the text at column 0
// of row 1 goes to cell (4, 1). Commas become points on the way.
TEST_F(ExportTest, WritesEveryCellFromRowFourThenSavesAndCloses)
{
    grid.row(0, {"Datennummer", "Quellenart", "Quellennr.", "Wert"});
    grid.row(1, {"1", "Sensor Value", "0", "3,5"});
    grid.row(2, {"2", "Constant", "1", "1,2,3"});
    grid.number = 2;
    // The sample count is read once, after the application has started.
    bool startedBeforeRead = false;
    grid.onNumberRead = [&] { startedBeforeRead = s().created == 1 && s().workbookOpen; };

    run(target);

    EXPECT_EQ(grid.numberReads, 1);
    EXPECT_TRUE(startedBeforeRead);
    using W = std::tuple<int, int, QString>;
    EXPECT_EQ(writes(), (std::vector<W>{{4, 1, "1"}, {4, 2, "Sensor Value"}, {4, 3, "0"}, {4, 4, "3.5"},
                                        {5, 1, "2"}, {5, 2, "Constant"}, {5, 3, "1"}, {5, 4, "1.2.3"}}));
    // Every cell selects the sheet by name first.
    for (const fakeexcel::Call& c : s().callsOf("Sheets"))
        EXPECT_EQ(c.args.at(0).value, Variant("Tabelle1"));
    // Two rows of four cells give eight lookups; saving and closing look up no sheet.
    EXPECT_EQ(s().callsOf("Sheets").size(), 8u);
    // Row 3 is where grid row 0 would land with the same offset.
    EXPECT_TRUE(s().values.value("Tabelle1").value({3, 1}).isEmpty());  // the headings stay out
    EXPECT_EQ(s().savedAs, QStringList{target});
    // The final nine calls are six for saving, which selects A1 and then calls SaveAs, and three
    // for closing.
    const QStringList last = s().memberNames().mid(s().memberNames().size() - 9);
    EXPECT_EQ(last, QStringList({"ActiveWorkbook", "ActiveSheet", "Cells", "Select", "ActiveWorkbook", "SaveAs",
                                 "ActiveWindow", "Close", "Quit"}));
    EXPECT_TRUE(modal.boxes.empty());
    // A released reference holds the 32-bit integer 0, not an empty variant.
    EXPECT_TRUE(excel.app().type() == ole::VarType::I4 && excel.app().intValue() == 0);
}

// Row 1 holds texts, so nothing but the count keeps them from being written. Zero and a negative
// count both still save and close.
TEST_F(ExportTest, NoSamplesSavesTheWorkbookUnchanged)
{
    for (int n : {0, -4}) {
        SCOPED_TRACE(n);
        s().calls.clear();
        s().savedAs.clear();
        grid.row(1, {"1", "Constant", "1", "9"});
        grid.number = n;
        run(target);
        EXPECT_TRUE(writes().empty());
        EXPECT_TRUE(s().callsOf("Sheets").empty());
        EXPECT_EQ(s().savedAs, QStringList{target});
        EXPECT_TRUE(s().quit);
        EXPECT_TRUE(modal.boxes.empty());
    }
}

// The count decides how far the export goes, not what the grid holds: 6 rows of 4 columns make 24
// writes, whatever the texts are.
TEST_F(ExportTest, RowsBeyondTheGridExportOlderAndEmptyTexts)
{
    // An earlier, longer download left rows 3 and 4; rows 5 and 6 were
    // never written.
    grid.row(1, {"1", "Sensor Value", "0", "10"});
    grid.row(2, {"2", "Sensor Value", "0", "11"});
    grid.row(3, {"3", "Timer", "2", "7,25"});
    grid.row(4, {"4", "Timer", "2", "8"});
    grid.number = 6;

    run(target);

    const auto w = writes();
    ASSERT_EQ(w.size(), 24u);
    // Index 8 is the first cell of the third sample: 8 / 4 = 2 full rows come before it, so it
    // sits in sheet row 4 + 2 = 6.
    EXPECT_EQ(w[8], std::make_tuple(6, 1, QString("3")));
    EXPECT_EQ(w[11], std::make_tuple(6, 4, QString("7.25")));
    EXPECT_EQ(w[15], std::make_tuple(7, 4, QString("8")));
    // Indexes 16 to 23 cover samples 5 and 6. For i = 20 the row is 8 + 4 / 4 = 9.
    for (size_t i = 16; i < w.size(); ++i) {
        EXPECT_EQ(std::get<0>(w[i]), int(8 + (i - 16) / 4));
        EXPECT_EQ(std::get<2>(w[i]), QString()) << i;
    }
    // A missing text is written as an empty string, so the cell holds a text value.
    EXPECT_EQ(s().values.value("Tabelle1").value({9, 4}), Variant(QString()));
}

// A folder with the template's name has to count as no template, so a mere check that the path
// exists would fail the third case.
TEST_F(ExportTest, TemplateBesideTheProgramIsOpenedOnlyWhenItIsAFile)
{
    struct Case {
        const char* name;
        bool file;
        bool folder;
    } cases[] = {
        {"no template", false, false},
        {"template file", true, false},
        {"folder named like it", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder per case keeps the file of one case from being found by the next.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        programFolder = dir.path() + QLatin1Char('/');
        const QString templ = programFolder + QStringLiteral("vorlage.xls");
        if (c.file) {
            // An empty file is enough, since the application that opens it is the fake. It is
            // closed at the end of this block, before the export runs.
            QFile f(templ);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        if (c.folder) {
            ASSERT_TRUE(QDir().mkdir(templ));
        }
        s().calls.clear();

        run(target);

        const auto opens = s().callsOf("Open");
        const auto adds = s().callsOf("add");
        if (c.file) {
            ASSERT_EQ(opens.size(), 1u);
            EXPECT_EQ(opens[0].args.at(0).value, Variant(templ));
            EXPECT_TRUE(adds.empty());
        } else {
            EXPECT_TRUE(opens.empty());
            EXPECT_EQ(adds.size(), 1u);
        }
        EXPECT_TRUE(modal.boxes.empty());
    }
}

// The dialog keeps its name between exports, and a cancelled one in between does not change it.
TEST_F(ExportTest, LaterExportsOfferTheLastChosenName)
{
    const QString second = targetDir.filePath(QStringLiteral("zweite"));
    run(target);
    run(std::nullopt);
    run(second);
    run(std::nullopt);

    ASSERT_EQ(modal.saveRequests.size(), 4u);
    EXPECT_EQ(modal.saveRequests[0].initialFileName, QString());
    EXPECT_EQ(modal.saveRequests[1].initialFileName, target);
    EXPECT_EQ(modal.saveRequests[2].initialFileName, target);
    // A name typed without extension gets ".xls".
    EXPECT_EQ(modal.saveRequests[3].initialFileName, second + ".xls");
    EXPECT_EQ(s().savedAs, QStringList({target, second + ".xls"}));
    // The two cancelled runs started no application.
    EXPECT_EQ(s().created, 2);
}

// The first cell that cannot be written ends the writing: its failure
// shows once (a box only where the operation gives one), however many rows
// there are, and the save and close follow as always.
TEST_F(ExportTest, FailuresAreReportedOnceAndTheSequenceRunsToItsEnd)
{
    // With 300 rows of four cells, a message per cell would give 1200 boxes where one is expected.
    for (int r = 1; r <= 300; ++r)
        grid.row(r, {QString::number(r), "Sensor Value", "0", "3"});
    grid.number = 300;
    const QStringList perCell{kMissingTabelle1};

    {
        SCOPED_TRACE("no spreadsheet application");
        // Each later step still runs without an application, so three boxes appear in order: the
        // start, the first cell's sheet, the save.
        s().failCreation = true;
        run(target);
        EXPECT_EQ(modal.texts(), QStringList{"Konnte Excel nicht starten"} + perCell + QStringList{kNotSaved});
        EXPECT_EQ(grid.numberReads, 1);
        // The blocks share one fixture, so each setting has to be undone before the next block
        // runs.
        s().failCreation = false;
        modal.clear();
    }
    {
        SCOPED_TRACE("template present but not openable");
        const QString templ = programFolder + QStringLiteral("vorlage.xls");
        // The file has to exist, otherwise the export would add a new workbook and never try to
        // open the template.
        QFile f(templ);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        s().unopenable = QStringList{templ};
        run(target);
        EXPECT_EQ(modal.texts(),
                  QStringList{QStringLiteral("Konnte ") + templ + QStringLiteral(" nicht öffnen")} + perCell
                      + QStringList{kNotSaved});
        EXPECT_TRUE(writes().empty());
        // With the template gone, the following blocks take the path of the new workbook again.
        ASSERT_TRUE(QFile::remove(templ));
        modal.clear();
    }
    {
        SCOPED_TRACE("new workbook without Tabelle1");
        s().calls.clear();
        s().savedAs.clear();
        s().quit = false;
        // Only the sheet is missing here, so the save succeeds and the single box is the one about
        // the sheet.
        s().newWorkbookSheets = QStringList{"Sheet1"};
        run(target);
        EXPECT_EQ(modal.texts(), perCell);
        EXPECT_TRUE(writes().empty());
        EXPECT_EQ(s().savedAs, QStringList{target});
        EXPECT_TRUE(s().quit);
        s().newWorkbookSheets = QStringList{"Tabelle1"};
        modal.clear();
    }
    {
        SCOPED_TRACE("save refused");
        s().quit = false;
        // The fake counts calls over its whole life under lower-case names, so the count so far
        // plus one means the next SaveAs.
        s().failures.push_back(Failure{"SaveAs", s().memberCounts.value("saveas") + 1});
        run(target);
        EXPECT_EQ(modal.texts(), QStringList{kNotSaved});
        EXPECT_TRUE(s().quit);
        modal.clear();
    }
    {
        SCOPED_TRACE("a cell write that fails without a word");
        s().calls.clear();
        s().savedAs.clear();
        s().quit = false;
        // Plus three hits the third value put of this run. The fake journals a failing call too,
        // which is why writes() still lists that cell.
        s().failures.push_back(Failure{"Value", s().memberCounts.value("value") + 3});
        run(target);
        EXPECT_TRUE(modal.texts().isEmpty()) << modal.texts().join(u'|').toStdString();
        // The third is the one that failed: no cell is tried after it.
        EXPECT_EQ(writes(),
                  (std::vector<std::tuple<int, int, QString>>{{4, 1, "1"}, {4, 2, "Sensor Value"}, {4, 3, "0"}}));
        EXPECT_EQ(s().callsOf("Cells").size(), 3u + 1u) << "no cell after the failed one, one for the save's A1";
        EXPECT_EQ(s().savedAs, QStringList{target});
        EXPECT_TRUE(s().quit);
    }
}

TEST(CommaToPoint, ReplacesEveryCommaAndNothingElse)
{
    // The text is treated as plain characters and not as a number: "1,2,3" becomes "1.2.3", and
    // letters outside ASCII stay as they are.
    const std::pair<QString, QString> cases[] = {
        {"3,5", "3.5"}, {"1,2,3", "1.2.3"}, {"", ""}, {"Sensor Value", "Sensor Value"},
        {",", "."},     {"-0,25", "-0.25"}, {"1.5", "1.5"}, {"Über,ö", "Über.ö"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(CommaToPoint(in), out) << in.toStdString();
}

}  // namespace
