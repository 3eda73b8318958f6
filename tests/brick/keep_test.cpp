// Every download kept: the records go to a file of their own in the
// documents folder as they come, whole download or broken off, without a
// word in the window, and a failed write leaves the download as it was.

#include "support/form_fixture.h"
#include "support/qstring_print.h"
#include "support/test_home.h"

#include "measure/keptfile.h"
#include "ole/error.h"

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

using testsupport::FormTest;
using testsupport::LogEntry;
using testsupport::TestHome;

namespace {

// Checks the CSV copy that a download writes while its rows arrive, by running downloads against a
// fake control and reading the files back from a temporary home. The expected text is built from
// the grid, so file and window are held to the same content. Hooks on the fake's replies and on
// the message boxes look at the disk in the middle of a download. The last test calls the measure
// functions without a window, to pin down file names and reading back.
LogEntry sample(int type, int number, int value)
{
    return LogEntry{std::int16_t(type), std::int16_t(number), std::int16_t(value)};
}

// The values count up from first, so samples(25, 100) ends at 124 and a lost or doubled row shows.
std::vector<LogEntry> samples(int count, int first)
{
    std::vector<LogEntry> log;
    for (int i = 0; i < count; ++i)
        log.push_back(sample(9, 0, first + i));
    return log;
}

QByteArray bytes(const QString& path)
{
    QFile f(path);
    // A file that can't be opened gives empty bytes, so a missing copy fails the comparison
    // instead of stopping the test.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The kept files, oldest name first.
QStringList keptFiles(const QString& folder)
{
    QStringList out;
    // A folder that doesn't exist gives an empty list, so callers can use this before anything was
    // kept.
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name))
        out << QDir(folder).filePath(name);
    return out;
}

// What a kept file must hold: the headings, then rows 1..n as the grid shows them.
QByteArray gridText(TForm1& f, int n)
{
    QByteArray out = "Datennummer;Quellenart;Quellennr.;Wert\n";
    // The caller chooses n, because after a broken-off download the grid can hold a partly filled
    // row that the file must not have.
    for (int r = 1; r <= n; ++r) {
        QStringList cells;
        for (int c = 0; c < 4; ++c)
            cells << f.StringGrid1->Cells(c, r);
        out += cells.join(QLatin1Char(';')).toUtf8() + '\n';
    }
    return out;
}

// Gives the form a documents folder inside the test's own home, so that downloads write there.
class KeepTest : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        home.nameDocuments("$HOME/Dokumente");
        home.makeFolder(QStringLiteral("Dokumente"));
    }
    // SetUp makes just the parent; this subfolder is created by the first download that has a
    // record to keep.
    QString folder() const { return home.path(QStringLiteral("Dokumente/Quorvel-Messungen")); }

    TestHome home;

public:
    using FormTest::fake;  // for the table of faults
};

TEST_F(KeepTest, EachDownloadGetsAFileOfItsOwn)
{
    TForm1& f = connected(25);
    const QString panel1 = f.StatusBar1->panelText(1);
    fake->setLog(samples(25, 100));
    // A second of slack on both sides keeps the check of the time steady when the clock ticks over
    // during the download.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    f.GetDataBtn->click();
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    QStringList files = keptFiles(folder());
    ASSERT_EQ(files.size(), 1);
    const QString firstFile = files[0];
    const QByteArray first = bytes(firstFile);
    EXPECT_EQ(first, gridText(f, 25));
    EXPECT_EQ(first.count('\n'), 26);
    const QRegularExpression name(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d-\d\d-\d\d( \(\d+\))?\.csv$)"));
    EXPECT_TRUE(name.match(QFileInfo(files[0]).fileName()).hasMatch()) << files[0].toStdString();
    const protocol::Result<measure::Measurement> read = measure::readKept(files[0]);
    ASSERT_TRUE(read);
    // The time is read back from the file name, which has whole seconds: a download at
    // 10:15:03.700 reads as 10:15:03. The lower bound is therefore cut to a whole second too.
    EXPECT_TRUE(read->taken >= before.addMSecs(-before.time().msec()) && read->taken <= after) << read->taken.toString().toStdString();
    ASSERT_EQ(read->records.size(), 25u);
    // Source number 0 in the log is kept as 1, the same shift the grid shows.
    EXPECT_EQ(read->records[0], (measure::Record{9, 1, 100}));
    EXPECT_EQ(read->records[24], (measure::Record{9, 1, 124}));

    // Another download, likely in the same second: a second file; the
    // first stays as it was.
    fake->setLog(samples(25, 500));
    f.GetDataBtn->click();
    files = keptFiles(folder());
    ASSERT_EQ(files.size(), 2);
    QStringList others = files;
    // The new file is found by taking away the known one, not by position: within one second "(2)"
    // sorts before the plain name, since a space comes before a dot.
    others.removeAll(firstFile);
    ASSERT_EQ(others.size(), 1);
    EXPECT_EQ(bytes(firstFile), first) << "the older file is unchanged";
    EXPECT_EQ(bytes(others[0]), gridText(f, 25));
    EXPECT_EQ(f.StringGrid1->Cells(3, 25), QStringLiteral("524"));

    EXPECT_TRUE(modal.boxes.empty()) << "nothing asked or shown";
    EXPECT_EQ(f.StatusBar1->panelText(1), panel1);
}

// The hook runs the fault before each reply. The link error and the missing value both hit entry
// 11 and leave ten rows; the close is queued at entry 8, runs once that row is stored, and makes
// entry 9 fail.
TEST_F(KeepTest, ABrokenOffDownloadKeepsTheRowsThatCame)
{
    const struct {
        const char* what;
        int kept;
        std::function<void(KeepTest&, TForm1&, const testsupport::SpiritCall&)> fault;
    } cases[] = {
        {"the link breaks at entry 11", 10,
         [](KeepTest&, TForm1&, const testsupport::SpiritCall& call) {
             if (call.args.size() == 2 && call.args[0].intValue() == 11)
                 throw ole::OleError(ole::hr::Fail, QStringLiteral("Verbindung unterbrochen"));
         }},
        {"entry 11 has no value", 10,
         [](KeepTest& t, TForm1&, const testsupport::SpiritCall&) { t.fake->log[11].value = ole::Variant(); }},
        {"the window closes after row 8", 8,
         [](KeepTest& t, TForm1& f, const testsupport::SpiritCall& call) {
             if (call.args.size() == 2 && call.args[0].intValue() == 8) {
                 t.fake->failAfterClose = true;
                 QMetaObject::invokeMethod(&f, [&f] { f.close(); }, Qt::QueuedConnection);
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Files of the previous case would break the check for exactly one file.
        QDir(folder()).removeRecursively();
        TForm1& f = connected(25);
        fake->setLog(samples(25, 1));
        fake->beforeReply = [&](const testsupport::SpiritCall& call) { c.fault(*this, f, call); };
        // The file is there before the report's box, in which another
        // download could already run.
        QStringList keptWhenReported;
        // The folder is listed while the box is open, which proves that the file was written
        // before the report and not after it.
        modal.onMessage = [&](const ui::MessageBox&) { keptWhenReported = keptFiles(folder()); };
        f.GetDataBtn->click();
        // Both hooks hold references to locals of this pass, so they are taken off before the pass
        // ends.
        modal.onMessage = nullptr;
        fake->beforeReply = nullptr;

        EXPECT_EQ(modal.boxes.size(), 1u) << "the error report, as ever";
        ASSERT_EQ(keptWhenReported.size(), 1);
        // With the empty value, the grid already has three cells of row 11, yet the file stops
        // after row 10.
        EXPECT_EQ(bytes(keptWhenReported[0]), gridText(f, c.kept));
        const protocol::Result<measure::Measurement> read = measure::readKept(keptWhenReported[0]);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->records.size(), std::size_t(c.kept));
        // An error in the loop leaves the hourglass on the application's cursor stack, which the
        // next case would inherit.
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
    }
}

// What a tool killed in the middle of a download leaves is what the disk
// holds at that moment: at every entry asked for, the file has the rows
// before it, in complete lines.
TEST_F(KeepTest, TheFileGrowsAsTheRowsCome)
{
    TForm1& f = connected(40);
    fake->setLog(samples(40, 300));
    std::vector<int> rowsOnDisk;
    bool cut = false;
    fake->beforeReply = [&](const testsupport::SpiritCall& call) {
        // At entries 0 and 1 no row has arrived yet, so there is nothing to look for on disk.
        if (call.name() != QStringLiteral("ReadLogEntries") || call.args[0].intValue() < 2)
            return;
        const QStringList files = keptFiles(folder());
        const QByteArray text = files.size() == 1 ? bytes(files[0]) : QByteArray();
        // A missing file gives empty text, which doesn't end in a newline either and so counts as
        // cut.
        cut = cut || !text.endsWith('\n');
        const protocol::Result<measure::Measurement> read = measure::parseKept(text);
        // Text that can't be parsed is recorded as -1, which no expected count matches.
        rowsOnDisk.push_back(read ? int(read->records.size()) : -1);
    };
    f.GetDataBtn->click();
    fake->beforeReply = nullptr;
    // Entries 2 to 40 make 39 requests. The first finds one row on disk and the last finds 39, so
    // a row must reach the disk before the next entry is asked for.
    ASSERT_EQ(rowsOnDisk.size(), 39u);
    for (std::size_t i = 0; i < rowsOnDisk.size(); ++i)
        EXPECT_EQ(rowsOnDisk[i], int(i) + 1) << "when entry " << i + 2 << " was asked for";
    EXPECT_FALSE(cut);
    EXPECT_EQ(bytes(keptFiles(folder())[0]), gridText(f, 40));
}

TEST_F(KeepTest, ADownloadWithoutRecordsLeavesNoFile)
{
    TForm1& f = connected(3);
    // Entry 0 holds the number of records plus one, so 1 means an empty log.
    fake->log = {LogEntry{std::int16_t(0), std::int16_t(0), std::int32_t(1)}};
    f.GetDataBtn->click();
    EXPECT_EQ(f.MemSizeEdit->Number(), 0);
    // Even the folder must be absent: it is not made before there is a record.
    EXPECT_FALSE(QFileInfo::exists(folder()));
}

// Without a documents folder the files go to the home folder.
TEST_F(KeepTest, WithoutADocumentsFolderTheFilesGoHome)
{
    // The documents folder is still named in the settings but is gone from the disk.
    QDir(home.path(QStringLiteral("Dokumente"))).removeRecursively();
    TForm1& f = connected(2);
    fake->setLog(samples(2, 7));
    f.GetDataBtn->click();
    EXPECT_EQ(keptFiles(home.path(QStringLiteral("Quorvel-Messungen"))).size(), 1);
}

TEST_F(KeepTest, AFailedWriteIsToldOnStderrOnceAndTheDownloadGoesOn)
{
    // A file where the folder belongs: nothing can be written there.
    QFile blocker(folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.write("kein Ordner");
    blocker.close();

    TForm1& f = connected(5);
    fake->setLog(samples(5, 40));
    // Capturing must be ended by GetCapturedStderr before another capture can start.
    testing::internal::CaptureStderr();
    f.GetDataBtn->click();
    const QString err = QString::fromStdString(testing::internal::GetCapturedStderr());

    // Five rows could each fail to be written, but the message appears once per download.
    EXPECT_EQ(err.count(QStringLiteral("Messung nicht gesichert")), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(folder())) << err.toStdString();
    EXPECT_TRUE(modal.boxes.empty());
    EXPECT_EQ(f.MemSizeEdit->Number(), 5);
    EXPECT_EQ(f.StringGrid1->Cells(3, 5), QStringLiteral("44"));
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::ArrowCursor);
    EXPECT_EQ(bytes(folder()), QByteArray("kein Ordner"));
}

// Downloads of the same second: each name taken once, an older file never
// opened for writing; and what is kept reads back as it was.
TEST(KeptMeasurement, NamesOfTheSameSecondAndReadingBack)
{
    TestHome home;
    const QDateTime taken(QDate(2026, 12, 18), QTime(10, 15, 3));
    const QString folder = home.path(QStringLiteral("Quorvel-Messungen"));
    home.makeFolder(QStringLiteral("Quorvel-Messungen"));
    // This file takes the plain name for that second, so the numbering has to start at (2).
    QFile older(folder + QStringLiteral("/2026-12-18 10-15-03.csv"));
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.write("Notizen der letzten Stunde\n");
    older.close();

    // The records cover codes with and without a name, source number 0, and both ends of the
    // 16-bit range.
    const std::vector<measure::Record> records = {{9, 1, 57}, {2, 2, -3}, {5, 0, 32767}, {-4, 3, -32768}, {15, 1, 0}};
    QStringList written;
    for (int i = 0; i < 3; ++i) {
        // The same time is passed in on each pass, so each file has to step past all the names
        // already taken.
        const protocol::Result<QString> kept = measure::keep(measure::Measurement{taken, records});
        ASSERT_TRUE(kept) << kept.error();
        written << QFileInfo(*kept).fileName();
    }
    EXPECT_EQ(written, QStringList({"2026-12-18 10-15-03 (2).csv", "2026-12-18 10-15-03 (3).csv",
                                    "2026-12-18 10-15-03 (4).csv"}));
    EXPECT_EQ(bytes(older.fileName()), QByteArray("Notizen der letzten Stunde\n"));

    const QByteArray text = bytes(folder + QStringLiteral("/2026-12-18 10-15-03 (2).csv"));
    EXPECT_EQ(text, QByteArray("Datennummer;Quellenart;Quellennr.;Wert\n"
                               "1;Sensor Value;1;57\n"
                               "2;Constant;2;-3\n"
                               "3;5;0;32767\n"
                               "4;-4;3;-32768\n"
                               "5;IR Message;1;0\n"));
    const protocol::Result<measure::Measurement> read = measure::readKept(folder + QStringLiteral("/2026-12-18 10-15-03 (2).csv"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->taken, taken);
    // Names are turned back into codes and bare numbers are read as they stand: "Sensor Value"
    // gives 9 and "-4" gives -4.
    EXPECT_EQ(read->records, records);
    // The name fits the pattern of a kept file, so it is the content, without the heading line,
    // that makes the read fail.
    EXPECT_FALSE(measure::readKept(older.fileName())) << "not one of ours";
}

}  // namespace
