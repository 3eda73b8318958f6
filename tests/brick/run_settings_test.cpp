// What took a measurement, kept with it: a successful transfer keeps the
// settings the upload passed, across a restart; a download whose log they
// fit gets them beside its CSV, any other none. And the upload that would
// erase values never kept asks first.

#include "support/form_fixture.h"
#include "support/qstring_print.h"
#include "support/test_home.h"

#include "measure/keptfile.h"
#include "measure/state.h"
#include "ole/error.h"

#include <QDir>
#include <QFile>

using testsupport::FormTest;
using testsupport::LogEntry;
using testsupport::TestHome;

namespace {

LogEntry sample(int type, int input, int value)
{
    return LogEntry{std::int16_t(type), std::int16_t(input), std::int16_t(value)};
}

std::vector<LogEntry> sensorValues(int count, int input)
{
    std::vector<LogEntry> log;
    for (int i = 0; i < count; ++i)
        log.push_back(sample(9, input, 200 + i));
    return log;
}

class RunSettingsTest : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        home.nameDocuments("$HOME/Dokumente");
        home.makeFolder(QStringLiteral("Dokumente"));
    }
    QString folder() const { return home.path(QStringLiteral("Dokumente/Quorvel-Messungen")); }
    QStringList files(const QString& pattern) const
    {
        return QDir(folder()).entryList({pattern}, QDir::Files, QDir::Name);
    }

    // The window after a start and a connect with the brick's log as given.
    TForm1& start(const std::vector<LogEntry>& log)
    {
        form.reset();
        fake->setLog(log);
        build();
        form->ConnectBtn->click();
        fake->clearCalls();
        modal.clear();
        return *form;
    }

    // Input 2, "Temp", "Celsius", slope 0, 1000 ms, `count` values, "ohne Piep", slot 3.
    void upload(TForm1& f, int count)
    {
        f.SensorInputBox->setItemIndex(1);
        f.Sensortypbox->setItemIndex(2);
        f.SensormodeBox->setItemIndex(5);
        f.TimeEdit->setText(QStringLiteral("1000"));
        f.MemSizeEdit->setNumber(count);
        f.RadioGroup1->setItemIndex(1);
        f.PgrSpinEdit->lineEdit()->setText(QStringLiteral("3"));
        f.PgrBtn->click();
    }

    measure::RunSettings uploaded(int count) const
    {
        measure::RunSettings s;
        s.input = 2;
        s.sensorType = 2;
        s.mode = 5;
        s.slope = 0;
        s.intervalMs = 1000;
        s.sampleCount = count;
        s.beep = false;
        s.slot = 3;
        return s;
    }

    TestHome home;
};

TEST_F(RunSettingsTest, ATransfersSettingsGoBesideTheDownloadAfterARestart)
{
    TForm1& f = start({});
    upload(f, 30);
    EXPECT_FALSE(measure::readBrickState().lastTransfer) << "kept only when the transfer succeeds";
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    fake->raiseDownloadDone(0, 1);
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    ASSERT_EQ(f.StatusBar1->panelText(1), QStringLiteral("Übertragung erfolgreich"));

    // Quorvel ends; the brick measures; Quorvel starts again and downloads.
    TForm1& again = start(sensorValues(30, 1));
    again.GetDataBtn->click();
    ASSERT_EQ(files(QStringLiteral("*.csv")).size(), 1);
    const QString csv = QDir(folder()).filePath(files(QStringLiteral("*.csv"))[0]);
    const protocol::Result<std::optional<measure::RunSettings>> read = measure::readSettings(measure::settingsPathFor(csv));
    ASSERT_TRUE(read && *read) << "the settings file beside " << csv.toStdString();
    measure::RunSettings expected = uploaded(30);
    expected.transferred = (*read)->transferred;
    EXPECT_EQ(**read, expected);
    EXPECT_TRUE((*read)->transferred >= before.addMSecs(-before.time().msec()) && (*read)->transferred <= after);
    // The CSV stays the grid's four columns.
    const protocol::Result<measure::Measurement> run = measure::readKept(csv);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->records.size(), 30u);
    EXPECT_EQ(run->records[0], (measure::Record{9, 2, 200}));
    EXPECT_TRUE(modal.boxes.empty());
}

TEST_F(RunSettingsTest, ARunThatTheSettingsDoNotFitHasNone)
{
    const struct {
        const char* what;
        bool transfer;           // an upload before
        std::int16_t result;     // its transfer's result; -99: none came
        std::vector<LogEntry> log;
        bool settings;
    } cases[] = {
        {"fewer values than the program takes", true, 0, sensorValues(12, 1), true},
        {"no transfer known", false, 0, sensorValues(5, 1), false},
        {"the transfer failed", true, 3, sensorValues(5, 1), false},
        {"the transfer's result never came", true, -99, sensorValues(5, 1), false},
        {"values of another input", true, 0, sensorValues(5, 0), false},
        {"more values than the program takes", true, 0, sensorValues(21, 1), false},
        {"another source midway", true, 0, {sample(9, 1, 1), sample(9, 1, 2), sample(2, 1, 3), sample(9, 1, 4)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(folder()).removeRecursively();
        QDir(measure::stateFolder()).removeRecursively();
        TForm1& f = start({});
        if (c.transfer) {
            upload(f, 20);
            if (c.result != -99)
                fake->raiseDownloadDone(c.result, 1);
        }
        TForm1& again = start(c.log);
        again.GetDataBtn->click();
        ASSERT_EQ(files(QStringLiteral("*.csv")).size(), 1);
        const protocol::Result<measure::Measurement> run = measure::readKept(QDir(folder()).filePath(files(QStringLiteral("*.csv"))[0]));
        ASSERT_TRUE(run);
        EXPECT_EQ(run->records.size(), c.log.size()) << "the values are kept whatever their settings";
        EXPECT_EQ(files(QStringLiteral("*.txt")).size(), c.settings ? 1 : 0);
    }
}

class UploadQuestionTest : public RunSettingsTest {
protected:
    QStringList sequence() const
    {
        return {QStringLiteral("ReadLogEntries(0, 1)"), QStringLiteral("SetLogSize(20)"),
                QStringLiteral("SelectProgramSlot(0)"), QStringLiteral("BeginTaskDefinition(0)"),
                QStringLiteral("SetInputType(0, 3)"),   QStringLiteral("SetInputMode(0, 4, 0)"),
                QStringLiteral("BeginRepeat(2, 20)"),   QStringLiteral("LogSample(9, 0)"),
                QStringLiteral("WaitFor(2, 100)"),      QStringLiteral("Beep(440, 10)"),
                QStringLiteral("EndRepeat()"),          QStringLiteral("EndTaskDefinition()")};
    }
};

TEST_F(UploadQuestionTest, NoLeavesTheBrickAndTheWindowAsTheyWere)
{
    TForm1& f = connected(20);
    // The brick measured on since the connect: 25 values, never downloaded.
    fake->setLog(sensorValues(25, 0));
    const ole::Variant reply = DatalogReply;
    f.StringGrid1->setCells(3, 1, QStringLiteral("alt"));
    f.PgrBtn->click();

    EXPECT_EQ(fake->callTexts(), QStringList({QStringLiteral("ReadLogEntries(0, 1)")})) << "no further call";
    ASSERT_EQ(modal.questions.size(), 1u);
    EXPECT_EQ(modal.questions[0].text,
              QStringLiteral("Im Brick liegen noch 25 Messwerte, die noch nicht geladen sind. Die Übertragung löscht sie. "
                             "Trotzdem übertragen?"));
    EXPECT_EQ(DatalogReply, reply);
    EXPECT_EQ(f.MemSizeEdit->text(), QStringLiteral("20"));
    EXPECT_EQ(f.StringGrid1->Cells(3, 1), QStringLiteral("alt"));
    EXPECT_EQ(f.StringGrid1->RowCount(), 21);
    EXPECT_TRUE(modal.boxes.empty());

    // A transfer result that arrives later keeps nothing of the upload that was not made.
    fake->raiseDownloadDone(0, 1);
    EXPECT_FALSE(measure::readBrickState().lastTransfer);
}

TEST_F(UploadQuestionTest, YesTransfersAsEver)
{
    connected(20);
    modal.questionAnswers = {true};
    form->PgrBtn->click();
    EXPECT_EQ(modal.questions.size(), 1u);
    EXPECT_EQ(fake->callTexts(), sequence());
    fake->raiseDownloadDone(0, 1);
    ASSERT_TRUE(measure::readBrickState().lastTransfer);
    EXPECT_EQ(measure::readBrickState().lastTransfer->sampleCount, 20);
}

// After a download of the whole log there is nothing to ask, until the
// brick logs values again after the next transfer; a download that broke
// off, or one whose copy could not be kept, is no complete download.
TEST_F(UploadQuestionTest, AfterADownloadOfTheWholeLogNoQuestion)
{
    TForm1& f = connected(20);
    f.GetDataBtn->click();
    fake->clearCalls();
    f.PgrBtn->click();
    EXPECT_TRUE(modal.questions.empty());
    EXPECT_EQ(fake->callTexts(), sequence());
    fake->raiseDownloadDone(0, 1);

    // The new program logged 20 values: the same count, but not kept.
    fake->setLog(sensorValues(20, 0));
    fake->clearCalls();
    f.PgrBtn->click();
    EXPECT_EQ(modal.questions.size(), 1u);
    EXPECT_EQ(fake->callTexts(), QStringList({QStringLiteral("ReadLogEntries(0, 1)")}));

    // A download broken off at entry 11.
    modal.clear();
    fake->beforeReply = [](const testsupport::SpiritCall& call) {
        if (call.args.size() == 2 && call.args[0].intValue() == 11)
            throw ole::OleError(ole::hr::Fail, QStringLiteral("Verbindung unterbrochen"));
    };
    f.GetDataBtn->click();
    fake->beforeReply = nullptr;
    f.PgrBtn->click();
    EXPECT_EQ(modal.questions.size(), 1u) << "ten of twenty values kept is not the whole log";

    // A whole download whose copy could not be written.
    modal.clear();
    QDir(folder()).removeRecursively();
    QFile blocker(folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    testing::internal::CaptureStderr();
    f.GetDataBtn->click();
    testing::internal::GetCapturedStderr();
    f.PgrBtn->click();
    EXPECT_EQ(modal.questions.size(), 1u) << "values downloaded but not kept";
}

// A failing read does not stop the upload: its calls go on, and fail as
// they did before there was a question.
TEST_F(UploadQuestionTest, AFailedReadLetsTheUploadGoOnAsEver)
{
    TForm1& f = connected(20);
    fake->beforeReply = [](const testsupport::SpiritCall& call) {
        if (call.name() == QStringLiteral("ReadLogEntries"))
            throw ole::OleError(ole::hr::Fail);
    };
    f.PgrBtn->click();
    EXPECT_TRUE(modal.questions.empty());
    EXPECT_EQ(fake->callTexts(), sequence());
    EXPECT_TRUE(modal.boxes.empty());

    // A link that is gone: the read fails, then the first call, reported as ever.
    fake->clearCalls();
    fake->beforeReply = [](const testsupport::SpiritCall&) { throw ole::OleError(ole::hr::Fail); };
    f.PgrBtn->click();
    EXPECT_EQ(fake->callTexts(), QStringList({QStringLiteral("ReadLogEntries(0, 1)"), QStringLiteral("SetLogSize(20)")}));
    EXPECT_EQ(modal.texts(), QStringList({QStringLiteral("Unbekannter Fehler.")}));
    fake->beforeReply = nullptr;
}

}  // namespace
