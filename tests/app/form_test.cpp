// The window: its design-time state, the first activation, the close, and
// the spin field being left before a click handler reads it.

#include "support/form_fixture.h"
#include "support/dialog_driver.h"
#include "support/qstring_print.h"
#include "export/fake_excel.h"

#include "ole/error.h"
#include "ole/registry.h"

#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QWindow>

using testsupport::FormTest;

namespace {

TEST_F(FormTest, DesignTimeState)
{
    TForm1& f = build();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Quorvel"));
    EXPECT_EQ(f.MemSizeEdit->text(), QStringLiteral("0"));
    EXPECT_EQ(f.TimeEdit->Number(), 1000);
    EXPECT_FALSE(f.GetDataBtn->isEnabled());
    EXPECT_FALSE(f.PgrBtn->isEnabled());
    EXPECT_TRUE(f.ConnectBtn->isEnabled());
    EXPECT_TRUE(f.ExportBtn->isEnabled());
    for (TButton* b : {f.GetDataBtn, f.PgrBtn, f.ConnectBtn, f.ExportBtn}) {
        EXPECT_FALSE(b->isDefault());
        EXPECT_FALSE(b->autoDefault());
        EXPECT_FALSE(b->text().contains(QLatin1Char('&')));
    }
    const struct {
        TComboBox* box;
        const char* name;
    } selectors[] = {{f.Sensortypbox, "Sensortypbox"}, {f.SensormodeBox, "SensormodeBox"}, {f.SensorInputBox, "SensorInputBox"}};
    for (const auto& s : selectors) {
        EXPECT_EQ(s.box->objectName(), QString::fromLatin1(s.name));
        EXPECT_EQ(s.box->currentText(), QString::fromLatin1(s.name));
        EXPECT_EQ(s.box->ItemIndex(), -1);
    }
    EXPECT_EQ(f.Sensortypbox->itemText(3), QStringLiteral("Licht"));
    EXPECT_EQ(f.SensormodeBox->itemText(4), QStringLiteral("Prozent"));
    EXPECT_EQ(f.FlankeSpinEdit->Value(), 0);
    EXPECT_EQ(f.FlankeSpinEdit->MaxValue, 31);
    EXPECT_EQ(f.PgrSpinEdit->Value(), 1);
    EXPECT_EQ(f.RadioGroup1->ItemIndex(), 0);
    EXPECT_EQ(f.StringGrid1->ColCount(), 4);
    EXPECT_EQ(f.StringGrid1->RowCount(), 10);
    EXPECT_EQ(f.StringGrid1->FixedRows(), 1);
    EXPECT_EQ(f.StringGrid1->FixedCols(), 1);
    EXPECT_EQ(f.StatusBar1->panel(0)->width(), 120);
    EXPECT_EQ(f.StatusBar1->panel(1)->width(), 250);
    EXPECT_EQ(f.StatusBar1->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(f.SaveDialog1->Title, QStringLiteral("Export nach Excel"));
    EXPECT_EQ(f.SaveDialog1->DefaultExt, QStringLiteral("xls"));
    EXPECT_TRUE(fake->calls.empty()) << "nothing is called before the window is shown";

    // Every named component can be found by assistive technology under its name.
    for (const char* name : {"MemSizeEdit", "StringGrid1", "GetDataBtn", "PgrBtn", "TimeEdit", "FlankeSpinEdit",
                             "ConnectBtn", "StatusBar1", "RadioGroup1", "PgrSpinEdit", "ExportBtn", "Label1", "Label10",
                             "Bevel3", "Spirit1", "SaveDialog1", "Excel1"})
        EXPECT_NE(f.findChild<QObject*>(QString::fromLatin1(name)), nullptr) << name;
}

TEST_F(FormTest, ControlWindowGetsItsStateAtFirstShowing)
{
    TForm1& f = build();
    EXPECT_EQ(fake->windowsCreated, 0);
    showActive();
    EXPECT_EQ(fake->windowsCreated, 1);
    EXPECT_EQ(fake->state.toHex(' ').toUpper(),
              QByteArray("00 00 01 00 64 03 00 00 BB 02 00 00 00 00 00 00 01 00 01 00 00 00 61 00"));
    EXPECT_EQ(f.Spirit1->site()->geometry(), QRect(504, 448, 41, 33));
}

TEST_F(FormTest, FirstActivationConnectsExactlyOnce)
{
    fake->responds = false;
    TForm1& f = showActive();
    EXPECT_EQ(fake->callTexts(), QStringList({QStringLiteral("OpenLink()"), QStringLiteral("BrickResponds()")}));
    ASSERT_EQ(modal.boxes.size(), 1u);

    // Another window of the program taking the focus and handing it back,
    // and a restore after minimising, are no new activation.
    QWidget other;
    other.show();
    other.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&other, 2000));
    f.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&f, 2000));
    // The window system carries out the minimise and the restore in the
    // order asked; the restore reaches the window while it holds the focus,
    // or as an activation where minimising took the focus away.
    f.showMinimized();
    ASSERT_TRUE(f.isMinimized());
    f.showNormal();
    f.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&f, 2000));
    EXPECT_EQ(fake->calls.size(), 2u) << fake->callTexts().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(modal.boxes.size(), 1u);

    // The button runs the same handler.
    f.ConnectBtn->click();
    EXPECT_EQ(fake->calls.size(), 4u);
}

TEST_F(FormTest, MinimisedStartConnectsWhenFirstRestored)
{
    TForm1& f = build();
    f.showMinimized();
    // The platform activates even a minimised window (offscreen does, as some
    // window managers do); once that activation has arrived, nothing may have
    // connected.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.isActiveWindow(); }, 5000));
    EXPECT_TRUE(fake->calls.empty()) << fake->callTexts().join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(f.isFocusWindow());
    f.showNormal();
    f.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&f, 5000));
    EXPECT_EQ(fake->callTexts().value(0), QStringLiteral("OpenLink()"));
}

TEST_F(FormTest, FormCloseCallsCloseLinkWithoutAnyConnect)
{
    TForm1& f = build();
    QSignalSpy closed(&f, &TForm1::closed);
    EXPECT_TRUE(f.close());
    EXPECT_EQ(fake->callTexts(), QStringList({QStringLiteral("CloseLink()")}));
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(modal.boxes.empty());
}

TEST_F(FormTest, ErrorFromCloseLinkKeepsTheWindowOpen)
{
    TForm1& f = showActive();
    QSignalSpy closed(&f, &TForm1::closed);
    fake->clearCalls();
    bool fail = true;
    fake->beforeReply = [&](const testsupport::SpiritCall& c) {
        if (c.name() == QStringLiteral("CloseLink") && fail)
            throw ole::OleError(ole::hr::Fail, QStringLiteral("Verbindung hängt"));
    };
    EXPECT_FALSE(f.close());
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(closed.count(), 0);
    ASSERT_EQ(modal.texts(), QStringList({QStringLiteral("Verbindung hängt.")}));
    EXPECT_EQ(modal.boxes.front().kind, ui::MessageKind::ErrorReport);

    fail = false;
    EXPECT_TRUE(f.close());
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(fake->callTexts(), QStringList({QStringLiteral("CloseLink()"), QStringLiteral("CloseLink()")}));
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(FormTest, SessionEndEndsWithoutCloseLink)
{
    TForm1& f = build();
    QSignalSpy closed(&f, &TForm1::closed);
    f.SessionEnding();
    EXPECT_TRUE(f.close());
    EXPECT_TRUE(fake->calls.empty());
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(FormTest, SpinFieldIsClampedBeforeTheUploadReadsIt)
{
    fake->setLog({{std::int16_t(9), std::int16_t(0), std::int16_t(1)}});
    TForm1& f = showActive();
    ASSERT_TRUE(f.PgrBtn->isEnabled());
    fake->setLog({});  // the log is empty again: nothing for the upload to ask about
    f.FlankeSpinEdit->setFocus();
    ASSERT_TRUE(f.FlankeSpinEdit->hasFocus());
    f.FlankeSpinEdit->lineEdit()->setText(QStringLiteral("40"));
    EXPECT_EQ(f.FlankeSpinEdit->Value(), 40) << "no range while it has the focus";
    fake->clearCalls();
    QTest::mouseClick(f.PgrBtn, Qt::LeftButton);
    EXPECT_EQ(f.FlankeSpinEdit->lineEdit()->text(), QStringLiteral("31"));
    EXPECT_TRUE(fake->callTexts().contains(QStringLiteral("SetInputMode(0, 4, 31)"))) << fake->callTexts().join(QLatin1Char(' ')).toStdString();
}

TEST_F(FormTest, EmptySpinFieldsAreSentAsTheirMinimum)
{
    TForm1& f = connected(1);
    fake->setLog({});  // the log is empty again: nothing for the upload to ask about
    f.FlankeSpinEdit->lineEdit()->clear();
    f.PgrSpinEdit->lineEdit()->clear();
    f.PgrBtn->click();
    const QStringList calls = fake->callTexts();
    EXPECT_TRUE(calls.contains(QStringLiteral("SelectProgramSlot(0)")));
    EXPECT_TRUE(calls.contains(QStringLiteral("SetInputMode(0, 4, 0)")));
    EXPECT_TRUE(f.FlankeSpinEdit->lineEdit()->text().isEmpty());
}

TEST_F(FormTest, ExportAsksForTheFileAndACancelDoesNothingElse)
{
    TForm1& f = build();
    f.ExportBtn->click();
    ASSERT_EQ(modal.saveRequests.size(), 1u);
    EXPECT_EQ(modal.saveRequests[0].title, QStringLiteral("Export nach Excel"));
    EXPECT_EQ(modal.saveRequests[0].defaultSuffix, QStringLiteral("xls"));
    EXPECT_TRUE(modal.boxes.empty());
    EXPECT_TRUE(f.Excel1->app().isEmpty());
    EXPECT_TRUE(fake->calls.empty());
}

// "Data-Export" with the real dialog, as a teacher uses it: Enter on the
// name of last lesson's workbook asks, "Nein" returns to the dialog, a
// name with double quotes is saved as typed; the next export offers that
// name, and "Ja" replaces the old workbook.
TEST_F(FormTest, ExportThroughTheRealDialogAsksAndTakesTheNameAsTyped)
{
    QTemporaryDir dir;
    const QString lastLesson = dir.filePath(QStringLiteral("Stunde 1.xls"));
    {
        QFile f(lastLesson);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Notizen der Lehrerin");
    }
    fakeexcel::Registration office;
    TForm1& f = connected(2);
    f.GetDataBtn->click();
    f.SaveDialog1->FileName = lastLesson;  // offered, as after last lesson's export
    modal.realSaveDialog = true;
    modal.questionAnswers = {false, true};

    using testsupport::RealDialogDriver;
    QString nameAfterNein;
    RealDialogDriver first({
        [](QFileDialog&, QLineEdit& edit) { QTest::keyClick(&edit, Qt::Key_Return); },
        [&](QFileDialog&, QLineEdit& edit) {
            nameAfterNein = edit.text();
            RealDialogDriver::typeAndEnter(edit, QStringLiteral("Messung \"A\".xls"));
        },
    });
    f.ExportBtn->click();
    EXPECT_EQ(first.stepsRun(), 2u);
    ASSERT_EQ(modal.questions.size(), 1u);
    EXPECT_EQ(modal.questions[0].text,
              QStringLiteral("Die Datei „Stunde 1.xls“ existiert bereits. Möchten Sie sie ersetzen?"));
    EXPECT_EQ(nameAfterNein, QStringLiteral("Stunde 1.xls"));
    EXPECT_EQ(office.state->savedAs, QStringList{dir.filePath(QStringLiteral("Messung \"A\".xls"))});
    EXPECT_EQ(office.state->values.value(QStringLiteral("Tabelle1")).value({5, 1}), ole::Variant("2"));

    RealDialogDriver second({
        [&](QFileDialog&, QLineEdit& edit) {
            EXPECT_EQ(edit.text(), QStringLiteral("Messung \"A\".xls")) << "the name chosen last is offered";
            RealDialogDriver::typeAndEnter(edit, QStringLiteral("Stunde 1.xls"));
        },
    });
    f.ExportBtn->click();
    EXPECT_EQ(second.stepsRun(), 1u);
    EXPECT_EQ(modal.questions.size(), 2u);
    EXPECT_EQ(office.state->savedAs.value(1), lastLesson);
    EXPECT_TRUE(modal.boxes.empty()) << modal.texts().join(u'|').toStdString();
}

// Counts the paint events of one window and its widgets.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget& window) : m_window(window) { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            if (auto* w = qobject_cast<QWidget*>(watched); w && w->window() == &m_window)
                ++paints;
        }
        return false;
    }

private:
    QWidget& m_window;
};

// Between the closed save dialog and the started office (some 1.5 s without
// the event loop) the window is painted anew, so the dialog's image does not
// stay on it; and it is only painted: a key press and a handler queued
// meanwhile wait for the event loop, and run there afterwards.
TEST_F(FormTest, ExportRepaintsTheWindowBeforeTheOfficeStartsAndRunsNothingElse)
{
    TForm1& f = showActive();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    PaintCounter counter(f);
    const int paintsBefore = counter.paints;
    bool queuedRan = false;
    const QString textBefore = f.MemSizeEdit->text();
    QMetaObject::invokeMethod(&f, [&] { queuedRan = true; }, Qt::QueuedConnection);
    QCoreApplication::postEvent(f.MemSizeEdit, new QKeyEvent(QEvent::KeyPress, Qt::Key_7, Qt::NoModifier, QStringLiteral("7")));

    // The office's start, as the export makes it right after the dialog.
    int paintsAtStart = -1;
    bool queuedRanAtStart = true;
    QString textAtStart;
    const QUuid officeId = QUuid::createUuid();
    ole::registerClass(officeId, QStringLiteral("Excel.Application"), [&]() -> std::shared_ptr<ole::Dispatch> {
        paintsAtStart = counter.paints;
        queuedRanAtStart = queuedRan;
        textAtStart = f.MemSizeEdit->text();
        throw ole::OleError(ole::hr::ServerExecFailure, QStringLiteral("LibreOffice ist nicht installiert"));
    });
    modal.saveAnswers.push_back(QDir::temp().filePath(QStringLiteral("messung.xls")));
    f.ExportBtn->click();
    ole::unregisterClass(officeId);

    EXPECT_GT(paintsAtStart, paintsBefore) << "the window was not painted after the dialog";
    EXPECT_FALSE(queuedRanAtStart);
    EXPECT_EQ(textAtStart, textBefore);
    EXPECT_EQ(modal.texts().value(0), QStringLiteral("Konnte Excel nicht starten"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return queuedRan && f.MemSizeEdit->text() != textBefore; }, 5000));
}

}  // namespace

namespace {

// The control a focused widget belongs to: the inner line edit of a
// selector or a spin field, a radio button of the group.
QString controlOf(QWidget* w)
{
    QWidget* const focused = w;
    for (; w; w = w->parentWidget())
        if (qobject_cast<TComboBox*>(w) || qobject_cast<TSpinEdit*>(w) || qobject_cast<TRadioGroup*>(w)
            || qobject_cast<TIntEdit*>(w) || qobject_cast<TStringGrid*>(w) || qobject_cast<TButton*>(w))
            return w->objectName();
    return focused ? QString::fromLatin1(focused->metaObject()->className()) + QLatin1Char(':') + focused->objectName()
                   : QStringLiteral("<none>");
}

TEST_F(FormTest, TabMovesThroughTheControlsInTheDesignOrder)
{
    const struct {
        const char* what;
        bool answers;
        QStringList order;
    } cases[] = {
        {"start state", false,
         {"MemSizeEdit", "StringGrid1", "TimeEdit", "Sensortypbox", "SensormodeBox", "SensorInputBox", "FlankeSpinEdit",
          "ConnectBtn", "RadioGroup1", "PgrSpinEdit", "ExportBtn", "MemSizeEdit"}},
        {"working state", true,
         {"MemSizeEdit", "StringGrid1", "GetDataBtn", "PgrBtn", "TimeEdit", "Sensortypbox", "SensormodeBox",
          "SensorInputBox", "FlankeSpinEdit", "RadioGroup1", "PgrSpinEdit", "ExportBtn", "MemSizeEdit"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake->responds = c.answers;
        form.reset();
        TForm1& f = showActive();
        f.MemSizeEdit->setFocus();
        QStringList seen{controlOf(QApplication::focusWidget())};
        for (qsizetype i = 1; i < c.order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            seen << controlOf(QApplication::focusWidget());
        }
        EXPECT_EQ(seen.join(QLatin1Char(' ')).toStdString(), c.order.join(QLatin1Char(' ')).toStdString());
        modal.clear();
    }
}

}  // namespace

namespace {

TEST_F(FormTest, StatusPanelsLieAtTheirExtents)
{
    TForm1& f = showActive();
    const QRect bar = f.StatusBar1->rect();
    const struct {
        int panel, left, right;
    } extents[] = {{0, 0, 120}, {1, 120, 370}, {2, 370, bar.width()}};
    for (const auto& e : extents) {
        SCOPED_TRACE(e.panel);
        const QRect r = f.StatusBar1->panel(e.panel)->geometry();
        EXPECT_EQ(r.left(), e.left);
        EXPECT_EQ(r.left() + r.width(), e.right);
    }
    // The last panel follows the bar's right edge.
    f.resize(f.width() + 80, f.height());
    EXPECT_EQ(f.StatusBar1->panel(2)->geometry().right() + 1, f.StatusBar1->width());
}

}  // namespace
