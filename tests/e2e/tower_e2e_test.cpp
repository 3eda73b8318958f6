// A measurement over the byte link with real parts only: the window with the
// real brick control, QUORVEL_TOWER_1 pointing at quorvel-brick --tower on a
// pseudo-terminal, the brick's own run, the download and the export through
// the real office. Then what the light path does to it: replies lost or
// garbled, a brick that never answers, a brick started again between calls.

#include "toolkit/application.h"
#include "app/main.h"
#include "calc/register.h"
#include "export/Excel.h"
#include "spirit/call_wait.h"
#include "spirit/register.h"
#include "support/processes.h"
#include "support/qstring_print.h"
#include "support/recording_modal.h"
#include "support/test_home.h"
#include "support/tower_process.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QDir>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace testsupport;

namespace {

QString lines(const QStringList& l) { return l.join(QLatin1Char('\n')); }

// Index of each wanted line in `all`, in order, each after the one before; -1 for a missing one.
std::vector<qsizetype> inOrder(const QStringList& all, const QStringList& wanted, qsizetype from = 0)
{
    std::vector<qsizetype> at;
    for (const QString& w : wanted) {
        from = all.indexOf(w, from);
        at.push_back(from);
        if (from < 0)
            break;
        ++from;
    }
    return at;
}

bool allFound(const std::vector<qsizetype>& at) { return !at.empty() && at.back() >= 0; }

class TowerE2E : public ::testing::Test {
protected:
    void SetUp() override { spirit::registerControl(); }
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

    // A fresh window and a fresh brick behind the tower.
    bool startBrick(const QStringList& options, int preset = 5)
    {
        form.reset();
        modal.clear();
        return replaceBrick(options, preset);
    }

    // Another brick in the place of the last one: constant light on input 1
    // (57 %), a log of `preset` samples, and the given options.
    bool replaceBrick(const QStringList& options, int preset = 5)
    {
        tower.reset();  // first, so it hands QUORVEL_TOWER_1 back before the next one sets it
        const QString trace = runtime.file(QStringLiteral("trace-%1.txt").arg(++bricks));
        tower = std::make_unique<TowerProcess>(runtime, trace);
        return tower->start(QStringList{QStringLiteral("--sensor"), QStringLiteral("1=const:57"),
                                        QStringLiteral("--log-preset"), QString::number(preset)} +
                            options);
    }

    // Shows the window; its first activation connects.
    bool showWindow()
    {
        form = std::make_unique<TForm1>();
        form->show();
        return QTest::qWaitForWindowActive(form.get(), 10000);
    }

    // Downloads until the grid holds `samples` rows (the brick may still be
    // logging), by clicking as a user does; false when it never does.
    bool downloadUntil(int samples, int timeoutMs)
    {
        return spinUntil(
            [&] {
                QTest::mouseClick(form->GetDataBtn, Qt::LeftButton);
                return form->MemSizeEdit->Number() == samples || !modal.boxes.empty();
            },
            timeoutMs) &&
               modal.boxes.empty();
    }

    // Every row of the grid: number, a sensor value of input 1, the constant's 57 %.
    void expectGrid(int samples)
    {
        TStringGrid& grid = *form->StringGrid1;
        ASSERT_EQ(grid.RowCount(), samples + 1);
        for (int k = 1; k <= samples; ++k) {
            EXPECT_EQ(grid.Cells(0, k), QString::number(k));
            EXPECT_EQ(grid.Cells(1, k), QStringLiteral("Sensor Value"));
            EXPECT_EQ(grid.Cells(2, k), QStringLiteral("1"));
            EXPECT_EQ(grid.Cells(3, k), QStringLiteral("57")) << k;
        }
    }

    // Every row of the grid after a download of the brick's preset log: its
    // number and the one value the preset logged.
    void expectPresetGrid(int samples)
    {
        TStringGrid& grid = *form->StringGrid1;
        ASSERT_EQ(grid.RowCount(), samples + 1);
        const QString preset = grid.Cells(3, 1);
        EXPECT_FALSE(preset.isEmpty());
        for (int k = 1; k <= samples; ++k) {
            EXPECT_EQ(grid.Cells(0, k), QString::number(k));
            EXPECT_EQ(grid.Cells(1, k), QStringLiteral("Sensor Value"));
            EXPECT_EQ(grid.Cells(3, k), preset) << k;
        }
    }

    QString boxes() const { return modal.texts().join(QLatin1Char('|')); }

    RuntimeDir runtime;
    RecordingModal modal;
    int bricks = 0;
    std::unique_ptr<TowerProcess> tower;
    std::unique_ptr<TForm1> form;
};

// Connect, upload, the brick's run, download and export, through a serial
// tower (echo) and a USB tower (none), fast and at the real 2400 baud.
TEST_F(TowerE2E, MeasurementOverTheTower)
{
    const bool office = !QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty();
    if (office)
        calc::registerExcelApplication();
    struct Case {
        const char* what;
        QStringList options;
        int samples;
        int intervalMs;
    };
    const std::vector<Case> cases = {
        {"serial tower (echo), 20 times as fast", {QStringLiteral("--speed"), QStringLiteral("20")}, 20, 1000},
        {"USB tower (no echo), 20 times as fast",
         {QStringLiteral("--no-echo"), QStringLiteral("--speed"), QStringLiteral("20")}, 20, 1000},
        {"serial tower at 2400 baud", {}, 3, 100},
        {"USB tower at 2400 baud", {QStringLiteral("--no-echo")}, 3, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(startBrick(QStringList{QStringLiteral("--autorun")} + c.options)) << qPrintable(tower->errors());

        // Connect: the brick answers and its log's five samples show.
        ASSERT_TRUE(showWindow());
        EXPECT_EQ(form->StatusBar1->panelText(0), QStringLiteral("Verbindung OK")) << qPrintable(boxes());
        EXPECT_EQ(form->MemSizeEdit->Number(), 5);
        EXPECT_EQ(form->StringGrid1->RowCount(), 6);

        // Upload: compiled, sent as one block, confirmed, the good-transfer signal.
        form->MemSizeEdit->setNumber(c.samples);
        form->TimeEdit->setNumber(c.intervalMs);
        // The log's five samples were never downloaded: the upload asks first.
        modal.questionAnswers = {true};
        QTest::mouseClick(form->PgrBtn, Qt::LeftButton);
        ASSERT_EQ(modal.questions.size(), 1u);
        EXPECT_TRUE(modal.questions[0].text.startsWith(QStringLiteral("Im Brick liegen noch 5 Messwerte")));
        ASSERT_TRUE(spinUntil([&] { return !form->StatusBar1->panelText(1).isEmpty() || !modal.boxes.empty(); }, 15000));
        EXPECT_EQ(form->StatusBar1->panelText(1), QStringLiteral("Übertragung erfolgreich")) << qPrintable(boxes());
        const QStringList upload{
            QStringLiteral("SetLogSize %1").arg(c.samples), QStringLiteral("SelectProgram 0"),
            QStringLiteral("StartTaskDownload 0 0 26"),      QStringLiteral("TransferData 0 26"),
            QStringLiteral("PlaySound 2"),
        };
        EXPECT_TRUE(allFound(inOrder(tower->towerLines(), upload))) << qPrintable(lines(tower->towerLines()));

        // Run (the brick's --autorun), then download until all samples are there.
        ASSERT_TRUE(downloadUntil(c.samples, 20000)) << qPrintable(boxes());
        expectGrid(c.samples);
        // The last download: entry 0 fresh, with the records after it as far
        // as the brick said the download before (it was still logging), then
        // the rest in one read ahead.
        const QStringList towerLines = tower->towerLines();
        qsizetype last = towerLines.size() - 1;
        while (last >= 0 && !towerLines[last].startsWith(QStringLiteral("ReadLog 0 ")))
            --last;
        ASSERT_GE(last, 0);
        const int withZero = towerLines[last].section(QLatin1Char(' '), 2, 2).toInt();
        EXPECT_EQ(towerLines.mid(last + 1),
                  withZero > c.samples ? QStringList{}
                                       : QStringList{QStringLiteral("ReadLog %1 %2").arg(withZero).arg(c.samples + 1 - withZero)})
            << qPrintable(lines(towerLines.mid(last)));
        // A clean link needs no retry: the brick heard every request (none
        // came within its gap after a reply) and answered each once.
        EXPECT_EQ(towerLines.filter(QRegularExpression(QStringLiteral("^Lost | \\(repeat\\)$"))), QStringList{});
        // Everything went over the tower; the call link saw nothing.
        EXPECT_EQ(tower->callLines(), QStringList{}) << qPrintable(lines(tower->callLines()));

        if (!office)
            continue;
        QTemporaryDir out;
        const QString target = out.filePath(QStringLiteral("Messung über den Tower"));
        modal.saveAnswers.push_back(target);
        QTest::mouseClick(form->ExportBtn, Qt::LeftButton);
        EXPECT_TRUE(modal.boxes.empty()) << qPrintable(boxes());
        ASSERT_TRUE(QFile::exists(target + QStringLiteral(".xls")));
        TExcel reader;
        reader.oeffnen(target + QStringLiteral(".xls"));
        auto cell = [&](int row, int column) {
            QString text = QStringLiteral("<unread>");
            reader.hole(QStringLiteral("Tabelle1"), row, column, text);
            return text;
        };
        for (int k = 1; k <= c.samples; ++k) {
            EXPECT_EQ(cell(k + 3, 1), QString::number(k));
            EXPECT_EQ(cell(k + 3, 2), QStringLiteral("Sensor Value"));
            EXPECT_EQ(cell(k + 3, 3), QStringLiteral("1"));
            EXPECT_EQ(cell(k + 3, 4), QStringLiteral("57"));
        }
        EXPECT_EQ(cell(c.samples + 4, 1), QString());
        reader.schliessen();
        EXPECT_TRUE(modal.boxes.empty()) << qPrintable(boxes());
    }
    if (!office)
        GTEST_SKIP() << "the export needs LibreOffice; all else ran";
}

// Faults of the light path during a connect, a download of 30 samples and
// an upload: each call still succeeds. A short reply that went wrong is
// asked for again with the identical packet: a log read the brick simply
// reads again; a read ahead whose reply was lost gives way to the one entry
// the window asked for, one whose reply came garbled to one of half its size;
// the program's last block, stored the first time, finds no download open
// for its retry, and the download goes once more (a brick switched off
// would answer so too); a garbled confirmation shows at once that the
// brick took it.
// While a call waits for the tower (a read of 50 records or more is on the wire),
// the window answers: a question posted from another thread, as a screen
// reader's come from its bus, is answered inside the call, and the grid
// repaints inside it. No handler runs inside a call: a screen reader's
// press of "Data-Download", made inside a call, is carried out after a row
// (the inner download runs whole there, as a click between rows does), and
// every row comes right. Through a serial tower (echo) and a USB tower
// (none), under light noise and clean.
TEST_F(TowerE2E, TheWindowAnswersDuringACallAndAPressWaitsForTheRow)
{
    struct Case {
        const char* what;
        QStringList options;
    };
    const std::vector<Case> cases = {
        {"serial tower (echo)", {QStringLiteral("--speed"), QStringLiteral("4")}},
        {"USB tower (no echo), 1 % reply noise",
         {QStringLiteral("--no-echo"), QStringLiteral("--speed"), QStringLiteral("4"), QStringLiteral("--fault"),
          QStringLiteral("tower-noise:1")}},
    };
    constexpr int kSamples = 120;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(startBrick(c.options, kSamples)) << qPrintable(tower->errors());
        ASSERT_TRUE(showWindow());
        ASSERT_EQ(form->MemSizeEdit->Number(), kSamples) << qPrintable(boxes());
        // What the log holds, from a download of its own; then the cells
        // emptied, so that each row shows when it is written again.
        QTest::mouseClick(form->GetDataBtn, Qt::LeftButton);
        ASSERT_EQ(form->StringGrid1->RowCount(), kSamples + 1) << qPrintable(boxes());
        QStringList held;
        for (int k = 1; k <= kSamples; ++k) {
            for (int col = 0; col < 4; ++col)
                held << form->StringGrid1->Cells(col, k);
            form->StringGrid1->setCells(3, k, QString());
        }

        struct Seen {
            int answeredInCall = 0;
            int paintedInCall = 0;
            int pressesMade = 0;
            std::vector<bool> clickInCall;  // each click of the button: inside a call?
            std::vector<bool> clickAfterRow;  // the row before it written whole
            qint64 longestWaitNs = 0;
        } seen;
        QElapsedTimer clock;
        clock.start();
        // A press on the grid's viewport paints; count those inside a call.
        struct PaintSpy : QObject {
            Seen* seen;
            explicit PaintSpy(Seen* s) : seen(s) {}
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::Paint && spirit::CallWait::waiting())
                    ++seen->paintedInCall;
                return false;
            }
        } spy(&seen);
        form->StringGrid1->viewport()->installEventFilter(&spy);
        // At each click, before its handler runs (the release comes first):
        // inside a call or not, and whether the last row with its value is whole.
        const QMetaObject::Connection clicked = QObject::connect(form->GetDataBtn, &QAbstractButton::released, [&] {
            seen.clickInCall.push_back(spirit::CallWait::waiting());
            int last = 0;
            while (last + 1 <= kSamples && !form->StringGrid1->Cells(3, last + 1).isEmpty())
                ++last;
            seen.clickAfterRow.push_back(last == 0 || form->StringGrid1->Cells(0, last) == QString::number(last));
        });
        std::atomic<bool> stop{false};
        std::thread asker([&] {
            while (!stop.load()) {
                const qint64 asked = clock.nsecsElapsed();
                QMetaObject::invokeMethod(form.get(), [&, asked] {
                    seen.longestWaitNs = std::max(seen.longestWaitNs, clock.nsecsElapsed() - asked);
                    if (!spirit::CallWait::waiting())
                        return;
                    ++seen.answeredInCall;
                    form->StringGrid1->viewport()->update();
                    // One press inside a call, once some rows stand.
                    if (seen.pressesMade == 0 && !form->StringGrid1->Cells(3, 1).isEmpty()) {
                        ++seen.pressesMade;
                        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(form->GetDataBtn);
                        if (button && button->actionInterface())
                            button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
                    }
                }, Qt::QueuedConnection);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        QTest::mouseClick(form->GetDataBtn, Qt::LeftButton);
        // The press's click, should it not have come yet, comes from the loop.
        spinUntil([&] { return seen.clickInCall.size() >= 2; }, 5000);
        stop = true;
        asker.join();
        QCoreApplication::sendPostedEvents(form.get());
        QObject::disconnect(clicked);
        form->StringGrid1->viewport()->removeEventFilter(&spy);

        std::printf("[ figure   ] %s: the longest a question waited during the download: %.1f ms\n", c.what,
                    seen.longestWaitNs / 1e6);
        EXPECT_GT(seen.answeredInCall, 0) << "no question answered while a call waited";
        EXPECT_GT(seen.paintedInCall, 0) << "the grid did not repaint while a call waited";
        EXPECT_EQ(seen.pressesMade, 1);
        // The test's own click, then the press's: neither inside a call, the press's after a whole row.
        EXPECT_EQ(seen.clickInCall, (std::vector<bool>{false, false}));
        EXPECT_EQ(seen.clickAfterRow, (std::vector<bool>{true, true}));
        QStringList shown;
        for (int k = 1; k <= kSamples; ++k)
            for (int col = 0; col < 4; ++col)
                shown << form->StringGrid1->Cells(col, k);
        EXPECT_EQ(shown, held);
        EXPECT_TRUE(modal.boxes.empty()) << qPrintable(boxes());
    }
}

TEST_F(TowerE2E, LostAndGarbledRepliesAreRecovered)
{
    // The requests in order: connect 1 Alive, 2 Alive, 3 Versions, 4 ReadLog 0 1;
    // download 5 ReadLog 0 31 (entry 0 and the 30 records the connect's
    // entry 0 told of); upload 6 ReadLog 0 1 (entry 0 alone, the log read to
    // its end before; nothing left to ask about after the whole log came),
    // 7 SetLogSize, 8 and 9 SelectProgram, 10 StartTaskDownload,
    // 11 TransferData, 12 PlaySound.
    struct Case {
        const char* what;
        QStringList options;
        // What the brick heard from the request whose reply went wrong on
        // (greetings the control may send between them left out).
        QStringList recovery;
    };
    const QString fault = QStringLiteral("--fault");
    const QString noEcho = QStringLiteral("--no-echo");
    const std::vector<Case> cases = {
        {"the connect's log read: reply garbled",
         {fault, QStringLiteral("tower-garble:4")},
         {QStringLiteral("ReadLog 0 1"), QStringLiteral("ReadLog 0 1")}},
        {"a read ahead: reply lost",
         {fault, QStringLiteral("tower-drop:5")},
         {QStringLiteral("ReadLog 0 31"), QStringLiteral("ReadLog 0 1"), QStringLiteral("ReadLog 1 30")}},
        {"a read ahead: reply garbled, no echo",
         {noEcho, fault, QStringLiteral("tower-garble:5")},
         {QStringLiteral("ReadLog 0 31"), QStringLiteral("ReadLog 0 15"), QStringLiteral("ReadLog 15 16")}},
        {"the program's block: confirmation lost",
         {fault, QStringLiteral("tower-drop:11")},
         {QStringLiteral("StartTaskDownload 0 0 26"), QStringLiteral("TransferData 0 26"),
          QStringLiteral("TransferData 0 26"), QStringLiteral("SelectProgram 0"),
          QStringLiteral("StartTaskDownload 0 0 26"), QStringLiteral("TransferData 0 26"), QStringLiteral("PlaySound 2")}},
        {"the program's block: confirmation garbled, no echo",
         {noEcho, fault, QStringLiteral("tower-garble:11")},
         {QStringLiteral("StartTaskDownload 0 0 26"), QStringLiteral("TransferData 0 26"), QStringLiteral("PlaySound 2")}},
        {"every reply 100 ms late", {fault, QStringLiteral("tower-delay:100")}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(startBrick(QStringList{QStringLiteral("--speed"), QStringLiteral("20")} + c.options, 30))
            << qPrintable(tower->errors());
        ASSERT_TRUE(showWindow());
        EXPECT_EQ(form->StatusBar1->panelText(0), QStringLiteral("Verbindung OK")) << qPrintable(boxes());
        EXPECT_EQ(form->MemSizeEdit->Number(), 30);

        QTest::mouseClick(form->GetDataBtn, Qt::LeftButton);
        EXPECT_TRUE(modal.boxes.empty()) << qPrintable(boxes());
        expectPresetGrid(30);

        QTest::mouseClick(form->PgrBtn, Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return !form->StatusBar1->panelText(1).isEmpty() || !modal.boxes.empty(); }, 15000));
        EXPECT_EQ(form->StatusBar1->panelText(1), QStringLiteral("Übertragung erfolgreich")) << qPrintable(boxes());
        EXPECT_TRUE(modal.boxes.empty()) << qPrintable(boxes());

        // Nothing else was asked twice (late is not lost: the control waits
        // long enough for a slow brick).
        const QRegularExpression repeat(QStringLiteral(" \\(repeat\\)$"));
        const QStringList all = tower->towerLines();
        EXPECT_EQ(all.filter(repeat), c.recovery.filter(repeat)) << qPrintable(lines(all));
        if (c.recovery.isEmpty())
            continue;
        QStringList heard = all;
        heard.removeIf([](const QString& l) {
            return l == QLatin1String("Alive") || l.startsWith(QLatin1String("Versions ")) ||
                   l.startsWith(QLatin1String("Stored "));
        });
        qsizetype at = -1;
        for (qsizetype i = 0; i + c.recovery.size() <= heard.size() && at < 0; ++i)
            if (heard.mid(i, c.recovery.size()) == c.recovery)
                at = i;
        EXPECT_GE(at, 0) << qPrintable(lines(heard));
    }
}

// A brick or a tower that cannot carry a read longer than the 50 records
// known to work, in each way it might fail: the download comes whole, with
// one longer read tried, through either tower.
TEST_F(TowerE2E, ADownloadPastAReadLimitComesWhole)
{
    const QRegularExpression longer(QStringLiteral("^ReadLog \\d+ (\\d+)$"));
    for (const char* kind : {"silent", "refuse", "cut"}) {
        for (const bool echo : {true, false}) {
            SCOPED_TRACE(std::string(kind) + (echo ? ", serial tower" : ", USB tower"));
            QStringList options{QStringLiteral("--speed"), QStringLiteral("20"), QStringLiteral("--fault"),
                                QStringLiteral("tower-read-limit:50:%1").arg(QLatin1String(kind))};
            if (!echo)
                options << QStringLiteral("--no-echo");
            ASSERT_TRUE(startBrick(options, 200)) << qPrintable(tower->errors());
            ASSERT_TRUE(showWindow());
            ASSERT_EQ(form->MemSizeEdit->Number(), 200) << qPrintable(boxes());
            QTest::mouseClick(form->GetDataBtn, Qt::LeftButton);
            EXPECT_TRUE(modal.boxes.empty()) << qPrintable(boxes());
            expectPresetGrid(200);  // the control's own tests read a log of distinct values so
            int pastLimit = 0;
            for (const QString& line : tower->towerLines())
                if (const QRegularExpressionMatch m = longer.match(line); m.hasMatch() && m.captured(1).toInt() > 50)
                    ++pastLimit;
            EXPECT_EQ(pastLimit, 1) << qPrintable(lines(tower->towerLines()));
        }
    }
}

// A brick that hears nothing (switched off, or not in front of the tower):
// the connect warns and gives up, within the control's bounds.
TEST_F(TowerE2E, BrickThatNeverAnswersGivesTheWarning)
{
    ASSERT_TRUE(startBrick({QStringLiteral("--fault"), QStringLiteral("tower-silent")})) << qPrintable(tower->errors());
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(showWindow());
    ASSERT_TRUE(spinUntil([&] { return !modal.boxes.empty(); }, 15000));
    const qint64 ms = clock.elapsed();
    std::printf("connect to a silent brick ended after %lld ms\n", static_cast<long long>(ms));
    // A bound against a hang, far above the control's own (under a second
    // for the greeting and the two tries of BrickResponds).
    EXPECT_LT(ms, 10000);
    ASSERT_EQ(modal.boxes.size(), 1u);
    EXPECT_EQ(modal.boxes[0].title, QStringLiteral("Warnung"));
    EXPECT_EQ(modal.boxes[0].text, QStringLiteral("Kein Kontakt zu Lego-Brick!"));
    EXPECT_EQ(form->StatusBar1->panelText(0), QStringLiteral("Keine Verbindung"));
    EXPECT_FALSE(form->PgrBtn->isEnabled());
    // The requests crossed the terminal and found no one to answer them.
    const QStringList heard = tower->towerLines();
    EXPECT_GE(heard.count(QStringLiteral("Alive")), 2) << qPrintable(lines(heard));
    EXPECT_EQ(tower->callLines(), QStringList{});
}

// The brick goes away after the connect (its process killed, or ended and its
// link removed) and another one comes in its place before the next click:
// the download reads the new brick's log, with no error.
TEST_F(TowerE2E, BrickStartedAgainBetweenTwoCallsAnswersTheNext)
{
    struct Case {
        const char* what;
        bool kill;
    };
    for (const Case& c : {Case{"killed", true}, Case{"ended", false}}) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(startBrick({QStringLiteral("--speed"), QStringLiteral("20")}, 5)) << qPrintable(tower->errors());
        ASSERT_TRUE(showWindow());
        ASSERT_EQ(form->StatusBar1->panelText(0), QStringLiteral("Verbindung OK")) << qPrintable(boxes());
        ASSERT_EQ(form->MemSizeEdit->Number(), 5);

        if (c.kill)
            tower->kill();
        else
            tower->stop();
        ASSERT_TRUE(replaceBrick({QStringLiteral("--speed"), QStringLiteral("20")}, 7)) << qPrintable(tower->errors());
        QTest::mouseClick(form->GetDataBtn, Qt::LeftButton);
        EXPECT_TRUE(modal.boxes.empty()) << qPrintable(boxes());
        EXPECT_EQ(form->MemSizeEdit->Number(), 7);
        EXPECT_EQ(form->StringGrid1->RowCount(), 8);
        EXPECT_EQ(form->StringGrid1->Cells(0, 7), QStringLiteral("7"));
        const QStringList heard = tower->towerLines();
        EXPECT_EQ(heard.mid(heard.size() - 2), (QStringList{QStringLiteral("ReadLog 0 1"), QStringLiteral("ReadLog 1 7")}))
            << qPrintable(lines(heard));
        // Whatever the first click met, the one after it reads the new brick.
        modal.clear();
        QTest::mouseClick(form->GetDataBtn, Qt::LeftButton);
        EXPECT_TRUE(modal.boxes.empty()) << qPrintable(boxes());
        EXPECT_EQ(form->MemSizeEdit->Number(), 7);
    }
}

// The tower pulled out in the middle of a download (its brick's process
// gone, the terminal hung up): the error report as ever, and the rows that
// came are kept in their file before it shows.
TEST_F(TowerE2E, ADownloadBrokenOffByAPulledTowerKeepsTheRowsThatCame)
{
    TestHome home;
    home.nameDocuments("$HOME/Dokumente");
    home.makeFolder(QStringLiteral("Dokumente"));
    const QString kept = home.path(QStringLiteral("Dokumente/Quorvel-Messungen"));
    ASSERT_TRUE(startBrick({QStringLiteral("--speed"), QStringLiteral("20")}, 100)) << qPrintable(tower->errors());
    ASSERT_TRUE(showWindow());
    ASSERT_EQ(form->MemSizeEdit->Number(), 100) << qPrintable(boxes());

    // Pulled once row 30 is shown.
    QTimer pull;
    QObject::connect(&pull, &QTimer::timeout, [&] {
        if (!form->StringGrid1->Cells(0, 30).isEmpty() && tower) {
            tower->kill();
            pull.stop();
        }
    });
    pull.start(0);
    QStringList filesWhenReported;
    modal.onMessage = [&](const ui::MessageBox&) { filesWhenReported = QDir(kept).entryList(QDir::Files); };
    QTest::mouseClick(form->GetDataBtn, Qt::LeftButton);
    modal.onMessage = nullptr;

    ASSERT_EQ(modal.boxes.size(), 1u) << "the download broke off";
    int came = 0;
    while (came < 100 && !form->StringGrid1->Cells(3, came + 1).isEmpty())
        ++came;
    EXPECT_GE(came, 30);
    EXPECT_LT(came, 100);
    ASSERT_EQ(filesWhenReported.size(), 1);
    QFile file(QDir(kept).filePath(filesWhenReported[0]));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), came + 1) << qPrintable(boxes());
    EXPECT_EQ(rows[0], QStringLiteral("Datennummer;Quellenart;Quellennr.;Wert"));
    for (int k = 1; k <= came; ++k) {
        QStringList shown;
        for (int c = 0; c < 4; ++c)
            shown << form->StringGrid1->Cells(c, k);
        EXPECT_EQ(rows[k], shown.join(QLatin1Char(';')));
        EXPECT_EQ(shown.value(1), QStringLiteral("Sensor Value"));
    }
    std::printf("[ figure   ] tower pulled after row 30: %d of 100 rows came and were kept; the report: %s\n", came,
                qPrintable(boxes()));
}

}  // namespace

namespace {

// The window's upload with one reply of its transfer lost, or that one and
// the next: the status bar says "Übertragung erfolgreich" and the brick
// holds exactly the program. The brick hears, for a connect and an upload:
// 1 Alive, 2 Alive, 3 Versions, 4 ReadLog 0 1; 5 ReadLog 0 1 (the upload's
// question), 6 SetLogSize, 7 SelectProgram, then the transfer: 8 SelectProgram,
// 9 StartTaskDownload, 10 TransferData.
class TransferLostReply : public TowerE2E, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(TransferLostReply, TheWindowStillSaysTheTransferWorked)
{
    const auto [k, lost] = GetParam();
    QStringList options{QStringLiteral("--speed"), QStringLiteral("20")};
    for (int i = 0; i < lost; ++i)
        options << QStringLiteral("--fault") << QStringLiteral("tower-drop:%1").arg(k + i);
    ASSERT_TRUE(startBrick(options, 5)) << qPrintable(tower->errors());
    ASSERT_TRUE(showWindow());
    ASSERT_EQ(form->StatusBar1->panelText(0), QStringLiteral("Verbindung OK")) << qPrintable(boxes());
    form->MemSizeEdit->setNumber(20);
    form->TimeEdit->setNumber(1000);
    modal.questionAnswers = {true};  // the five preset values go
    QTest::mouseClick(form->PgrBtn, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !form->StatusBar1->panelText(1).isEmpty() || !modal.boxes.empty(); }, 30000));
    EXPECT_EQ(form->StatusBar1->panelText(1), QStringLiteral("Übertragung erfolgreich")) << qPrintable(boxes());
    EXPECT_TRUE(modal.boxes.empty()) << qPrintable(boxes());

    const QStringList heard = tower->towerLines();
    static const char* const kinds[] = {"SelectProgram 0", "StartTaskDownload 0 0 26", "TransferData 0 26"};
    ASSERT_GE(heard.size(), k);
    EXPECT_EQ(heard[k - 1], QLatin1String(kinds[k - 8])) << qPrintable(lines(heard));
    // The window's program (README of spirit/): exactly it, and stored last.
    const QStringList stored = heard.filter(QRegularExpression(QStringLiteral("^Stored ")));
    ASSERT_FALSE(stored.isEmpty()) << qPrintable(lines(heard));
    EXPECT_EQ(stored.last(), QStringLiteral("Stored 0 0 26 320003420080820214370e6209004302640023b8010a278e8100"));
    // The good-transfer signal came after it.
    EXPECT_EQ(heard.last(), QStringLiteral("PlaySound 2")) << qPrintable(lines(heard));
}

const std::vector<std::pair<int, int>> kWindowTransferFaults = {{8, 1}, {9, 1}, {10, 1}, {8, 2}, {9, 2}, {10, 2}};

std::string windowTransferFaultName(const ::testing::TestParamInfo<std::pair<int, int>>& info)
{
    static const char* const names[] = {"Select", "Start", "Block"};
    return std::string(names[info.param.first - 8]) + (info.param.second == 1 ? "Lost" : "AndNextLost");
}

INSTANTIATE_TEST_SUITE_P(EveryExchange, TransferLostReply, ::testing::ValuesIn(kWindowTransferFaults),
                         windowTransferFaultName);

}  // namespace
