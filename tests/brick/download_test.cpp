// The datalog download: rows, the row count, the cursor, failures, and what
// may run between two rows.

#include "support/form_fixture.h"

#include "ole/error.h"

#include <QCursor>

using testsupport::FormTest;
using testsupport::LogEntry;

namespace {

// Drives a log download by clicking GetDataBtn on a connected form, while a fake control answers
// the reads and records the calls. A test loads the fake's log, may hook beforeReply to act just
// before an answer, and then compares calls, grid cells, count field, cursor and message boxes.
// Entry 0 of the log holds the number of records plus one; the records follow from entry 1. Work
// queued from the hook runs when the download processes messages between two rows, which is how a
// second download, an upload or a close gets inside it. The override cursor belongs to the whole
// application, so a leftover hourglass has to be cleared.
LogEntry sample(int type, int number, int value)
{
    // The casts make the fields 16 bits wide, and the width reaches the form: DatalogReply is
    // compared with a 16-bit Variant below.
    return LogEntry{std::int16_t(type), std::int16_t(number), std::int16_t(value)};
}

QStringList row(TForm1& f, int r)
{
    QStringList out;
    for (int c = 0; c < 4; ++c)
        out << f.StringGrid1->Cells(c, r);
    return out;
}

// Without an override cursor there is no shape to ask for, so BitmapCursor stands for "none"; it
// differs from both the arrow and the hourglass the tests look for.
Qt::CursorShape cursor()
{
    return QGuiApplication::overrideCursor() ? QGuiApplication::overrideCursor()->shape() : Qt::BitmapCursor;
}

TEST_F(FormTest, DownloadFillsTheGrid)
{
    TForm1& f = connected(5);
    // The grid shows a source number one higher than the log has it: 0 becomes 1, -1 becomes 0, 2
    // becomes 3. Codes 5 and -4 are in the log because they have no name.
    fake->setLog({sample(9, 0, 57), sample(2, 1, 100), sample(9, -1, -3), sample(5, 2, 0), sample(-4, 0, 1)});
    f.GetDataBtn->click();
    // Five records take six calls: entry 0 for the count, then one call per row.
    QStringList expected = {QStringLiteral("ReadLogEntries(0, 1)")};
    for (int k = 1; k <= 5; ++k)
        expected << QStringLiteral("ReadLogEntries(%1, 1)").arg(k);
    EXPECT_EQ(fake->callTexts(), expected);
    EXPECT_EQ(f.MemSizeEdit->text(), QStringLiteral("5"));
    EXPECT_EQ(f.StringGrid1->RowCount(), 6);
    EXPECT_EQ(row(f, 1), QStringList({"1", "Sensor Value", "1", "57"}));
    EXPECT_EQ(row(f, 2), QStringList({"2", "Constant", "2", "100"}));
    EXPECT_EQ(row(f, 3), QStringList({"3", "Sensor Value", "0", "-3"}));
    EXPECT_EQ(row(f, 4), QStringList({"4", "5", "3", "0"})) << "a code without a name shows the code";
    EXPECT_EQ(row(f, 5), QStringList({"5", "-4", "1", "1"}));
    EXPECT_EQ(row(f, 0), QStringList({"Datennummer", "Quellenart", "Quellennr.", "Wert"}));
    EXPECT_EQ(cursor(), Qt::ArrowCursor);
    // The reply to the last read stays in DatalogReply: entry 5, whose third field is the value 1.
    EXPECT_EQ(DatalogReply.at(2, 0), ole::Variant(std::int16_t(1)));
    EXPECT_TRUE(modal.boxes.empty());
}

TEST_F(FormTest, DownloadOfEmptyOrNegativeLog)
{
    // The count shown is entry 0's value less one, without clamping: 1 gives 0, 0 gives -1 and -1
    // gives -2. None of these may start the row loop.
    const struct {
        int m;
        const char* memSize;
    } cases[] = {{1, "0"}, {0, "-1"}, {-1, "-2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m);
        TForm1& f = connected(3);
        // The log is set directly, without setLog, so that entry 0 can hold a value that fits no
        // real number of records.
        fake->log = {LogEntry{std::int16_t(0), std::int16_t(0), std::int32_t(c.m)}};
        bool busyDuringRead = false;
        fake->beforeReply = [&](const testsupport::SpiritCall&) { busyDuringRead = cursor() == Qt::WaitCursor; };
        f.GetDataBtn->click();
        EXPECT_EQ(fake->callTexts(), QStringList({QStringLiteral("ReadLogEntries(0, 1)")}));
        EXPECT_FALSE(busyDuringRead) << "the hourglass comes after the first read";
        EXPECT_EQ(f.MemSizeEdit->text(), QString::fromLatin1(c.memSize));
        // Just the heading row is left, and it is no longer fixed.
        EXPECT_EQ(f.StringGrid1->RowCount(), 1);
        EXPECT_EQ(f.StringGrid1->FixedRows(), 0);
        EXPECT_EQ(cursor(), Qt::ArrowCursor);

        // The heading row stays an ordinary row after a later, longer download.
        fake->beforeReply = nullptr;
        fake->setLog({sample(9, 0, 1), sample(9, 0, 2)});
        f.GetDataBtn->click();
        EXPECT_EQ(f.StringGrid1->RowCount(), 3);
        EXPECT_EQ(f.StringGrid1->FixedRows(), 0);
    }
}

TEST_F(FormTest, ShorterDownloadKeepsTheOlderRowsStored)
{
    TForm1& f = connected(8);
    std::vector<LogEntry> eight;
    // The first download gives rows 1 to 8 the values 100 to 107, so that leftovers can be told
    // from the second download's 1 to 3.
    for (int i = 0; i < 8; ++i)
        eight.push_back(sample(9, 0, 100 + i));
    fake->setLog(eight);
    f.GetDataBtn->click();
    fake->setLog({sample(2, 0, 1), sample(2, 0, 2), sample(2, 0, 3)});
    f.GetDataBtn->click();
    EXPECT_EQ(f.StringGrid1->RowCount(), 4);
    EXPECT_EQ(f.MemSizeEdit->Number(), 3);
    EXPECT_EQ(row(f, 3), QStringList({"3", "Constant", "1", "3"}));
    // Rows beyond the row count can still be read through Cells. Row r came from i = r - 1, so its
    // value is 99 + r: row 4 still holds 103.
    for (int r = 4; r <= 8; ++r)
        EXPECT_EQ(row(f, r), QStringList({QString::number(r), "Sensor Value", "1", QString::number(99 + r)}));
}

TEST_F(FormTest, ErrorInTheLoopStopsWhereItHappens)
{
    // The two faults hit the same entry at different moments. A failing call leaves row 3 blank,
    // while an empty value is noticed after the first three cells are written. The report adds the
    // full stop that the thrown text lacks.
    const struct {
        const char* what;
        int failingEntry;
        bool failCall;  // else the reply's value is empty
        QStringList row3;
        QString report;
    } cases[] = {
        {"control error", 3, true, {"", "", "", ""}, QStringLiteral("Verbindung unterbrochen.")},
        {"bad element", 3, false, {"3", "Sensor Value", "1", ""}, QStringLiteral("Ungültige Variantenoperation.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TForm1& f = connected(5);
        fake->setLog({sample(9, 0, 1), sample(9, 0, 2), sample(9, 0, 3), sample(9, 0, 4), sample(9, 0, 5)});
        if (!c.failCall)
            fake->log[3].value = ole::Variant();
        fake->beforeReply = [&](const testsupport::SpiritCall& call) {
            if (c.failCall && call.args.size() == 2 && call.args[0].intValue() == c.failingEntry)
                throw ole::OleError(ole::hr::Fail, QStringLiteral("Verbindung unterbrochen"));
        };
        f.GetDataBtn->click();
        EXPECT_EQ(fake->callTexts().last(), QStringLiteral("ReadLogEntries(3, 1)"));
        EXPECT_EQ(modal.texts(), QStringList({c.report}));
        EXPECT_EQ(row(f, 2), QStringList({"2", "Sensor Value", "1", "2"}));
        EXPECT_EQ(row(f, 3), c.row3);
        // The count comes from entry 0 before the loop, so it stays 5 although two rows are
        // complete.
        EXPECT_EQ(f.MemSizeEdit->Number(), 5);
        EXPECT_EQ(cursor(), Qt::WaitCursor) << "the hourglass stays after an error in the loop";

        // A later download that ends normally brings the arrow back.
        fake->beforeReply = nullptr;
        fake->setLog({sample(9, 0, 1)});
        modal.clear();
        f.GetDataBtn->click();
        EXPECT_EQ(cursor(), Qt::ArrowCursor);
        // Override cursors form a stack, and restoring takes off just the top one. Emptying it
        // keeps the hourglass of the failed download out of the next case.
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
    }
}

TEST_F(FormTest, ErrorBeforeTheLoopChangesNothing)
{
    TForm1& f = connected(5);
    // The old count is set by hand, so that an overwritten field would show.
    f.MemSizeEdit->setText(QStringLiteral("5"));
    fake->readLog = [](int, int) { return ole::Variant("kein Array"); };
    f.GetDataBtn->click();
    EXPECT_EQ(modal.texts(), QStringList({QStringLiteral("Variante ist kein Array.")}));
    // The reply is stored before it is tested for being an array, so the unusable string remains
    // there after the error.
    EXPECT_EQ(DatalogReply, ole::Variant("kein Array"));
    EXPECT_EQ(f.MemSizeEdit->text(), QStringLiteral("5"));
    EXPECT_EQ(f.StringGrid1->RowCount(), 6);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(FormTest, DownloadInsideARunningDownload)
{
    TForm1& f = connected(4);
    fake->setLog({sample(9, 0, 1), sample(9, 0, 2), sample(9, 0, 3), sample(9, 0, 4)});
    bool nested = false;
    Qt::CursorShape cursorAfterInner = Qt::BitmapCursor;
    // After the outer download's second row, a click arrives: the inner
    // download runs whole inside the outer one's message processing.
    fake->beforeReply = [&](const testsupport::SpiritCall& call) {
        // The flag is needed because the inner download asks for entry 3 as well and would
        // otherwise queue one more click.
        if (!nested && call.args.size() == 2 && call.args[0].intValue() == 3) {
            nested = true;
            // Rows already shown change under the outer download.
            fake->log[1].value = std::int16_t(11);
            fake->log[4].value = std::int16_t(44);
            // A queued call waits until the outer download processes messages; a direct click
            // would start the inner one inside the fake's reply.
            QMetaObject::invokeMethod(f.GetDataBtn, [&] {
                f.GetDataBtn->click();
                cursorAfterInner = cursor();
            }, Qt::QueuedConnection);
        }
    };
    f.GetDataBtn->click();
    ASSERT_TRUE(nested);
    // The inner download puts the arrow back although the outer one still has a row to read.
    EXPECT_EQ(cursorAfterInner, Qt::ArrowCursor);
    QStringList reads;
    for (const auto& c : fake->calls)
        reads << QString::number(c.args.at(0).intValue());
    // Outer 0..3, inner 0..4, then the outer one's last entry.
    EXPECT_EQ(reads, QStringList({"0", "1", "2", "3", "0", "1", "2", "3", "4", "4"}));
    // The outer download had stored 1 in this cell. The 11 was written by the inner one, and the
    // outer loop doesn't come back to row 1.
    EXPECT_EQ(f.StringGrid1->Cells(3, 1), QStringLiteral("11"));
    EXPECT_EQ(f.StringGrid1->Cells(3, 4), QStringLiteral("44"));
    EXPECT_EQ(cursor(), Qt::ArrowCursor);
    EXPECT_TRUE(modal.boxes.empty());
}

TEST_F(FormTest, PassCountIsFixedBeforeTheFirstPass)
{
    TForm1& f = connected(3);
    fake->setLog({sample(9, 0, 1), sample(9, 0, 2), sample(9, 0, 3)});
    fake->beforeReply = [&](const testsupport::SpiritCall& call) {
        // While entry 1 is being read, the loop already has its limit of 3 from entry 0. Changing
        // the field and the grid now must not shorten it.
        if (call.args.size() == 2 && call.args[0].intValue() == 1) {
            f.MemSizeEdit->setNumber(0);
            f.StringGrid1->setRowCount(2);
        }
    };
    f.GetDataBtn->click();
    EXPECT_EQ(fake->callTexts().last(), QStringLiteral("ReadLogEntries(3, 1)"));
    EXPECT_EQ(f.StringGrid1->Cells(3, 3), QStringLiteral("3"));
}

TEST_F(FormTest, CloseDuringADownload)
{
    TForm1& f = connected(4);
    fake->setLog({sample(9, 0, 1), sample(9, 0, 2), sample(9, 0, 3), sample(9, 0, 4)});
    // From CloseLink on, the fake lets calls fail, so the download's next read ends it with an
    // error.
    fake->failAfterClose = true;
    QSignalSpy closed(&f, &TForm1::closed);
    // Starting at -1 tells a queued close that did not run from one that ran and found no closed
    // signal, which gives 0.
    int closedDuringDownload = -1;
    fake->beforeReply = [&](const testsupport::SpiritCall& call) {
        // The name is tested first because CloseLink also passes through this hook and has no
        // argument to look at.
        if (call.name() == QStringLiteral("ReadLogEntries") && call.args[0].intValue() == 2)
            QMetaObject::invokeMethod(&f, [&] {
                f.close();
                closedDuringDownload = int(closed.count());
            }, Qt::QueuedConnection);
    };
    f.GetDataBtn->click();
    EXPECT_EQ(closedDuringDownload, 0) << "the window's end waits for the running download";
    EXPECT_EQ(closed.count(), 1);
    QStringList names;
    for (const auto& c : fake->calls)
        names << c.text();
    // The close runs after row 2 is stored. The loop still asks for entry 3, and that failure, not
    // the close itself, stops it.
    EXPECT_EQ(names, QStringList({"ReadLogEntries(0, 1)", "ReadLogEntries(1, 1)", "ReadLogEntries(2, 1)", "CloseLink()",
                                  "ReadLogEntries(3, 1)"}));
    EXPECT_EQ(modal.texts(), QStringList({QStringLiteral("Die Verbindung zum Brick ist geschlossen.")}));
    EXPECT_EQ(row(f, 2), QStringList({"2", "Sensor Value", "1", "2"}));
}

TEST_F(FormTest, UploadBetweenTwoRows)
{
    TForm1& f = connected(3);
    fake->setLog({sample(9, 0, 1), sample(9, 0, 2), sample(9, 0, 3)});
    bool once = false;
    fake->beforeReply = [&](const testsupport::SpiritCall& call) {
        // The hook fires at entry 1, so the upload runs after the first row and before entry 2 is
        // requested.
        if (!once && call.name() == QStringLiteral("ReadLogEntries") && call.args[0].intValue() == 1) {
            once = true;
            QMetaObject::invokeMethod(f.PgrBtn, [&] { f.PgrBtn->click(); }, Qt::QueuedConnection);
        }
    };
    // The log is not downloaded yet: the upload asks, and is told to go on.
    modal.questionAnswers = {true};
    f.GetDataBtn->click();
    const QStringList calls = fake->callTexts();
    ASSERT_GE(calls.size(), 4);
    // The second read of entry 0 belongs to the upload, which looks up the count before it asks
    // its question.
    EXPECT_EQ(calls.mid(0, 4),
              QStringList({"ReadLogEntries(0, 1)", "ReadLogEntries(1, 1)", "ReadLogEntries(0, 1)", "SetLogSize(3)"}));
    ASSERT_EQ(modal.questions.size(), 1u);
    EXPECT_TRUE(modal.questions[0].text.startsWith(QStringLiteral("Im Brick liegen noch 3 Messwerte")));
    // The outer download carries on after the whole upload and still reads its last entry.
    EXPECT_EQ(calls.last(), QStringLiteral("ReadLogEntries(3, 1)"));
    EXPECT_EQ(row(f, 3), QStringList({"3", "Sensor Value", "1", "3"}));
}

// A long download ends with its newest row in sight (the grid followed it,
// tests/toolkit/gridfollow_test.cpp), its rows as they always were.
TEST_F(FormTest, DownloadEndsWithTheNewestRowInSight)
{
    // No log is set here: the one from connected(60) serves, with values 0 to 59.
    TForm1& f = connected(60);
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    f.GetDataBtn->click();
    // The rectangle is in viewport coordinates, so the newest row is fully in sight when its top
    // is not negative and its bottom lies above the viewport's height.
    const QRect last = f.StringGrid1->visualRect(f.StringGrid1->model()->index(59, 0));
    EXPECT_TRUE(last.top() >= 0 && last.bottom() < f.StringGrid1->viewport()->height()) << last.y();
    EXPECT_EQ(f.StringGrid1->RowCount(), 61);
    EXPECT_EQ(row(f, 1), QStringList({"1", "Sensor Value", "1", "0"}));
    EXPECT_EQ(row(f, 60), QStringList({"60", "Sensor Value", "1", "59"}));
    EXPECT_EQ(f.MemSizeEdit->text(), QStringLiteral("60"));
}

// A code without a name comes out as its decimal number. The table covers gaps such as 5 and 7,
// the first code past the end, a negative one and the largest int.
TEST(SourceTypeNameTest, Table)
{
    const struct {
        int code;
        const char* name;
    } cases[] = {
        {0, "Variable"},      {1, "Timer"},        {2, "Constant"},        {3, "Motor-Status"},
        {4, "Random"},        {5, "5"},            {7, "7"},               {8, "Prg.-Status"},
        {9, "Sensor Value"},  {10, "Sensor Type"}, {11, "Sensor Mode"},    {12, "Sensor Raw"},
        {13, "Sensor Boolean"}, {14, "Watch"},     {15, "IR Message"},     {16, "16"},
        {-1, "-1"},           {2147483647, "2147483647"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SourceTypeName(c.code), QString::fromLatin1(c.name)) << c.code;
}

}  // namespace
