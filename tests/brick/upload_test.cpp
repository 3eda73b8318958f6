// The upload: the call sequence, values cut to 16 bits, and the transfer
// result.

#include "support/form_fixture.h"

#include "ole/error.h"

using testsupport::FormTest;

namespace {

// Drives the form through its widgets against a fake brick control and compares the calls it
// records. sequence() builds the expected call list from the values as sent, so a case states only
// what differs, and a beep lengthens the list by one call inside the repeat. The upload tests set
// fields, click PgrBtn and read fake->callTexts(); a beforeReply hook can change the form or throw
// in the middle of a call. In the download tests raiseDownloadDone() fires the control's event,
// and the status panel, the recorded calls and the modal boxes show the outcome.
QStringList sequence(int count, int slot, int input, int type, int mode, int slope, int t, bool beep)
{
    const auto n = [](int v) { return QString::number(v); };
    QStringList s = {
        QStringLiteral("ReadLogEntries(0, 1)"),  // the log's count, before anything is erased
        QStringLiteral("SetLogSize(%1)").arg(n(count)),
        QStringLiteral("SelectProgramSlot(%1)").arg(n(slot)),
        QStringLiteral("BeginTaskDefinition(0)"),
        QStringLiteral("SetInputType(%1, %2)").arg(n(input), n(type)),
        QStringLiteral("SetInputMode(%1, %2, %3)").arg(n(input), n(mode), n(slope)),
        QStringLiteral("BeginRepeat(2, %1)").arg(n(count)),
        QStringLiteral("LogSample(9, %1)").arg(n(input)),
        QStringLiteral("WaitFor(2, %1)").arg(n(t)),
    };
    if (beep)
        s << QStringLiteral("Beep(440, 10)");
    s << QStringLiteral("EndRepeat()") << QStringLiteral("EndTaskDefinition()");
    return s;
}

TEST_F(FormTest, UploadCallSequence)
{
    // t is the interval divided by 10, cut towards zero and then to 16 bits: 19 gives 1, -15 gives
    // -1, and 400000 gives 40000, which wraps to 40000 - 65536 = -25536. The count only wraps:
    // 70000 - 65536 = 4464. Text that is no number counts as 0 in both fields. Item 0 of the radio
    // group adds the beep; item 1 and no choice (-1) leave it out.
    const struct {
        const char* what;
        const char* interval;
        const char* count;
        int beepIndex;
        int t;
        bool beep;
        int sentCount;
    } cases[] = {
        {"with beep", "1000", "20", 0, 100, true, 20},
        {"without beep", "1000", "20", 1, 100, false, 20},
        {"nothing chosen", "1000", "20", -1, 100, false, 20},
        {"interval 5", "5", "20", 0, 0, true, 20},
        {"interval 19", "19", "20", 0, 1, true, 20},
        {"interval -15", "-15", "20", 0, -1, true, 20},
        {"count beyond 16 bits", "1000", "70000", 1, 100, false, 4464},
        {"negative count wraps", "1000", "40000", 1, 100, false, -25536},
        {"t beyond 16 bits", "400000", "20", 1, -25536, false, 20},
        {"not a number", "zehn", "viele", 1, 0, false, 0},
    };
    TForm1& f = connected(20);
    fake->setLog({});  // the log is empty again: nothing for the upload to ask about
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        f.TimeEdit->setText(QString::fromLatin1(c.interval));
        f.MemSizeEdit->setText(QString::fromLatin1(c.count));
        f.RadioGroup1->setItemIndex(c.beepIndex);
        // One form and one fake serve all cases, so the calls of the case before must go first.
        fake->clearCalls();
        f.PgrBtn->click();
        EXPECT_EQ(fake->callTexts(), sequence(c.sentCount, 0, 0, 3, 4, 0, c.t, c.beep));
        for (const auto& call : fake->calls)
            EXPECT_TRUE(call.allArgsAre16Bit()) << call.text().toStdString();
    }
    EXPECT_TRUE(modal.boxes.empty());
}

TEST_F(FormTest, UploadPassesSelectorsAndSpinFieldsUnchecked)
{
    TForm1& f = connected(20);
    fake->setLog({});  // the log is empty again: nothing for the upload to ask about
    f.SensorInputBox->setItemIndex(2);
    f.Sensortypbox->setItemIndex(-1);
    f.SensormodeBox->setItemIndex(7);
    f.FlankeSpinEdit->lineEdit()->setText(QStringLiteral("40"));
    // The slot is sent one lower than shown: 5 becomes SelectProgramSlot(4), while the slope 40
    // goes out unchanged.
    f.PgrSpinEdit->lineEdit()->setText(QStringLiteral("5"));
    f.PgrBtn->click();
    EXPECT_EQ(fake->callTexts(), sequence(20, 4, 2, -1, 7, 40, 100, true));
}

TEST_F(FormTest, UploadReadsEachValueJustBeforeItsCall)
{
    TForm1& f = connected(20);
    fake->setLog({});  // the log is empty again: nothing for the upload to ask about
    // Change the inputs while the sequence runs: only the interval is read
    // once before the first call.
    fake->beforeReply = [&](const testsupport::SpiritCall& call) {
        // The hook runs when the call's arguments are already fixed, so a change shows only in
        // later calls: the count is 20 in SetLogSize but 7 in BeginRepeat. WaitFor still gets 100,
        // not 50 / 10 = 5.
        if (call.name() == QStringLiteral("SetLogSize")) {
            f.TimeEdit->setText(QStringLiteral("50"));
            f.MemSizeEdit->setText(QStringLiteral("7"));
        }
        // The sensor input is read three times: 0 for SetInputType, 1 for SetInputMode and 2 for
        // LogSample.
        if (call.name() == QStringLiteral("SetInputType"))
            f.SensorInputBox->setItemIndex(1);
        if (call.name() == QStringLiteral("SetInputMode"))
            f.SensorInputBox->setItemIndex(2);
    };
    f.PgrBtn->click();
    EXPECT_EQ(fake->callTexts(),
              QStringList({QStringLiteral("ReadLogEntries(0, 1)"), QStringLiteral("SetLogSize(20)"),
                           QStringLiteral("SelectProgramSlot(0)"),
                           QStringLiteral("BeginTaskDefinition(0)"), QStringLiteral("SetInputType(0, 3)"),
                           QStringLiteral("SetInputMode(1, 4, 0)"), QStringLiteral("BeginRepeat(2, 7)"),
                           QStringLiteral("LogSample(9, 2)"), QStringLiteral("WaitFor(2, 100)"), QStringLiteral("Beep(440, 10)"),
                           QStringLiteral("EndRepeat()"), QStringLiteral("EndTaskDefinition()")}));
}

TEST_F(FormTest, UploadStopsAtAFailingCall)
{
    TForm1& f = connected(20);
    fake->setLog({});  // the log is empty again: nothing for the upload to ask about
    fake->beforeReply = [](const testsupport::SpiritCall& call) {
        if (call.name() == QStringLiteral("LogSample"))
            throw ole::OleError(ole::hr::Fail);
    };
    f.PgrBtn->click();
    // The fake records a call before its hook runs, so the failing one is still the last entry.
    EXPECT_EQ(fake->callTexts().last(), QStringLiteral("LogSample(9, 0)"));
    EXPECT_FALSE(fake->callTexts().contains(QStringLiteral("WaitFor(2, 100)")));
    EXPECT_EQ(modal.texts(), QStringList({QStringLiteral("Unbekannter Fehler.")}));
}

TEST_F(FormTest, DownloadDoneShowsTheTransferResult)
{
    // The error sign is the character 48 + code, cut to one byte and read as Windows-1252: 10
    // gives 58 ':', -1 gives 47 '/', 80 gives 128 '€'. Both -48 and 208 end at byte 0 (208 + 48 =
    // 256), so the text closes with a null character.
    const struct {
        std::int16_t code;
        QString panel;
        bool signalOnBrick;
    } cases[] = {
        {0, QStringLiteral("Übertragung erfolgreich"), true},
        {3, QStringLiteral("Übertragungsfehler: 3"), false},
        {10, QStringLiteral("Übertragungsfehler: :"), false},
        {-1, QStringLiteral("Übertragungsfehler: /"), false},
        {80, QStringLiteral("Übertragungsfehler: €"), false},
        {-48, QStringLiteral("Übertragungsfehler: ") + QChar(0), false},
        {208, QStringLiteral("Übertragungsfehler: ") + QChar(0), false},
        {127, QStringLiteral("Übertragungsfehler: ¯"), false},
    };
    TForm1& f = connected();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        fake->clearCalls();
        // Emptied so that text left by the case before cannot pass for this one's.
        f.StatusBar1->setPanelText(1, QString());
        fake->raiseDownloadDone(c.code, 1);
        EXPECT_EQ(f.StatusBar1->panelText(1), c.panel);
        EXPECT_EQ(fake->callTexts(), c.signalOnBrick ? QStringList({QStringLiteral("SignalOnBrick(2)")}) : QStringList());
    }
    EXPECT_TRUE(modal.boxes.empty());
}

TEST_F(FormTest, SignalFailureIsReportedAndLeavesThePanel)
{
    TForm1& f = connected();
    f.StatusBar1->setPanelText(1, QStringLiteral("alt"));
    // The panel is written only after SignalOnBrick has returned: when that call throws, the old
    // text stays and the error appears in a box, with a full stop added.
    fake->beforeReply = [](const testsupport::SpiritCall&) {
        throw ole::OleError(ole::hr::Fail, QStringLiteral("Brick aus"));
    };
    EXPECT_NO_THROW(fake->raiseDownloadDone(0, 1)) << "nothing goes back to the control";
    EXPECT_EQ(f.StatusBar1->panelText(1), QStringLiteral("alt"));
    EXPECT_EQ(modal.texts(), QStringList({QStringLiteral("Brick aus.")}));
}

TEST_F(FormTest, DownloadDoneArrivesInsideAModalBox)
{
    // With no answer from the brick, the connect click opens a message box; the event raised while
    // it is up must still reach the panel.
    fake->responds = false;
    TForm1& f = build();
    modal.onMessage = [&](const ui::MessageBox&) { fake->raiseDownloadDone(3, 1); };
    f.ConnectBtn->click();
    EXPECT_EQ(f.StatusBar1->panelText(1), QStringLiteral("Übertragungsfehler: 3"));
}

}  // namespace
