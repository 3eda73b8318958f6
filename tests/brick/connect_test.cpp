// The connect handler: call order, both branches, the value rule and its
// failures.

#include "support/form_fixture.h"

#include "ole/error.h"

using testsupport::FormTest;
using testsupport::LogEntry;

namespace {

// The state a connect leaves whether or not the brick answers. Text and index are both checked
// because the text of a box can also be typed, as the retry test does, and then says nothing about
// the chosen item.
void expectWorkingDefaults(TForm1& f)
{
    EXPECT_EQ(f.Sensortypbox->currentText(), QStringLiteral("Licht"));
    EXPECT_EQ(f.SensormodeBox->currentText(), QStringLiteral("Prozent"));
    EXPECT_EQ(f.SensorInputBox->currentText(), QStringLiteral("1"));
    EXPECT_EQ(f.Sensortypbox->ItemIndex(), 3);
    EXPECT_EQ(f.SensormodeBox->ItemIndex(), 4);
    EXPECT_EQ(f.SensorInputBox->ItemIndex(), 0);
    const QStringList headings = {QStringLiteral("Datennummer"), QStringLiteral("Quellenart"),
                                  QStringLiteral("Quellennr."), QStringLiteral("Wert")};
    for (int col = 0; col < 4; ++col)
        EXPECT_EQ(f.StringGrid1->Cells(col, 0), headings[col]);
    EXPECT_FALSE(f.StatusBar1->panelText(2).isEmpty());
}

TEST_F(FormTest, ConnectWithAnsweringBrick)
{
    // For two entries the reply carries 3 in element (2, 0), one more than the log holds. The
    // handler takes one off for the memory size, 2, and the grid gets 3 rows: the heading and two
    // for data.
    fake->setLog({{std::int16_t(9), std::int16_t(0), std::int16_t(5)}, {std::int16_t(9), std::int16_t(0), std::int16_t(6)}});
    TForm1& f = build();
    f.ConnectBtn->click();
    EXPECT_EQ(fake->callTexts(),
              QStringList({QStringLiteral("OpenLink()"), QStringLiteral("BrickResponds()"), QStringLiteral("ReadLogEntries(0, 1)")}));
    EXPECT_TRUE(fake->calls.back().allArgsAre16Bit());
    EXPECT_EQ(f.MemSizeEdit->text(), QStringLiteral("2"));
    EXPECT_EQ(f.StringGrid1->RowCount(), 3);
    EXPECT_EQ(f.StringGrid1->FixedRows(), 1);
    EXPECT_FALSE(f.ConnectBtn->isEnabled());
    EXPECT_TRUE(f.PgrBtn->isEnabled());
    EXPECT_TRUE(f.GetDataBtn->isEnabled());
    EXPECT_EQ(f.StatusBar1->panelText(0), QStringLiteral("Verbindung OK"));
    EXPECT_EQ(DatalogReply.at(2, 0), ole::Variant(std::int32_t(3)));
    expectWorkingDefaults(f);
    EXPECT_TRUE(modal.boxes.empty());
}

TEST_F(FormTest, ConnectWithoutAnswerWarnsAndRetryResetsTheSelectors)
{
    fake->responds = false;
    TForm1& f = build();
    // A marker in the global reply: without an answer ReadLogEntries is not called, so the old
    // value must survive the click.
    DatalogReply = ole::Variant("vorher");
    f.ConnectBtn->click();
    EXPECT_EQ(fake->callTexts(), QStringList({QStringLiteral("OpenLink()"), QStringLiteral("BrickResponds()")}));
    ASSERT_EQ(modal.boxes.size(), 1u);
    EXPECT_EQ(modal.boxes[0].kind, ui::MessageKind::Message);
    EXPECT_EQ(modal.boxes[0].title, QStringLiteral("Warnung"));
    EXPECT_EQ(modal.boxes[0].text, QStringLiteral("Kein Kontakt zu Lego-Brick!"));
    EXPECT_EQ(modal.boxes[0].icon, ui::MessageIcon::Warning);
    EXPECT_EQ(f.StatusBar1->panelText(0), QStringLiteral("Keine Verbindung"));
    EXPECT_TRUE(f.ConnectBtn->isEnabled());
    EXPECT_FALSE(f.PgrBtn->isEnabled());
    EXPECT_FALSE(f.GetDataBtn->isEnabled());
    EXPECT_EQ(f.MemSizeEdit->text(), QStringLiteral("0"));
    EXPECT_EQ(f.StringGrid1->RowCount(), 10);
    EXPECT_EQ(DatalogReply, ole::Variant("vorher"));
    expectWorkingDefaults(f);

    // The user picks other items; the retry, now answered, puts the defaults back.
    f.Sensortypbox->setItemIndex(1);
    // A typed text that is no item of the list, so the retry has to replace free text as well as a
    // changed choice.
    f.SensormodeBox->setEditText(QStringLiteral("selbst"));
    f.SensorInputBox->setItemIndex(2);
    fake->responds = true;
    f.ConnectBtn->click();
    // Still the one box of the first attempt; the answered retry adds none.
    EXPECT_EQ(modal.boxes.size(), 1u);
    EXPECT_EQ(f.StatusBar1->panelText(0), QStringLiteral("Verbindung OK"));
    expectWorkingDefaults(f);
}

TEST_F(FormTest, ValueRuleOfTheLogSize)
{
    const struct {
        const char* what;
        ole::Variant entry0;
        const char* memSize;
        int rows, fixedRows;
    } cases[] = {
        {"empty log", ole::Variant(std::int16_t(1)), "0", 1, 0},
        {"zero", ole::Variant(std::int32_t(0)), "-1", 1, 0},
        {"5.5", ole::Variant(5.5), "4", 5, 1},
        {"6.5", ole::Variant(6.5), "6", 7, 1},
        {"text", ole::Variant("21"), "20", 21, 1},
        {"currency", ole::Variant::currency(35000), "2", 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set directly, without setLog, so that the case's value itself stands in element (2, 0)
        // of the reply.
        fake->log = {LogEntry{std::int16_t(0), std::int16_t(0), c.entry0}};
        // A successful connect disables its button, and a click on a disabled button does nothing,
        // so each case needs a form that is not yet connected.
        TForm1& f = build();
        f.ConnectBtn->click();
        EXPECT_TRUE(modal.boxes.empty()) << modal.texts().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(f.MemSizeEdit->text(), QString::fromLatin1(c.memSize));
        EXPECT_EQ(f.StringGrid1->RowCount(), c.rows);
        EXPECT_EQ(f.StringGrid1->FixedRows(), c.fixedRows);
        EXPECT_EQ(f.StringGrid1->Cells(0, 0), QStringLiteral("Datennummer")) << "headings still go to row 0";
        modal.clear();
    }
}

// The handler stores the reply before it evaluates it, and touches the form only after the
// evaluation has succeeded. A bad value therefore ends in an error report, with the new reply kept
// and the form as it was.
TEST_F(FormTest, ValueRuleFailureChangesNothingButTheReply)
{
    const struct {
        const char* what;
        // A function instead of a value, because the reply is made twice: once for the handler's
        // call and once for the comparison with the stored one.
        std::function<ole::Variant()> reply;
        QString report;
    } cases[] = {
        {"empty element", [] { return testsupport::FakeSpirit::reply(LogEntry{}); },
         QStringLiteral("Ungültige Variantenoperation.")},
        {"null element", [] { return testsupport::FakeSpirit::reply(LogEntry{{}, {}, ole::Variant::null()}); },
         QStringLiteral("Typkonvertierung von Variant ungültig.")},
        {"not a number", [] { return testsupport::FakeSpirit::reply(LogEntry{{}, {}, ole::Variant("viele")}); },
         QStringLiteral("Typkonvertierung von Variant ungültig.")},
        {"no array", [] { return ole::Variant(std::int32_t(5)); }, QStringLiteral("Variante ist kein Array.")},
        {"one dimension", [] { return ole::Variant::array({{0, 3}}); },
         QStringLiteral("Varianten-Array-Index außerhalb des zulässigen Bereichs.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake->readLog = [&](int, int) { return c.reply(); };
        TForm1& f = build();
        // A marker: had either branch of the connect run to its end, it would have been
        // overwritten by its own status text.
        f.StatusBar1->setPanelText(0, QStringLiteral("p0"));
        f.ConnectBtn->click();
        EXPECT_EQ(modal.texts(), QStringList({c.report}));
        ASSERT_FALSE(modal.boxes.empty());
        EXPECT_EQ(modal.boxes[0].kind, ui::MessageKind::ErrorReport);
        EXPECT_EQ(DatalogReply, c.reply()) << "the reply is kept";
        EXPECT_EQ(f.MemSizeEdit->text(), QStringLiteral("0"));
        EXPECT_EQ(f.StringGrid1->RowCount(), 10);
        // The button stays enabled, so the user can try again after the error.
        EXPECT_TRUE(f.ConnectBtn->isEnabled());
        EXPECT_FALSE(f.PgrBtn->isEnabled());
        EXPECT_EQ(f.StatusBar1->panelText(0), QStringLiteral("p0"));
        // No item is chosen, unlike after a brick that does not answer: an exception leaves the
        // handler before the defaults are set.
        EXPECT_EQ(f.Sensortypbox->ItemIndex(), -1);
        EXPECT_EQ(f.StringGrid1->Cells(0, 0), QString());
        EXPECT_TRUE(f.StatusBar1->panelText(2).isEmpty());
        modal.clear();
    }
}

// Each of the three calls fails in turn. The failing one must be the last recorded, so nothing is
// called after it, and neither the defaults nor a status text are set.
TEST_F(FormTest, ControlErrorEndsTheConnectAtThatCall)
{
    for (const char* failing : {"OpenLink", "BrickResponds", "ReadLogEntries"}) {
        SCOPED_TRACE(failing);
        // The same fake serves all three passes, so the calls of the previous one are dropped
        // first.
        fake->clearCalls();
        // The hook refers to the loop variable and is replaced in each pass; calls with another
        // name go through to their normal reply.
        fake->beforeReply = [&](const testsupport::SpiritCall& call) {
            if (call.name() == QLatin1String(failing))
                throw ole::OleError(ole::hr::Fail, QStringLiteral("Kein Turm"));
        };
        TForm1& f = build();
        f.ConnectBtn->click();
        // The recorded text includes the arguments, as in "ReadLogEntries(0, 1)", so it is cut at
        // the bracket to leave the name.
        EXPECT_EQ(fake->callTexts().last().section(QLatin1Char('('), 0, 0), QLatin1String(failing));
        // The report ends the thrown text with a full stop: "Kein Turm" becomes "Kein Turm."
        EXPECT_EQ(modal.texts(), QStringList({QStringLiteral("Kein Turm.")}));
        EXPECT_EQ(f.Sensortypbox->ItemIndex(), -1);
        EXPECT_TRUE(f.StatusBar1->panelText(0).isEmpty());
        modal.clear();
    }
}

}  // namespace
