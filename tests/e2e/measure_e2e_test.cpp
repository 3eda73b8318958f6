// A whole measurement with real parts only: the window with the real brick
// control against quorvel-brick, upload, the brick's own run, download, and
// the export through the real office into an .xls that is read back.

#include "toolkit/application.h"
#include "app/main.h"
#include "calc/register.h"
#include "export/Excel.h"
#include "support/brick_process.h"
#include "support/processes.h"
#include "spirit/register.h"
#include "support/recording_modal.h"
#include "support/test_home.h"

#include "measure/keptfile.h"
#include "measure/settings.h"
#include "measure/units.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

class MeasureE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        spirit::registerControl();
        trace = runtime.file(QStringLiteral("trace.txt"));
        brick = std::make_unique<BrickProcess>(trace);
        // Constant light on input 1; the brick runs what it was sent at once,
        // a hundred times faster than real time.
        ASSERT_TRUE(brick->start({QStringLiteral("--autorun"), QStringLiteral("--speed"), QStringLiteral("100"),
                                  QStringLiteral("--sensor"), QStringLiteral("1=const:57")}))
            << qPrintable(brick->errors());
    }
    void TearDown() override
    {
        form.reset();
        DatalogReply = ole::Variant();
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
        // An office of an export ends in the background; its folder lies in
        // the runtime folder, which goes with the test.
        EXPECT_TRUE(testsupport::waitForOfficesToEnd(runtime.path())) << "office processes or folders left behind";
    }

    // Upload with the window's defaults and the given sample count, wait for
    // the transfer's end and for the brick to fill its log, then download.
    void measure(int samples)
    {
        form = std::make_unique<TForm1>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get(), 5000));
        ASSERT_EQ(form->StatusBar1->panelText(0), QStringLiteral("Verbindung OK"));

        form->MemSizeEdit->setNumber(samples);
        QTest::mouseClick(form->PgrBtn, Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return !form->StatusBar1->panelText(1).isEmpty(); }, 5000));
        ASSERT_EQ(form->StatusBar1->panelText(1), QStringLiteral("Übertragung erfolgreich"));

        // 20 samples of 1 s at speed 100 take 0.2 s; download until all are there.
        ASSERT_TRUE(spinUntil(
            [&] {
                form->GetDataBtnClick();
                return form->MemSizeEdit->Number() == samples;
            },
            10000));
    }

    RuntimeDir runtime;
    RecordingModal modal;
    QString trace;
    std::unique_ptr<BrickProcess> brick;
    std::unique_ptr<TForm1> form;
};

TEST_F(MeasureE2E, UploadRunDownloadShowsTheLoggedSamples)
{
    measure(20);
    EXPECT_TRUE(modal.boxes.empty()) << qPrintable(modal.texts().join(QLatin1Char('|')));

    const QStringList lines = brick->traceLines();
    const QStringList upload{
        QStringLiteral("SetLogSize 20"),        QStringLiteral("SelectProgramSlot 0"),
        QStringLiteral("BeginTaskDefinition 0"), QStringLiteral("SetInputType 0 3"),
        QStringLiteral("SetInputMode 0 4 0"),    QStringLiteral("BeginRepeat 2 20"),
        QStringLiteral("LogSample 9 0"),         QStringLiteral("WaitFor 2 100"),
        QStringLiteral("Beep 440 10"),           QStringLiteral("EndRepeat"),
        QStringLiteral("EndTaskDefinition"),
    };
    const qsizetype start = lines.indexOf(upload.first());
    ASSERT_GE(start, 0) << qPrintable(lines.join(QLatin1Char('\n')));
    EXPECT_EQ(lines.mid(start, upload.size()), upload);
    // The transfer's end, then the good-transfer signal the window sends back.
    const qsizetype done = lines.indexOf(QRegularExpression(QStringLiteral("^OnDownloadDone 0 \\d+$")), start);
    ASSERT_GT(done, start);
    EXPECT_EQ(lines.indexOf(QStringLiteral("SignalOnBrick 2"), done), done + 1);
    // The last download read entry 0 and then entries 1 to 20, one at a time.
    const qsizetype lastDownload = lines.lastIndexOf(QStringLiteral("ReadLogEntries 0 1"));
    for (int k = 1; k <= 20; ++k)
        EXPECT_EQ(lines.value(lastDownload + k), QStringLiteral("ReadLogEntries %1 1").arg(k));

    TStringGrid& grid = *form->StringGrid1;
    EXPECT_EQ(grid.RowCount(), 21);
    const QString value = grid.Cells(3, 1);
    bool numeric = false;
    const int percent = value.toInt(&numeric);
    EXPECT_TRUE(numeric && percent >= 0 && percent <= 100) << qPrintable(value);
    for (int k = 1; k <= 20; ++k) {
        EXPECT_EQ(grid.Cells(0, k), QString::number(k));
        EXPECT_EQ(grid.Cells(1, k), QStringLiteral("Sensor Value"));
        EXPECT_EQ(grid.Cells(2, k), QStringLiteral("1"));
        EXPECT_EQ(grid.Cells(3, k), value) << "a constant source logs one value";
    }
}

TEST_F(MeasureE2E, ExportWritesTheDownloadIntoAWorkbook)
{
    if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty())
        GTEST_SKIP() << "needs LibreOffice";
    calc::registerExcelApplication();
    measure(20);

    QTemporaryDir out;
    const QString target = out.filePath(QStringLiteral("Messung vom Dach"));  // no extension: ".xls" is added
    modal.saveAnswers.push_back(target);
    QTest::mouseClick(form->ExportBtn, Qt::LeftButton);
    EXPECT_TRUE(modal.boxes.empty()) << qPrintable(modal.texts().join(QLatin1Char('|')));
    ASSERT_TRUE(QFile::exists(target + QStringLiteral(".xls")));

    // Read it back through the component itself, in a fresh office.
    TExcel reader;
    reader.oeffnen(target + QStringLiteral(".xls"));
    auto cell = [&](int row, int column) {
        QString text = QStringLiteral("<unread>");
        reader.hole(QStringLiteral("Tabelle1"), row, column, text);
        return text;
    };
    const bool withTemplate = QFile::exists(Application.ExeFolder() + QStringLiteral("vorlage.xls"));
    if (withTemplate) {
        EXPECT_EQ(cell(3, 1), QStringLiteral("Datennummer")) << "the template's rows stay";
    }
    for (int k = 1; k <= 20; ++k) {
        EXPECT_EQ(cell(k + 3, 1), QString::number(k));
        EXPECT_EQ(cell(k + 3, 2), QStringLiteral("Sensor Value"));
        EXPECT_EQ(cell(k + 3, 3), QStringLiteral("1"));
        EXPECT_EQ(cell(k + 3, 4), form->StringGrid1->Cells(3, k));
    }
    EXPECT_EQ(cell(24, 1), QString());
    reader.schliessen();
    EXPECT_TRUE(modal.boxes.empty()) << qPrintable(modal.texts().join(QLatin1Char('|')));
}

// The upload that would erase values never downloaded, against the real
// brick: "Nein" leaves its log whole (no SetLogSize in its trace), "Ja"
// transfers, and after a download of the whole log there is no question.
TEST_F(MeasureE2E, TheUploadAsksBeforeItErasesValuesNeverDownloaded)
{
    TestHome home;
    measure(20);
    EXPECT_TRUE(modal.questions.empty()) << "the first upload found the log empty";
    const auto goodTransfers = [&] { return brick->traceLines().count(QStringLiteral("SignalOnBrick 2")); };
    const auto logCount = [&] { return form->Spirit1->ReadLogEntries(0, 1).at(2, 0).toInt32() - 1; };

    // The whole log came: the next upload asks nothing.
    QTest::mouseClick(form->PgrBtn, Qt::LeftButton);
    EXPECT_TRUE(modal.questions.empty());
    ASSERT_TRUE(spinUntil([&] { return goodTransfers() == 2; }, 5000)) << qPrintable(brick->traceLines().join('\n'));

    // Its program logs 20 values, which nobody downloads.
    ASSERT_TRUE(spinUntil([&] { return logCount() == 20; }, 10000));
    const qsizetype before = brick->traceLines().size();
    QTest::mouseClick(form->PgrBtn, Qt::LeftButton);
    ASSERT_EQ(modal.questions.size(), 1u);
    EXPECT_EQ(modal.questions[0].text,
              QStringLiteral("Im Brick liegen noch 20 Messwerte, die noch nicht geladen sind. Die Übertragung löscht sie. "
                             "Trotzdem übertragen?"));
    EXPECT_EQ(brick->traceLines().mid(before), QStringList({QStringLiteral("ReadLogEntries 0 1")})) << "Nein: no further call";
    EXPECT_EQ(logCount(), 20) << "the log is whole";

    // "Ja": the transfer as ever, which empties the log.
    modal.questionAnswers = {true};
    const qsizetype yes = brick->traceLines().size();
    QTest::mouseClick(form->PgrBtn, Qt::LeftButton);
    EXPECT_EQ(modal.questions.size(), 2u);
    ASSERT_TRUE(spinUntil([&] { return goodTransfers() == 3; }, 5000));
    EXPECT_EQ(brick->traceLines().mid(yes, 2), QStringList({QStringLiteral("ReadLogEntries 0 1"), QStringLiteral("SetLogSize 20")}));
    EXPECT_TRUE(modal.boxes.empty()) << qPrintable(modal.texts().join(QLatin1Char('|')));
}

// The settings of a transfer outlive the window: after a restart the
// download keeps them beside its CSV, and the values read in their unit.
TEST_F(MeasureE2E, TheSettingsOfATransferOutliveTheWindow)
{
    TestHome home;
    form = std::make_unique<TForm1>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get(), 5000));
    form->Sensortypbox->setItemIndex(2);
    form->SensormodeBox->setItemIndex(5);
    form->MemSizeEdit->setNumber(12);
    form->TimeEdit->setNumber(500);
    QTest::mouseClick(form->PgrBtn, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !form->StatusBar1->panelText(1).isEmpty(); }, 5000));
    ASSERT_EQ(form->StatusBar1->panelText(1), QStringLiteral("Übertragung erfolgreich"));
    form.reset();

    form = std::make_unique<TForm1>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get(), 5000));
    // Downloads until all 12 came (one before the program ended reads fewer).
    ASSERT_TRUE(spinUntil(
        [&] {
            form->GetDataBtnClick();
            return form->MemSizeEdit->Number() == 12;
        },
        10000));
    const QStringList kept = measure::keptFiles(measure::keptFolder());
    ASSERT_FALSE(kept.isEmpty());
    const protocol::Result<std::optional<measure::RunSettings>> settings = measure::readSettings(measure::settingsPathFor(kept[0]));
    ASSERT_TRUE(settings && *settings) << "no settings beside " << kept[0].toStdString();
    EXPECT_EQ((*settings)->mode, 5);
    EXPECT_EQ((*settings)->sensorType, 2);
    EXPECT_EQ((*settings)->intervalMs, 500);
    EXPECT_EQ((*settings)->sampleCount, 12);
    const protocol::Result<measure::Measurement> run = measure::readKept(kept[0]);
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->records.size(), 12u);
    // Entry 11 at 5 s; the brick's tenths of a degree shown as degrees.
    EXPECT_EQ(measure::formatSeconds(measure::secondsOf(11, *(*settings)->intervalMs)), QStringLiteral("5"));
    const QString shown = measure::formatValue((*settings)->mode, run->records[10].value);
    EXPECT_EQ(shown, measure::germanNumber(run->records[10].value / 10.0, 1) + QStringLiteral(" °C")) << shown.toStdString();
}

// The upload's count read on a link that breaks there: the read's failure
// is no answer, so the upload goes on with its calls as ever (the control
// opens the link again for them), unasked. A slow link answers the read
// late but whole, and the question comes.
TEST_F(MeasureE2E, TheQuestionOnALinkThatFails)
{
    TestHome home;
    const struct {
        const char* what;
        QStringList fault;
        bool asked;
    } cases[] = {
        // The connect's three replies, then the link closes instead of the upload read's.
        {"the link closes at the read", {QStringLiteral("--fault"), QStringLiteral("drop:3")}, false},
        {"every reply 150 ms late", {QStringLiteral("--fault"), QStringLiteral("delay:150")}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        form.reset();
        modal.clear();
        brick.reset();
        trace = runtime.file(QStringLiteral("trace-%1.txt").arg(QString::fromLatin1(c.what).left(8)));
        brick = std::make_unique<BrickProcess>(trace);
        ASSERT_TRUE(brick->start(QStringList{QStringLiteral("--log-preset"), QStringLiteral("7")} + c.fault))
            << qPrintable(brick->errors());
        form = std::make_unique<TForm1>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get(), 5000));
        ASSERT_EQ(form->StatusBar1->panelText(0), QStringLiteral("Verbindung OK"));
        QTest::mouseClick(form->PgrBtn, Qt::LeftButton);
        const QStringList lines = brick->traceLines();
        EXPECT_TRUE(modal.boxes.empty()) << qPrintable(modal.texts().join(QLatin1Char('|')));
        if (c.asked) {
            ASSERT_EQ(modal.questions.size(), 1u);
            EXPECT_TRUE(modal.questions[0].text.startsWith(QStringLiteral("Im Brick liegen noch 7 Messwerte")));
            EXPECT_FALSE(lines.contains(QStringLiteral("SetLogSize 7"))) << qPrintable(lines.join(QLatin1Char('|')));
        } else {
            EXPECT_TRUE(modal.questions.empty());
            EXPECT_EQ(lines.mid(3, 3), QStringList({QStringLiteral("ReadLogEntries 0 1"), QStringLiteral("OpenLink"),
                                                    QStringLiteral("SetLogSize 7")}))
                << qPrintable(lines.join(QLatin1Char('|')));
        }
    }
}

}  // namespace
