// TExcel against the recording "Excel.Application": the call chains, their
// arguments, the messages and what the application reference holds.

#include "export/Excel.h"
#include "fake_excel.h"
#include "support/recording_modal.h"

#include <gtest/gtest.h>

#include <memory>

using fakeexcel::Call;
using fakeexcel::Failure;
using fakeexcel::FailureKind;
using ole::InvokeKind;
using ole::VarType;
using ole::Variant;

namespace {

const QString kNotStarted = QStringLiteral("Konnte Excel nicht starten");

// missingSheet("Daten") gives "Blatt Daten konnte nicht gefunden werden".
QString missingSheet(const QString& sheet) { return QStringLiteral("Blatt %1 konnte nicht gefunden werden").arg(sheet); }

// Tells a reference that was dropped, the integer 0, from one that was never set, for which the
// tests use isEmpty().
bool isReleased(const Variant& v) { return v.type() == VarType::I4 && v.intValue() == 0; }

// One application stand-in, the recording seam and the component.
struct Rig {
    // Runs at the end of each test, or of each loop pass that builds its own Rig, before the
    // members are destroyed. It checks what the journal still holds, so calls removed by forget()
    // are not covered.
    ~Rig()
    {
        // Every call names its member anew and passes the neutral locale.
        for (const Call& c : fake.state->calls) {
            EXPECT_TRUE(c.lookedUp) << c.member.toStdString();
            EXPECT_EQ(c.lcid, 0u) << c.member.toStdString();
        }
    }

    fakeexcel::State& s() { return *fake.state; }
    // Clears the journal but not memberCounts, so failNext still counts correctly afterwards.
    void forget() { s().calls.clear(); }
    // The next call of member fails.
    void failNext(const QString& member, FailureKind kind = FailureKind::Ole)
    {
        // Failures are numbered from the fake's first call, so the next one is the count so far
        // plus one: after two calls of "Run" the failure is set on the third. The counts are kept
        // under lower-case names, hence toLower.
        s().failures.push_back(Failure{member, s().memberCounts.value(member.toLower()) + 1, kind});
    }
    // A started application with a new workbook, its start calls forgotten.
    void started()
    {
        // An empty path makes oeffnen add a new workbook. A failing ASSERT leaves just this
        // helper, and the calling test goes on. It may be called again within a test; each call
        // starts another application on the same fake state.
        excel.oeffnen(QString());
        ASSERT_TRUE(excel.app().isObject());
        forget();
    }

    // The component comes last, so it is destroyed first, while the fake and the box recorder
    // still exist.
    fakeexcel::Registration fake;
    testsupport::RecordingModal modal;
    TExcel excel;
};

// Tests that need one rig take it as a base class. Those that loop over failures build a Rig per
// case instead, so counts, boxes and the reference start afresh.
class ExcelTest : public ::testing::Test, public Rig {};

// Texts are expected by reference, unlike the settings made at the start, which go by value. An
// empty name stands for a positional argument.
void expectStringArg(const ole::Arg& a, const QString& text, const QString& name = {})
{
    EXPECT_EQ(a.value.type(), VarType::Text);
    EXPECT_EQ(a.value.textValue(), text);
    EXPECT_TRUE(a.byRef);
    EXPECT_EQ(a.name, name);
}

// "Application" is fetched again ahead of each of the three settings, so the fetches sit at
// indexes 0, 2 and 4 and the puts at 1, 3 and 5. The workbook comes last.
TEST_F(ExcelTest, StartWithNewWorkbookMakesTheStartChainAndOneAdd)
{
    // Before the first start the reference is empty; the integer 0 appears only after a release.
    EXPECT_TRUE(excel.app().isEmpty());
    excel.oeffnen(QString());

    EXPECT_TRUE(excel.app().isObject());
    EXPECT_EQ(s().memberNames(), QStringList({"Application", "DisplayAlerts", "Application", "visible", "Application",
                                              "WindowState", "Workbooks", "add"}));
    const auto& c = s().calls;
    for (int i : {1, 3, 5}) {
        EXPECT_EQ(c[i].object, "Application");
        EXPECT_EQ(c[i].kind, InvokeKind::PropertyPut);
        ASSERT_EQ(c[i].args.size(), 1u);
        EXPECT_FALSE(c[i].args[0].byRef);
        EXPECT_TRUE(c[i].args[0].name.isEmpty());
    }
    EXPECT_EQ(c[1].args[0].value, Variant(false));
    EXPECT_EQ(c[3].args[0].value, Variant(true));
    EXPECT_EQ(c[5].args[0].value, Variant(std::int16_t(-4143)));
    EXPECT_EQ(c[7].object, "Workbooks");
    EXPECT_EQ(c[7].kind, InvokeKind::Method);
    // No argument at all, so the new workbook is not based on any file.
    EXPECT_TRUE(c[7].args.empty());
    EXPECT_TRUE(modal.boxes.empty());
}

// The blank, the hash, the percent sign and the umlaut have to reach the application unchanged,
// which would fail if the path were treated as a URL or a format string.
TEST_F(ExcelTest, StartWithPathOpensItByNamedFileNameOnly)
{
    const QString path = QStringLiteral("/home/anna/Mess daten/#1 Ümlaut%.xls");
    excel.oeffnen(path);

    EXPECT_TRUE(s().callsOf("add").empty());
    const auto opens = s().callsOf("Open");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].object, "Workbooks");
    EXPECT_EQ(opens[0].kind, InvokeKind::Method);
    ASSERT_EQ(opens[0].args.size(), 1u);
    expectStringArg(opens[0].args[0], path, "FileName");
    EXPECT_EQ(s().openedFrom, path);
    EXPECT_TRUE(modal.boxes.empty());
}

// Breaks the start at each kind of step and mixes the three failure kinds, so a handler that
// catches just one of them would let some case through.
TEST(ExcelStart, FailedStartSaysSoReleasesAndSkipsTheRest)
{
    struct Case {
        const char* name;
        const char* member;  // nullptr: the creation fails
        int nth;
        FailureKind kind;
    } cases[] = {
        {"creation", nullptr, 0, FailureKind::Ole},
        {"first Application", "Application", 1, FailureKind::Ole},
        {"DisplayAlerts", "DisplayAlerts", 1, FailureKind::Ole},
        {"visible", "visible", 1, FailureKind::Std},
        {"WindowState", "WindowState", 1, FailureKind::Other},
        {"Workbooks before add", "Workbooks", 1, FailureKind::Ole},
        {"add", "add", 1, FailureKind::Std},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built per case, because nth counts from the first call of a new fake and the box list
        // has to start empty.
        Rig rig;
        if (c.member)
            rig.s().failures.push_back(Failure{c.member, c.nth, c.kind});
        else
            rig.s().failCreation = true;

        rig.excel.oeffnen(QString());

        EXPECT_EQ(rig.modal.texts(), QStringList{kNotStarted});
        EXPECT_TRUE(isReleased(rig.excel.app()));
        if (c.member) {
            ASSERT_FALSE(rig.s().calls.empty());
            // The failing call is journaled as well, so finding it last proves that no step was
            // tried after it.
            EXPECT_EQ(rig.s().calls.back().member, QString::fromLatin1(c.member));
            // The component held the last reference, so dropping it destroys the application
            // object. When the creation itself fails there is no object to check.
            EXPECT_TRUE(rig.fake.lastApplication.expired());
        } else {
            EXPECT_TRUE(rig.s().calls.empty());
        }
    }
}

// The trailing blank in the path has to survive into the message. A failure at "Workbooks" gives
// the same text as one at "Open", since both belong to the opening.
TEST(ExcelStart, FailingOpenNamesThePathThenCloses)
{
    const QString path = QStringLiteral("C:\\Daten\\kaputt.xls ");
    for (const char* failing : {"Workbooks", "Open"}) {
        SCOPED_TRACE(failing);
        Rig rig;
        // Nothing has been called yet, so this sets the failure on the very first call of the
        // member.
        rig.failNext(failing);

        rig.excel.oeffnen(path);

        EXPECT_EQ(rig.modal.texts(), QStringList{QStringLiteral("Konnte ") + path + QStringLiteral(" nicht öffnen")});
        // schliessen ran: with no workbook its first call fails, so the
        // reference stays as schliessen leaves it.
        EXPECT_EQ(rig.s().calls.back().member, "ActiveWindow");
        EXPECT_TRUE(rig.excel.app().isObject());
    }
}

// Counterpart of the test above: here the closing succeeds after the failed open, so it gets as
// far as Quit and the release.
TEST_F(ExcelTest, FailingOpenWithAWindowLeftClosesAndQuits)
{
    started();  // the shared fake now has a window to close
    // started() used "add", so the first Open is the one made below.
    s().failures.push_back(Failure{"Open", 1, FailureKind::Ole});
    excel.oeffnen(QStringLiteral("/x.xls"));

    EXPECT_EQ(modal.texts(), QStringList{QStringLiteral("Konnte /x.xls nicht öffnen")});
    EXPECT_TRUE(s().quit);
    EXPECT_TRUE(isReleased(excel.app()));
}

// The reference is given up after Quit, and since no one else holds the application object it is
// destroyed at once.
TEST_F(ExcelTest, SchliessenClosesQuitsAndReleases)
{
    started();
    excel.schliessen();
    EXPECT_EQ(s().memberNames(), QStringList({"ActiveWindow", "Close", "Quit"}));
    EXPECT_TRUE(s().quit);
    EXPECT_TRUE(isReleased(excel.app()));
    EXPECT_TRUE(fake.lastApplication.expired());
    EXPECT_TRUE(modal.boxes.empty());
}

// The release comes after the three calls, so a failure in any of them leaves the component
// holding the object. No box is shown.
TEST(ExcelClose, SchliessenStopsSilentlyAtTheFirstFailure)
{
    struct Case {
        const char* member;
        FailureKind kind;
        // Includes the failing call itself, which the fake journals too.
        QStringList made;
    } cases[] = {
        {"ActiveWindow", FailureKind::Ole, {"ActiveWindow"}},
        {"Close", FailureKind::Std, {"ActiveWindow", "Close"}},
        {"Quit", FailureKind::Other, {"ActiveWindow", "Close", "Quit"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        Rig rig;
        rig.started();
        rig.failNext(c.member, c.kind);

        rig.excel.schliessen();

        EXPECT_EQ(rig.s().memberNames(), c.made);
        EXPECT_TRUE(rig.excel.app().isObject());
        EXPECT_TRUE(rig.modal.boxes.empty());
    }
}

// The reference stays empty and is not turned into the integer 0, so closing without a start
// leaves no trace.
TEST_F(ExcelTest, SchliessenWithoutApplicationIsSilent)
{
    excel.schliessen();
    EXPECT_TRUE(excel.app().isEmpty());
    EXPECT_TRUE(modal.boxes.empty());
}

// A sheet name adds three calls in front, which find and select the sheet. With an empty name the
// cell is addressed on whichever sheet is active.
TEST_F(ExcelTest, SetzeMakesNineCallsWithASheetAndSixWithout)
{
    struct Case {
        QString sheet;
        QStringList members;
    } cases[] = {
        {"Tabelle1",
         {"ActiveWorkbook", "Sheets", "Select", "ActiveWorkbook", "ActiveSheet", "Cells", "Select", "ActiveCell",
          "Value"}},
        {"", {"ActiveWorkbook", "ActiveSheet", "Cells", "Select", "ActiveCell", "Value"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet.toStdString());
        started();
        excel.setze(c.sheet, 7, 3, QStringLiteral("3.5"));

        ASSERT_EQ(s().memberNames(), c.members);
        const auto& calls = s().calls;
        if (!c.sheet.isEmpty()) {
            EXPECT_EQ(calls[1].kind, InvokeKind::PropertyGet);
            ASSERT_EQ(calls[1].args.size(), 1u);
            expectStringArg(calls[1].args[0], c.sheet);
            EXPECT_EQ(calls[2].object, "Sheet:" + c.sheet);
        }
        // Counted from the end so that it fits both chains, whose last four calls are Cells,
        // Select, ActiveCell and Value: index 5 of nine, index 2 of six.
        const Call& cells = calls[calls.size() - 4];
        EXPECT_EQ(cells.kind, InvokeKind::PropertyGet);
        ASSERT_EQ(cells.args.size(), 2u);
        // The row goes first and the column second, both as 32-bit integers.
        EXPECT_EQ(cells.args[0].value, Variant(std::int32_t(7)));
        EXPECT_EQ(cells.args[1].value, Variant(std::int32_t(3)));
        EXPECT_TRUE(cells.args[0].byRef && cells.args[1].byRef);
        const Call& value = calls.back();
        EXPECT_EQ(value.object, "Cell");
        EXPECT_EQ(value.kind, InvokeKind::PropertyPut);
        ASSERT_EQ(value.args.size(), 1u);
        expectStringArg(value.args[0], "3.5");
        // Holds for the empty name too, because Tabelle1 is the active sheet of the new workbook.
        EXPECT_EQ(s().values.value("Tabelle1").value({7, 3}), Variant("3.5"));
        EXPECT_TRUE(modal.boxes.empty());
        // Otherwise the second case could pass on the value left by the first.
        s().values.clear();
    }
}

// Once the sheet cannot be selected the cell must not be touched, or the text would land on the
// sheet that happens to be active.
TEST_F(ExcelTest, SetzeIntoAMissingSheetSaysSoAndWritesNothing)
{
    started();
    excel.setze(QStringLiteral("Daten"), 4, 1, QStringLiteral("x"));
    EXPECT_EQ(modal.texts(), QStringList{missingSheet("Daten")});
    EXPECT_TRUE(s().callsOf("Cells").empty());
    EXPECT_TRUE(s().values.isEmpty());
}

// The reference is the integer 0 here, so each call fails before it reaches the fake. With a sheet
// name the selection fails and shows its box; without one the first failure is among the cell
// calls, which are silent.
TEST_F(ExcelTest, SetzeAfterAFailedStart)
{
    s().failCreation = true;
    excel.oeffnen(QString());
    modal.clear();

    excel.setze(QStringLiteral("Tabelle1"), 4, 1, QStringLiteral("1"));
    EXPECT_EQ(modal.texts(), QStringList{missingSheet("Tabelle1")});
    modal.clear();

    excel.setze(QString(), 4, 1, QStringLiteral("1"));
    EXPECT_TRUE(modal.boxes.empty());
    EXPECT_TRUE(s().calls.empty());
    EXPECT_TRUE(isReleased(excel.app()));
}

TEST_F(ExcelTest, CellFailuresInSetzeAndHoleAreSilent)
{
    // These members come after the sheet has been selected. "Sheets" is left out because a failure
    // there does show a box.
    for (const char* member : {"ActiveSheet", "Cells", "ActiveCell", "Value"}) {
        for (FailureKind kind : {FailureKind::Ole, FailureKind::Std, FailureKind::Other}) {
            SCOPED_TRACE(member);
            // Each of the twelve combinations gets a new workbook and an empty journal.
            started();
            failNext(member, kind);
            excel.setze(QStringLiteral("Tabelle1"), 4, 1, QStringLiteral("x"));
            EXPECT_TRUE(s().values.isEmpty());

            // Gives the cell a text that differs from the caller's, so a read that went through in
            // spite of the failure would show.
            s().values["Tabelle1"][{4, 1}] = Variant("alt");
            // Drops the entry that setze has used up; the next failNext works from the counts as
            // they stand now.
            s().failures.clear();
            failNext(member, kind);
            QString text = QStringLiteral("unverändert");
            excel.hole(QStringLiteral("Tabelle1"), 4, 1, text);
            EXPECT_EQ(text, "unverändert");

            EXPECT_TRUE(modal.boxes.empty());
            s().values.clear();
            s().failures.clear();
        }
    }
}

// A value that was read but has no text form empties the caller's string, whereas a failed call
// leaves it alone.
TEST_F(ExcelTest, HoleReadsTheCellAsText)
{
    struct Case {
        const char* name;
        Variant stored;
        QString expected;
    } cases[] = {
        {"text", Variant("Sensor Value"), "Sensor Value"},
        {"integer", Variant(std::int32_t(-17)), "-17"},
        {"empty", Variant(), ""},
        {"null does not convert", Variant::null(), ""},
        {"array does not convert", Variant::array({{0, 2}}), ""},
    };
    started();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s().values["Tabelle1"][{5, 2}] = c.stored;
        forget();
        // A starting text that no case expects, so an untouched string cannot pass for an empty
        // result.
        QString text = QStringLiteral("vorher");
        excel.hole(QStringLiteral("Tabelle1"), 5, 2, text);
        EXPECT_EQ(text, c.expected);
        ASSERT_EQ(s().memberNames(), QStringList({"ActiveWorkbook", "Sheets", "Select", "ActiveWorkbook", "ActiveSheet",
                                                  "Cells", "Select", "ActiveCell", "Value"}));
        // The value is fetched without arguments as a method or property get, where setze uses a
        // property put on the same member.
        EXPECT_EQ(s().calls.back().kind, InvokeKind::MethodOrGet);
        EXPECT_TRUE(s().calls.back().args.empty());
    }
    EXPECT_TRUE(modal.boxes.empty());
}

// The box about the sheet is the one sign of the failure: the caller's text is unchanged and no
// value is read.
TEST_F(ExcelTest, HoleOnAMissingSheetLeavesTheText)
{
    started();
    QString text = QStringLiteral("vorher");
    excel.hole(QStringLiteral("Fehlt"), 1, 1, text);
    EXPECT_EQ(text, "vorher");
    EXPECT_EQ(modal.texts(), QStringList{missingSheet("Fehlt")});
    EXPECT_TRUE(s().callsOf("Value").empty());
}

// The path travels as the argument named "FileName", just as it does for opening, and no other
// argument such as a file format is passed.
TEST_F(ExcelTest, SpeichernSavesByNamedFileName)
{
    started();
    const QString path = QStringLiteral("/tmp/ziel datei.xls");
    excel.speichern(path);
    // A1 selected first: the workbook opens at its top, not at the last cell written.
    EXPECT_EQ(s().memberNames(), QStringList({"ActiveWorkbook", "ActiveSheet", "Cells", "Select", "ActiveWorkbook", "SaveAs"}));
    ASSERT_EQ(s().calls[2].args.size(), 2u);
    EXPECT_EQ(s().calls[2].args[0].value.toInt32(), 1);
    EXPECT_EQ(s().calls[2].args[1].value.toInt32(), 1);
    ASSERT_EQ(s().calls[5].args.size(), 1u);
    expectStringArg(s().calls[5].args[0], path, "FileName");
    EXPECT_EQ(s().calls[5].kind, InvokeKind::Method);
    EXPECT_EQ(s().savedAs, QStringList{path});
    EXPECT_TRUE(modal.boxes.empty());
}

TEST(ExcelSave, SpeichernFailureSaysSo)
{
    for (const char* member : {"ActiveWorkbook", "SaveAs"}) {
        SCOPED_TRACE(member);
        Rig rig;
        rig.started();
        // Saving asks for the active workbook twice, first to select A1 and then for SaveAs. A
        // failure of the first request is swallowed, so the second has to fail as well for the box
        // to appear: failNext below covers call 1, this entry call 2.
        if (QByteArray(member) == "ActiveWorkbook")  // the selection's too: no workbook at all
            rig.s().failures.push_back(Failure{member, rig.s().memberCounts.value("activeworkbook") + 2, FailureKind::Ole});
        rig.failNext(member);
        rig.excel.speichern(QStringLiteral("/ziel.xls"));
        EXPECT_EQ(rig.modal.texts(), QStringList{"Datei konnte nicht gespiechert werden"});
        EXPECT_TRUE(rig.excel.app().isObject());
    }
    // A1 that cannot be selected does not keep the workbook from being saved.
    for (const char* member : {"ActiveSheet", "Cells", "Select"}) {
        SCOPED_TRACE(member);
        Rig rig;
        rig.started();
        rig.failNext(member);
        rig.excel.speichern(QStringLiteral("/ziel.xls"));
        EXPECT_TRUE(rig.modal.texts().isEmpty());
        EXPECT_EQ(rig.s().savedAs, QStringList{"/ziel.xls"});
    }
    // Without any application too.
    Rig rig;
    // Never started, so the reference is still empty; the save reports this in the same way as a
    // refused one.
    rig.excel.speichern(QStringLiteral("/ziel.xls"));
    EXPECT_EQ(rig.modal.texts(), QStringList{"Datei konnte nicht gespiechert werden"});
}

// An empty name means there is nothing to select and makes no call, so it is no error either.
TEST_F(ExcelTest, ZeigeBlatt)
{
    started();
    excel.zeigeBlatt(QString());
    EXPECT_TRUE(s().calls.empty());

    excel.zeigeBlatt(QStringLiteral("Tabelle1"));
    EXPECT_EQ(s().memberNames(), QStringList({"ActiveWorkbook", "Sheets", "Select"}));
    EXPECT_TRUE(modal.boxes.empty());

    excel.zeigeBlatt(QStringLiteral("Tabelle9"));
    EXPECT_EQ(modal.texts(), QStringList{missingSheet("Tabelle9")});
}

// Printing goes through the selected sheets of the active window, so the wanted sheet has to be
// selected first. With an empty name the current selection is printed as it stands.
TEST_F(ExcelTest, DruckeBlatt)
{
    started();
    excel.druckeBlatt(QStringLiteral("Tabelle1"));
    EXPECT_EQ(s().memberNames(),
              QStringList({"ActiveWorkbook", "Sheets", "Select", "ActiveWindow", "SelectedSheets", "PrintOut"}));
    EXPECT_EQ(s().printed, QStringList{"Tabelle1"});
    EXPECT_TRUE(modal.boxes.empty());

    forget();
    excel.druckeBlatt(QString());
    EXPECT_EQ(s().memberNames(), QStringList({"ActiveWindow", "SelectedSheets", "PrintOut"}));

    forget();
    excel.druckeBlatt(QStringLiteral("Fehlt"));
    EXPECT_EQ(modal.texts(), QStringList{missingSheet("Fehlt")});
    // A sheet that cannot be selected ends the job, since otherwise the previously selected one
    // would come out of the printer.
    EXPECT_TRUE(s().callsOf("PrintOut").empty());

    // The recorder keeps its boxes, so without this the message about the missing sheet would
    // precede the one expected below.
    modal.clear();
    s().printerPresent = false;
    excel.druckeBlatt(QStringLiteral("Tabelle1"));
    EXPECT_EQ(modal.texts(), QStringList{"Druckerfehler"});
}

// Five parameters are the limit. A sixth is refused before the application is touched, so the
// macro does not run with a shortened list.
TEST_F(ExcelTest, MacrosRunWithTheirParameters)
{
    struct Case {
        QStringList parameters;
        bool runs;
    } cases[] = {
        {{}, true},
        {{"eins"}, true},
        {{"1", "2", "3", "4", "5"}, true},
        {{"1", "2", "3", "4", "5", "6"}, false},
    };
    started();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters.join(',').toStdString());
        forget();
        modal.clear();
        s().runs.clear();
        excel.Makro_Parameter(QStringLiteral("Modul1.Auswerten"), c.parameters);
        if (!c.runs) {
            EXPECT_EQ(modal.texts(), QStringList{"Zu viele Parameter"});
            EXPECT_TRUE(s().calls.empty());
            continue;
        }
        EXPECT_TRUE(modal.boxes.empty());
        EXPECT_EQ(s().memberNames(), QStringList({"Application", "Run"}));
        const ole::Args& args = s().calls.back().args;
        // The macro name takes the first place, so five parameters make six arguments and
        // parameter i is found at i + 1.
        ASSERT_EQ(args.size(), size_t(c.parameters.size() + 1));
        expectStringArg(args[0], "Modul1.Auswerten");
        for (qsizetype i = 0; i < c.parameters.size(); ++i)
            expectStringArg(args[size_t(i + 1)], c.parameters[i]);
    }

    forget();
    // Makro makes the same two calls as Makro_Parameter with an empty list.
    excel.Makro(QStringLiteral("Hallo"));
    EXPECT_EQ(s().memberNames(), QStringList({"Application", "Run"}));
    ASSERT_EQ(s().calls.back().args.size(), 1u);
    expectStringArg(s().calls.back().args[0], "Hallo");
}

TEST_F(ExcelTest, MacroFailuresAreIgnored)
{
    started();
    modal.clear();
    failNext("Run", FailureKind::Ole);
    // Run has not been called yet, so failNext set the failure on the first call, for Makro, and
    // this one hits the second, for Makro_Parameter.
    s().failures.push_back(Failure{"Run", 2, FailureKind::Other});
    excel.Makro(QStringLiteral("a"));
    excel.Makro_Parameter(QStringLiteral("b"), {QStringLiteral("1")});
    EXPECT_TRUE(modal.boxes.empty());
    EXPECT_TRUE(excel.app().isObject());
}

// Dropping the component gives up its reference but neither closes the workbook nor quits the
// application; that takes a call of schliessen.
TEST_F(ExcelTest, DestroyingReleasesWithoutAnyCall)
{
    // On the heap, so the test can destroy it while the fake is still there to be examined. The
    // fixture's own excel is never started here.
    auto component = std::make_unique<TExcel>();
    component->oeffnen(QString());
    forget();
    ASSERT_FALSE(fake.lastApplication.expired());

    component.reset();

    EXPECT_TRUE(s().calls.empty());
    EXPECT_FALSE(s().quit);
    EXPECT_TRUE(fake.lastApplication.expired());
}

// A second start just overwrites the reference. The first application gets no Close or Quit, so a
// caller who wants it ended has to call schliessen before.
TEST_F(ExcelTest, OpeningAgainReplacesTheOldApplicationWithoutClosingIt)
{
    excel.oeffnen(QString());
    // A weak pointer lets the test watch the first application without keeping it alive.
    const std::weak_ptr<ole::Dispatch> first = fake.lastApplication;
    forget();

    excel.oeffnen(QString());

    EXPECT_EQ(s().created, 2);
    EXPECT_TRUE(first.expired());
    EXPECT_TRUE(s().callsOf("Close").empty());
    EXPECT_TRUE(s().callsOf("Quit").empty());
    // The journal was cleared after the first start, so what it holds belongs to the second one
    // and must be addressed to the new instance.
    for (const Call& c : s().calls)
        EXPECT_EQ(c.instance, 2) << c.member.toStdString();
    EXPECT_EQ(excel.app().object(), fake.lastApplication.lock());
}

// Walks one component through its states: empty, object, integer 0 after closing, object again,
// and integer 0 after the failed start.
TEST_F(ExcelTest, ReferenceAcrossStartCloseAndFailedStart)
{
    EXPECT_TRUE(excel.app().isEmpty());
    excel.oeffnen(QString());
    EXPECT_TRUE(excel.app().isObject());
    excel.schliessen();
    EXPECT_TRUE(isReleased(excel.app()));
    excel.oeffnen(QString());
    EXPECT_TRUE(excel.app().isObject());
    // A failed start on a component holding an object drops it too.
    s().failCreation = true;
    excel.oeffnen(QString());
    EXPECT_TRUE(isReleased(excel.app()));
    // This is the application of the second start: the failed creation made no new one, and the
    // component no longer holds the old.
    EXPECT_TRUE(fake.lastApplication.expired());
    EXPECT_EQ(modal.texts(), QStringList{kNotStarted});
}

}  // namespace
