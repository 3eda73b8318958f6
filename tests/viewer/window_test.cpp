// The viewer's window on a real X display, with runs kept by the
// measurement layer: axes, readout by mouse and keys, several runs, runs of
// unknown program, bad files left as they are, markers, zoom, figures, notes,
// output and a run that grows while it downloads.

#include "kept_runs.h"

#include "viewer/csvexport.h"
#include "viewer/printseam.h"
#include "viewer/window.h"
#include "measure/units.h"
#include "support/qstring_print.h"
#include "support/recording_modal.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMouseEvent>
#include <QFileInfo>
#include <QPrinter>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace testsupport;
using viewer::Window;

namespace {

const QDateTime kTaken(QDate(2026, 12, 18), QTime(10, 15, 3));

// 30 Celsius values in tenths, a curve with a top.
std::vector<int> celsiusValues()
{
    std::vector<int> v;
    // Rises by 3 up to index 15, then falls by 4 a step (3 - 7). Index 0 is 200, index 10 is 230,
    // the top at 15 is 245, index 16 is 241 and the last, 29, is 189. The tests' literal texts,
    // such as 23,0 °C at index 10, depend on these numbers, so a change here breaks them.
    for (int i = 0; i < 30; ++i)
        v.push_back(200 + 3 * i - (i > 15 ? 7 * (i - 15) : 0));
    return v;
}

QString cell(const QTableView* view, int row, int column)
{
    // Reads the display role, the text a user sees. A cell without data gives an empty string,
    // which the test with the bad files compares against.
    return view->model()->index(row, column).data().toString();
}

class ViewerWindowTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test writes its runs
    // without a valid temporary directory.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // A subfolder of the temporary directory, not the directory itself: exports and saved graphs
    // can go beside it without landing among the kept runs. It does not exist until something
    // creates it, which the download test makes use of.
    QString folder() const { return dir.filePath(QStringLiteral("Quorvel-Messungen")); }

    // Shows a new window on the folder; the files name the runs to choose at the start, and
    // without them it is the newest. A second call in one test destroys the window before, after
    // the new one is built, so references taken from the earlier window or its graph must not be
    // used any more.
    Window& open(const QStringList& files = {})
    {
        window = std::make_unique<Window>(folder(), files);
        window->show();
        window->activateWindow();
        // Keyboard focus and the mnemonics work only in an active window, so the tests that send
        // keys depend on this wait.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return *window;
    }

    // The graph's picture, for a person to look at (QUORVEL_VIEWER_SHOTS).
    void shot(const QString& name)
    {
        const QString shots = qEnvironmentVariable("QUORVEL_VIEWER_SHOTS");
        if (!shots.isEmpty())
            window->grab().save(QDir(shots).filePath(name + QStringLiteral(".png")));
    }

    QTemporaryDir dir;
    // Tests put the file name a save dialog is to return into saveAnswers and look in boxes for
    // the messages shown. An empty boxes is their proof that an action raised no complaint.
    RecordingModal modal;
    std::unique_ptr<Window> window;
};

// Checks one run from three sides, mouse, keys and table, which must all move the same cursor. 30
// values at 1 s put the last one at 29 s, so the axis ends at 29 and not at 30.
TEST_F(ViewerWindowTest, CelsiusRunAtOneSecondShowsTimeTemperatureAndTheReadout)
{
    const std::vector<int> logged = celsiusValues();
    const QString path = keepRun(folder(), kTaken, logged, celsiusAt(1000, 30));
    ASSERT_FALSE(path.isEmpty());
    Window& w = open();
    viewer::Graph* g = w.graph();
    // The newest run is chosen at the start.
    ASSERT_EQ(w.shown().size(), 1);
    EXPECT_EQ(g->xAxis->label(), QStringLiteral("Zeit in s"));
    EXPECT_EQ(g->yAxis->label(), QStringLiteral("Temperatur in °C"));
    EXPECT_DOUBLE_EQ(g->xAxis->range().lower, 0);
    EXPECT_DOUBLE_EQ(g->xAxis->range().upper, 29);
    EXPECT_EQ(cell(w.runView(), 0, viewer::RunListModel::Count), QStringLiteral("30"));
    EXPECT_EQ(cell(w.runView(), 0, viewer::RunListModel::Interval), QStringLiteral("1 s"));
    EXPECT_EQ(cell(w.runView(), 0, viewer::RunListModel::Taken), QStringLiteral("18.12.2026 10:15:03"));

    // The 11th point under the mouse: 10 s and the CSV's value / 10.
    const QString value = measure::germanNumber(logged[10] / 10.0, 1) + QStringLiteral(" °C");
    // The point's place in the widget is computed from the axes, so the test holds for any window
    // size. The conversion to int cuts off less than a pixel, and the cursor has to find the
    // nearest point itself.
    const QPoint at(int(g->xAxis->coordToPixel(10)), int(g->yAxis->coordToPixel(logged[10] / 10.0)));
    // Arrives from 20 pixels below, so that the second call is a real movement of the pointer onto
    // the point.
    QTest::mouseMove(g, at + QPoint(0, 20));
    QTest::mouseMove(g, at);
    // A spot is the run's index among those shown, then the point's index in that run: {0, 10} is
    // the 11th point of the first run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return g->cursorSpot() == viewer::Spot{0, 10}; }, 5000)) << w.readoutText().toStdString();
    EXPECT_TRUE(w.readoutText().contains(QStringLiteral(": 10 s, ") + value)) << w.readoutText().toStdString();
    shot(QStringLiteral("celsius-readout"));

    // The keys step point to point; the table follows.
    g->setFocus();
    QTest::keyClick(g, Qt::Key_Home);
    EXPECT_TRUE(w.readoutText().contains(QStringLiteral(": 0 s, 20,0 °C"))) << w.readoutText().toStdString();
    // Ten steps from the first point lead to index 10, the point the mouse found before, so the
    // same readout is expected: 10 s and 23,0 °C.
    for (int i = 0; i < 10; ++i)
        QTest::keyClick(g, Qt::Key_Right);
    EXPECT_TRUE(w.readoutText().contains(QStringLiteral(": 10 s, ") + value)) << w.readoutText().toStdString();
    EXPECT_EQ(w.valuesView()->currentIndex().row(), 10);
    EXPECT_EQ(cell(w.valuesView(), 10, 0), QStringLiteral("10 s"));
    EXPECT_EQ(cell(w.valuesView(), 10, 1), value);
    QTest::keyClick(g, Qt::Key_End);
    // One step beyond the last point: the cursor stays on index 29 and does not wrap round to the
    // start.
    QTest::keyClick(g, Qt::Key_Right);
    EXPECT_EQ(g->cursorSpot(), (viewer::Spot{0, 29}));
    // A row chosen in the table puts the cursor on its point.
    w.valuesView()->setFocus();
    // The opposite direction to the key steps above: here the table leads and the graph follows.
    // Row 5 holds 215, so the readout is 5 s and 21,5 °C.
    w.valuesView()->setCurrentIndex(w.valuesView()->model()->index(5, 0));
    EXPECT_EQ(g->cursorSpot(), (viewer::Spot{0, 5}));
    EXPECT_TRUE(w.readoutText().contains(QStringLiteral(": 5 s, 21,5 °C"))) << w.readoutText().toStdString();
}

// The two runs differ in length and interval, so an index in one is a different time in the other.
// That is what tells a cursor that keeps its time from one that keeps its index.
TEST_F(ViewerWindowTest, TwoRunsGiveTwoSeriesInTheirOwnColoursAndALegend)
{
    const QString a = keepRun(folder(), kTaken, celsiusValues(), celsiusAt(1000, 30));
    const QString b = keepRun(folder(), kTaken.addSecs(600), {210, 212, 215, 219, 224}, celsiusAt(2000, 5));
    // The older run is passed first on purpose: the order of the series must come from the time
    // taken, not from the order of the arguments.
    Window& w = open({a, b});
    viewer::Graph* g = w.graph();
    ASSERT_EQ(g->graphCount(), 2);
    EXPECT_NE(g->graph(0)->pen().color(), g->graph(1)->pen().color());
    EXPECT_TRUE(g->legend->visible());
    ASSERT_EQ(g->legend->itemCount(), 2);
    // Newest first in the list and in the legend.
    EXPECT_EQ(g->graph(0)->name(), QStringLiteral("18.12.2026 10:25:03"));
    EXPECT_EQ(g->graph(1)->name(), QStringLiteral("18.12.2026 10:15:03"));
    EXPECT_EQ(g->xAxis->label(), QStringLiteral("Zeit in s"));
    // The axis spans the longer run: the second ends at 8 s (four steps of 2 s), the first at 29
    // s.
    EXPECT_DOUBLE_EQ(g->xAxis->range().upper, 29);
    // The figures, a row a run, over what is visible.
    ASSERT_EQ(w.statsView()->model()->rowCount(), 2);
    EXPECT_EQ(cell(w.statsView(), 0, viewer::StatsModel::Count), QStringLiteral("5"));
    EXPECT_EQ(cell(w.statsView(), 0, viewer::StatsModel::Min), QStringLiteral("21,0 °C"));
    EXPECT_EQ(cell(w.statsView(), 0, viewer::StatsModel::Max), QStringLiteral("22,4 °C"));
    shot(QStringLiteral("two-runs"));

    // Down moves the cursor to the other run at the same time.
    g->setFocus();
    // With no cursor set yet, the first press lands on point 0 and the second on point 1, which is
    // 2 s in the run with a value every 2 s.
    QTest::keyClick(g, Qt::Key_Right);
    QTest::keyClick(g, Qt::Key_Right);
    EXPECT_EQ(g->cursorSpot(), (viewer::Spot{0, 1}));
    QTest::keyClick(g, Qt::Key_Down);
    // The time of 2 s is kept, not the index: in the run with a value every second that is point
    // 2, not point 1.
    EXPECT_EQ(g->cursorSpot(), (viewer::Spot{1, 2}));
    EXPECT_TRUE(w.readoutText().contains(QStringLiteral("10:15:03: 2 s,"))) << w.readoutText().toStdString();
}

// A run whose program is unknown (no settings, or settings of a program
// that did not take these records) shows entry numbers and raw values, and
// its axes and list say so.
TEST_F(ViewerWindowTest, RunOfUnknownProgramShowsEntryNumbersAndRawValues)
{
    const std::vector<int> logged{696, 700, 705, 711, 716, 720, 725, 730, 731, 735, 741, 744};
    measure::RunSettings otherInput = celsiusAt(1000, 12);
    // The records kept by keepRun come from input 1, so settings that name input 2 cannot belong
    // to them.
    otherInput.input = 2;
    const struct {
        const char* what;
        std::optional<measure::RunSettings> settings;
    } cases[] = {
        {"no settings file", std::nullopt},
        {"settings of another input", otherInput},
        {"settings of a program that takes fewer values", celsiusAt(1000, 5)},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each pass adds a second to the time taken, so the three runs get files of their own in
        // the same folder.
        const QString path = keepRun(folder(), kTaken.addSecs(++n), logged, c.settings);
        ASSERT_FALSE(path.isEmpty());
        Window& w = open({path});
        viewer::Graph* g = w.graph();
        EXPECT_EQ(g->xAxis->label(), measure::timeAxisLabel(std::nullopt));
        EXPECT_EQ(g->yAxis->label(), measure::valueAxisLabel(std::nullopt));
        // Without an interval there is no time to show, so the axis counts entries from 1 to 12
        // instead of starting at 0.
        EXPECT_DOUBLE_EQ(g->xAxis->range().lower, 1);
        EXPECT_DOUBLE_EQ(g->xAxis->range().upper, 12);
        // The runs of earlier passes are still in the folder and are listed too, so the row has to
        // be looked up by path.
        const int row = w.runList().rowOf(path);
        EXPECT_EQ(cell(w.runView(), row, viewer::RunListModel::Sensor), QStringLiteral("unbekannt"));
        EXPECT_EQ(cell(w.runView(), row, viewer::RunListModel::Interval), QStringLiteral("unbekannt"));
        // Index 10 is entry number 11, because entry numbers start at 1; its raw value is 741,
        // shown without a unit and not divided by 10.
        g->setCursorSpot({0, 10});
        EXPECT_TRUE(w.readoutText().endsWith(QStringLiteral(": Nr. 11, 741"))) << w.readoutText().toStdString();
        EXPECT_EQ(cell(w.valuesView(), 10, 1), QStringLiteral("741"));
        if (n == 1)
            shot(QStringLiteral("unknown-program"));
    }
}

// A damaged file and one that is not ours are listed with their reason; no
// action of the viewer changes a byte of them or of a kept run.
TEST_F(ViewerWindowTest, DamagedAndForeignFilesAreListedWithTheirReasonAndStayUnchanged)
{
    const QString good = keepRun(folder(), kTaken, celsiusValues(), celsiusAt(1000, 30));
    const QString damaged = keepRun(folder(), kTaken.addSecs(60), {200, 201, 202}, celsiusAt(1000, 3));
    QFile broken(damaged);
    ASSERT_TRUE(broken.open(QIODevice::Append));
    // The file starts as a valid run of three records. The first line added has a word where the
    // input's number belongs, so the damage sits behind good lines and the valid one after it must
    // not rescue the file.
    broken.write("4;Sensor Value;eins;203\n5;Sensor Value;1;204\n");
    broken.close();
    const QString foreign = QDir(folder()).filePath(QStringLiteral("Einkaufsliste.csv"));
    QFile other(foreign);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("Artikel;Menge\nMilch;2\n");
    other.close();
    QStringList files{good, damaged, foreign};
    std::map<QString, QByteArray> before;
    for (const QString& f : files)
        before[f] = md5Of(f);
    // The checksums cover the three CSVs; the list of names also catches a file added or removed,
    // such as a settings file created beside a bad CSV.
    const QStringList entriesBefore = QDir(folder()).entryList(QDir::Files);

    Window& w = open();
    ASSERT_EQ(w.runList().rowCount(), 3);
    for (const QString& bad : {damaged, foreign}) {
        SCOPED_TRACE(bad.toStdString());
        const int row = w.runList().rowOf(bad);
        ASSERT_GE(row, 0);
        // The expected text is the reader's own error, so the test holds the list to the reason
        // itself and not to a fixed wording.
        const protocol::Result<measure::Measurement> read = measure::readKept(bad);
        ASSERT_FALSE(read);
        EXPECT_EQ(cell(w.runView(), row, viewer::RunListModel::Sensor), QString::fromStdString(read.error()));
        EXPECT_EQ(cell(w.runView(), row, viewer::RunListModel::Count), QString());
    }
    shot(QStringLiteral("bad-files"));

    // Everything chosen, saved, exported, noted: only the good run is drawn,
    // and nothing of the files changes.
    w.runView()->selectAll();
    EXPECT_EQ(w.shown().size(), 1);
    // Outside the kept folder, since the window refuses to export into it and the list of names
    // must stay the same.
    modal.saveAnswers = {dir.filePath(QStringLiteral("alle.csv"))};
    w.exportChosen();
    for (const QString& bad : {damaged, foreign}) {
        w.runView()->setCurrentIndex(w.runList().index(w.runList().rowOf(bad), 0));
        EXPECT_FALSE(w.findChild<QWidget*>(QStringLiteral("NotizSpeichern"))->isEnabled());
        // Called directly because the disabled button cannot trigger it: the method itself must
        // also leave a bad file alone.
        w.saveNotesOfCurrent();
    }
    w.rescan();
    // The window is destroyed before the files are compared, so that anything written while it
    // closes would show as well.
    window.reset();
    for (const QString& f : files)
        EXPECT_EQ(md5Of(f), before[f]) << f.toStdString();
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), entriesBefore);
}

// At 0,5 s a value, index 4 is 2 s and index 14 is 7 s. The markers hold 21,2 °C and 24,2 °C, so
// the difference is 5 s and 3,0 °C and the slope 0,600 °C/s. Both points lie before the top at
// index 15, where the curve is a straight line.
TEST_F(ViewerWindowTest, MarkersTellDifferenceAndSlopeAndTheFiguresFollowTheZoom)
{
    const std::vector<int> logged = celsiusValues();
    keepRun(folder(), kTaken, logged, celsiusAt(500, 30));
    Window& w = open();
    viewer::Graph* g = w.graph();
    g->setCursorSpot({0, 4});
    QTest::keyClick(g, Qt::Key_1);
    g->setCursorSpot({0, 14});
    QTest::keyClick(g, Qt::Key_2);
    const double dy = (logged[14] - logged[4]) / 10.0;
    EXPECT_TRUE(w.markerText().contains(QStringLiteral("Marke 1: 2 s, 21,2 °C"))) << w.markerText().toStdString();
    EXPECT_TRUE(w.markerText().contains(QStringLiteral("Unterschied: 5 s, %1 °C").arg(measure::germanNumber(dy, 1))))
        << w.markerText().toStdString();
    EXPECT_TRUE(w.markerText().contains(QStringLiteral("Steigung: %1 °C/s").arg(measure::germanNumber(dy / 5, 3))))
        << w.markerText().toStdString();

    // A rectangle drawn from 0,6 s to 4,6 s: the figures are those of the
    // eight values from 1 s to 4,5 s.
    const auto px = [&](double t, double v) { return QPoint(int(g->xAxis->coordToPixel(t)), int(g->yAxis->coordToPixel(v))); };
    QTest::mousePress(g, Qt::RightButton, {}, px(0.6, 24));
    for (const QPoint& at : {px(2.2, 20), px(4.6, 18)}) {
        // The move event is built by hand so that it reports the right button as held. Its own
        // button is none, as is usual for a move, and the held button is what makes it a drag.
        QMouseEvent drag(QEvent::MouseMove, at, g->mapToGlobal(at), Qt::NoButton, Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(g, &drag);
    }
    QTest::mouseRelease(g, Qt::RightButton, {}, px(4.6, 18));
    EXPECT_FALSE(g->showsAll());
    // The corner is rounded to whole pixels, so the range can only be near 4,6 s.
    EXPECT_NEAR(g->xAxis->range().upper, 4.6, 0.1);
    // The figures follow at the next turn of the event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cell(w.statsView(), 0, viewer::StatsModel::Count) == QStringLiteral("8"); }, 5000))
        << cell(w.statsView(), 0, viewer::StatsModel::Count).toStdString();
    // The eight values are indices 2 to 9: 200 + 3 * 2 = 206 up to 200 + 3 * 9 = 227.
    EXPECT_EQ(cell(w.statsView(), 0, viewer::StatsModel::Min), QStringLiteral("20,6 °C"));
    EXPECT_EQ(cell(w.statsView(), 0, viewer::StatsModel::Max), QStringLiteral("22,7 °C"));
    // 0,3 °C a value at 0,5 s: 0,6 °C/s, on a line from 20,0 °C at 0 s.
    EXPECT_EQ(cell(w.statsView(), 0, viewer::StatsModel::Slope), QStringLiteral("0,600 °C/s"));
    EXPECT_EQ(cell(w.statsView(), 0, viewer::StatsModel::Intercept), QStringLiteral("20,0 °C"));

    // The wheel zooms, the key shows all again.
    const QCPRange zoomed = g->xAxis->range();
    QTest::keyClick(g, Qt::Key_Minus);
    EXPECT_GT(g->xAxis->range().size(), zoomed.size());
    QTest::keyClick(&w, Qt::Key_0, Qt::ControlModifier);
    EXPECT_TRUE(g->showsAll());
    // The last of 30 values at 0,5 s lies at 29 * 0,5 = 14,5 s.
    EXPECT_DOUBLE_EQ(g->xAxis->range().upper, 14.5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return cell(w.statsView(), 0, viewer::StatsModel::Count) == QStringLiteral("30"); }, 5000));
}

TEST_F(ViewerWindowTest, TitleAndNoteGoIntoTheSettingsFileOnly)
{
    const QString path = keepRun(folder(), kTaken, celsiusValues(), celsiusAt(1000, 30));
    // Kept without settings, so saving a title has to create the settings file here, while for the
    // other run it changes an existing one.
    const QString bare = keepRun(folder(), kTaken.addSecs(-60), {1, 2, 3});
    const QByteArray csvBefore = md5Of(path);
    Window& w = open({path, bare});
    for (const QString& run : {path, bare}) {
        SCOPED_TRACE(run.toStdString());
        w.runView()->setCurrentIndex(w.runList().index(w.runList().rowOf(run), 0));
        w.findChild<QLineEdit*>(QStringLiteral("Titel"))->setText(QStringLiteral("Wasser kühlt ab"));
        // The semicolon and the line break are there on purpose: both must come back unchanged
        // from the settings file.
        w.findChild<QPlainTextEdit*>(QStringLiteral("Notiz"))->setPlainText(QStringLiteral("200 ml; Fühler mittig\nzweite Zeile"));
        QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("NotizSpeichern")), Qt::LeftButton);
        const auto read = measure::readSettings(measure::settingsPathFor(run));
        // Two checks in one: the file could be read, and it holds settings. The lines below
        // dereference the value and need both.
        ASSERT_TRUE(read && read.value());
        EXPECT_EQ(read.value()->title, QStringLiteral("Wasser kühlt ab"));
        EXPECT_EQ(read.value()->note, QStringLiteral("200 ml; Fühler mittig\nzweite Zeile"));
    }
    EXPECT_TRUE(modal.boxes.empty()) << modal.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(md5Of(path), csvBefore);
    // The program stays as it was; the bare run's stays unknown.
    EXPECT_EQ(measure::readSettings(measure::settingsPathFor(path)).value()->intervalMs, 1000);
    // A settings file that exists only for a title must not pass for a known program, or the raw
    // values would be shown with an invented time and unit.
    EXPECT_TRUE(measure::readSettings(measure::settingsPathFor(bare)).value()->programUnknown());
    // Both runs carry this title by now, so the check holds whichever of them is drawn first.
    EXPECT_EQ(w.graph()->graph(0)->name(), QStringLiteral("Wasser kühlt ab"));
    EXPECT_EQ(cell(w.runView(), w.runList().rowOf(path), viewer::RunListModel::Title), QStringLiteral("Wasser kühlt ab"));
}

// The teacher corrects the program of a run: a run whose program another
// computer transferred gets its settings file, a known run a new interval;
// the graph, its axes, the values table, the list and the figures follow at
// once, and the CSV keeps every byte.
TEST_F(ViewerWindowTest, CorrectedSettingsGoIntoTheSettingsFileAndTheGraphFollows)
{
    const QString bare = keepRun(folder(), kTaken.addSecs(-60), celsiusValues());
    const QString known = keepRun(folder(), kTaken, celsiusValues(), celsiusAt(1000, 30));
    const QByteArray bareCsv = md5Of(bare), knownCsv = md5Of(known);
    Window& w = open({bare});
    auto* input = w.findChild<QComboBox*>(QStringLiteral("Eingang"));
    auto* type = w.findChild<QComboBox*>(QStringLiteral("Sensortyp"));
    auto* mode = w.findChild<QComboBox*>(QStringLiteral("Modus"));
    auto* interval = w.findChild<QLineEdit*>(QStringLiteral("Zeitintervall"));
    // The fields are found by object name. A renamed one would give a null pointer, so the test
    // stops here before any is used.
    ASSERT_TRUE(input && type && mode && interval);

    // The bare run: its input from the CSV, the rest unknown.
    w.runView()->setCurrentIndex(w.runList().index(w.runList().rowOf(bare), 0));
    // The records themselves name their input, so it is known even without settings; type, mode
    // and interval are not in the CSV.
    EXPECT_EQ(input->currentText(), QStringLiteral("1"));
    EXPECT_EQ(mode->currentText(), QStringLiteral("unbekannt"));
    EXPECT_TRUE(interval->text().isEmpty());
    type->setCurrentIndex(type->findText(measure::sensorTypeName(measure::TypeTemperature)));
    mode->setCurrentIndex(mode->findText(measure::sensorModeName(measure::ModeCelsius)));
    // By keyboard: the field's mnemonic, the number, Enter.
    QTest::keyClick(&w, Qt::Key_Z, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return interval->hasFocus(); }, 5000));
    // The Enter after it has to save by itself: no button is clicked for this run.
    QTest::keyClicks(interval, QStringLiteral("500"));
    QTest::keyClick(interval, Qt::Key_Return);
    EXPECT_TRUE(modal.boxes.empty()) << modal.texts().join(QLatin1Char('|')).toStdString();
    const auto written = measure::readSettings(measure::settingsPathFor(bare));
    ASSERT_TRUE(written && written.value());
    EXPECT_EQ(written.value()->input, 1);
    EXPECT_EQ(written.value()->mode, int(measure::ModeCelsius));
    EXPECT_EQ(written.value()->intervalMs, 500);
    viewer::Graph* g = w.graph();
    EXPECT_EQ(g->xAxis->label(), QStringLiteral("Zeit in s"));
    EXPECT_EQ(g->yAxis->label(), QStringLiteral("Temperatur in °C"));
    // The same 30 values now end at 29 * 0,5 = 14,5 s, and row 10 moves to 5 s with 230 shown as
    // 23,0 °C.
    EXPECT_DOUBLE_EQ(g->xAxis->range().upper, 14.5);
    EXPECT_EQ(cell(w.valuesView(), 10, 0), QStringLiteral("5 s"));
    EXPECT_EQ(cell(w.valuesView(), 10, 1), QStringLiteral("23,0 °C"));
    EXPECT_EQ(cell(w.runView(), w.runList().rowOf(bare), viewer::RunListModel::Interval), QStringLiteral("0,5 s"));
    // The figures are refreshed later by the event loop, so they are waited for. The unit at the
    // end tells them from the raw values shown before.
    EXPECT_TRUE(QTest::qWaitFor([&] { return cell(w.statsView(), 0, viewer::StatsModel::Max).endsWith(QStringLiteral("°C")); }, 5000));

    // The known run: only its interval changes, the rest of its file stays.
    w.runView()->setCurrentIndex(w.runList().index(w.runList().rowOf(known), 0));
    EXPECT_EQ(interval->text(), QStringLiteral("1000"));
    interval->setText(QStringLiteral("2000"));
    QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("EinstellungenSpeichern")), Qt::LeftButton);
    measure::RunSettings expected = celsiusAt(2000, 30);
    // The settings are compared as a whole, not only the interval: a field lost or reset while
    // saving, such as the slot or the time of the transfer, would fail here.
    EXPECT_EQ(*measure::readSettings(measure::settingsPathFor(known)).value(), expected);
    EXPECT_EQ(cell(w.runView(), w.runList().rowOf(known), viewer::RunListModel::Interval), QStringLiteral("2 s"));
    EXPECT_TRUE(modal.boxes.empty()) << modal.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(md5Of(bare), bareCsv);
    EXPECT_EQ(md5Of(known), knownCsv);
}

// A correction that makes no sense gets a German message and changes
// nothing: neither file, nor the graph; a run without a settings file gets
// none.
TEST_F(ViewerWindowTest, CorrectionThatMakesNoSenseIsRefusedWithAMessage)
{
    const struct {
        const char* what;
        bool hasSettings;
        QString interval;
        int input;  // 0: unknown
        const char* told;
    } cases[] = {
        {"interval 0", true, QStringLiteral("0"), 1, "kein Zeitintervall"},
        {"negative interval", true, QStringLiteral("-100"), 1, "kein Zeitintervall"},
        {"interval as text", false, QStringLiteral("eine Sekunde"), 1, "kein Zeitintervall"},
        {"interval with a decimal comma", true, QStringLiteral("1,5"), 1, "kein Zeitintervall"},
        {"an input the values did not come from", false, QStringLiteral("1000"), 2, "kamen von Eingang 1, nicht von Eingang 2"},
        {"no input", true, QStringLiteral("1000"), 0, "den Eingang angeben"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture's dialog record outlives a pass, so it is emptied to make the count of
        // exactly one message hold for each case.
        modal.clear();
        const QString path = keepRun(folder(), kTaken.addSecs(++n), celsiusValues(),
                                     c.hasSettings ? std::optional(celsiusAt(1000, 30)) : std::nullopt);
        const QString settingsPath = measure::settingsPathFor(path);
        // md5Of gives an empty array for a file it cannot open, so a run without settings starts
        // with an empty checksum here and must still have one after the refusal.
        const QByteArray csvBefore = md5Of(path), settingsBefore = md5Of(settingsPath);
        Window& w = open({path});
        const QString xLabel = w.graph()->xAxis->label();
        auto* input = w.findChild<QComboBox*>(QStringLiteral("Eingang"));
        // The first entry of the box stands for an unknown input; the numbered ones are looked up
        // by their text.
        input->setCurrentIndex(c.input == 0 ? 0 : input->findText(QString::number(c.input)));
        w.findChild<QLineEdit*>(QStringLiteral("Zeitintervall"))->setText(c.interval);
        w.saveSettingsOfCurrent();
        ASSERT_EQ(modal.boxes.size(), 1u);
        EXPECT_TRUE(modal.texts().join(QLatin1Char('|')).contains(QString::fromUtf8(c.told))) << modal.texts().join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(modal.texts().join(QLatin1Char('|')).contains(QStringLiteral("Nichts wurde geändert")));
        EXPECT_EQ(md5Of(path), csvBefore);
        EXPECT_EQ(md5Of(settingsPath), settingsBefore);
        EXPECT_EQ(QFileInfo::exists(settingsPath), c.hasSettings);
        EXPECT_EQ(w.graph()->xAxis->label(), xLabel);
    }
}

// The graph as PNG, SVG and PDF, printed through the print seam; the chosen
// runs as CSV. Nothing of it lands in the kept folder.
struct PdfPrinter : viewer::PrintSeam {
    // Registers itself for the whole process and takes itself out again when destroyed, so the
    // object has to live as long as the printing it is to catch, and two at a time would displace
    // each other.
    PdfPrinter() { viewer::setPrintSeam(this); }
    ~PdfPrinter() override { viewer::setPrintSeam(nullptr); }
    bool choosePrinter(QPrinter& printer, QWidget*) override
    {
        // Counted before the decision, so a cancelled request counts as well; the test expects 2
        // from one cancelled and one printed.
        ++asked;
        // No file name plays the user who cancels the print dialog.
        if (file.isEmpty())
            return false;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(file);
        return true;
    }
    QString file;
    int asked = 0;
};

QByteArray head(const QString& path, int n)
{
    QFile file(path);
    // May return fewer than n bytes when the file is shorter, and none when it cannot be opened,
    // so a file that was not written fails the comparison.
    return file.open(QIODevice::ReadOnly) ? file.read(n) : QByteArray();
}

TEST_F(ViewerWindowTest, GraphIsSavedAsPngSvgAndPdfAndPrinted)
{
    keepRun(folder(), kTaken, celsiusValues(), celsiusAt(1000, 30));
    Window& w = open();
    const struct {
        const char* suffix;
        QByteArray magic;
    } cases[] = {{"png", "\x89PNG"}, {"svg", "<?xml"}, {"pdf", "%PDF"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suffix);
        const QString file = dir.filePath(QStringLiteral("graph.") + QLatin1String(c.suffix));
        modal.saveAnswers = {file};
        w.saveGraph(QLatin1String(c.suffix));
        EXPECT_EQ(head(file, int(c.magic.size())), c.magic);
        EXPECT_TRUE(modal.boxes.empty()) << modal.texts().join(QLatin1Char('|')).toStdString();
        if (!qEnvironmentVariableIsEmpty("QUORVEL_VIEWER_SHOTS"))
            QFile::copy(file, QDir(qEnvironmentVariable("QUORVEL_VIEWER_SHOTS")).filePath(QFileInfo(file).fileName()));
    }
    // Reads up to 1 MiB and looks for the axis label as UTF-8, so the SVG has to carry its labels
    // as text and not only as drawn shapes.
    EXPECT_TRUE(head(dir.filePath(QStringLiteral("graph.svg")), 1 << 20).contains(QStringLiteral("Temperatur in °C").toUtf8()));

    PdfPrinter printer;
    w.printGraph();  // cancelled: nothing printed
    printer.file = dir.filePath(QStringLiteral("gedruckt.pdf"));
    w.printGraph();
    EXPECT_EQ(printer.asked, 2);
    EXPECT_EQ(head(printer.file, 4), "%PDF");

    // Into the kept folder: refused, with the reason.
    const QStringList kept = QDir(folder()).entryList(QDir::Files);
    modal.saveAnswers = {QDir(folder()).filePath(QStringLiteral("graph.png"))};
    w.saveGraph(QStringLiteral("png"));
    modal.saveAnswers = {QDir(folder()).filePath(QStringLiteral("export.csv"))};
    w.exportChosen();
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), kept);
    EXPECT_EQ(modal.boxes.size(), 2u);
}

TEST_F(ViewerWindowTest, ExportedCsvHasTimeAndValuesInTheirUnitSideBySide)
{
    const QString a = keepRun(folder(), kTaken, {215, 217, 220}, celsiusAt(250, 3));
    // Later than the first run, shorter and without settings: it comes first in the export, has
    // entry numbers instead of times and leaves its cells empty in the last row.
    const QString b = keepRun(folder(), kTaken.addSecs(60), {696, 700});
    Window& w = open({a, b});
    w.findChild<QLineEdit*>(QStringLiteral("Titel"));
    const QString file = dir.filePath(QStringLiteral("export.csv"));
    modal.saveAnswers = {file};
    w.exportChosen();
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QByteArray bytes = out.readAll();
    // The UTF-8 byte order mark, three bytes, is checked here and cut off below before the text is
    // split into lines.
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QLatin1Char('\n'));
    const QString entries = measure::timeAxisLabel(std::nullopt);
    const QString raw = measure::valueAxisLabel(std::nullopt);
    // Two columns a run, newest run first. At 250 ms the times of the older run are 0, 0,25 and
    // 0,5 s. Numbers have a decimal comma, which is why semicolons separate the cells. The empty
    // string at the end stands for the line break after the last row.
    const QStringList expected{
        QStringLiteral("18.12.2026 10:16:03: %1;18.12.2026 10:16:03: %2;18.12.2026 10:15:03: Zeit in s;"
                       "18.12.2026 10:15:03: Temperatur in °C")
            .arg(entries, raw),
        QStringLiteral("1;696;0;21,5"),
        QStringLiteral("2;700;0,25;21,7"),
        QStringLiteral(";;0,5;22,0"),
        QString(),
    };
    EXPECT_EQ(lines, expected);
}

// A download under way: its file appears in the folder and grows a line at
// a time; the viewer lists it, draws it and follows it, beside the runs
// kept before, and also when the folder did not exist when it started.
TEST_F(ViewerWindowTest, RunBeingDownloadedAppearsAndGrows)
{
    for (const bool earlierRun : {true, false}) {
        SCOPED_TRACE(earlierRun ? "beside an earlier run" : "into a folder that was not there");
        // Also clears what the first pass left. In the second pass nothing creates the folder
        // again before the window opens, so the window starts on a folder that does not exist.
        QDir(folder()).removeRecursively();
        if (earlierRun)
            keepRun(folder(), kTaken, celsiusValues(), celsiusAt(1000, 30));
        Window& w = open();
        ASSERT_EQ(w.shown().size(), earlierRun ? 1 : 0);
        const measure::RunSettings program = celsiusAt(1000, 40);
        // An hour later than the earlier run, so the new run is the newest and has to appear in
        // row 0.
        measure::KeptFile file(kTaken.addSecs(3600), folder());
        ASSERT_TRUE(file.append({9, 1, 180}));
        // The settings announce 40 values while the file holds one. A run shorter than its program
        // still counts as known, so time and unit can be shown from the first lines on; only more
        // records than the program takes would make it unknown.
        ASSERT_TRUE(measure::writeSettings(measure::settingsPathFor(file.path()), program));
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.runList().rowOf(file.path()) == 0; }, 5000));
        for (int k = 2; k <= 40; ++k) {
            // One record was written above, so k from 2 to 40 brings the file to 40. The short
            // wait after every tenth lets the window's event loop run while the file is still
            // incomplete.
            ASSERT_TRUE(file.append({9, 1, 180 + k}));
            if (k % 10 == 0)
                QTest::qWait(1);
        }
        const int runs = earlierRun ? 2 : 1;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // All three conditions are awaited together, because the list, the number of
                // series and the newest run's points need not be up to date at the same moment.
                return w.shown().size() == runs && w.graph()->graphCount() == runs &&
                       w.graph()->graph(0)->dataCount() == 40;
            },
            5000))
            << w.shown().size() << " runs shown";
        EXPECT_EQ(cell(w.runView(), 0, viewer::RunListModel::Count), QStringLiteral("40"));
        EXPECT_EQ(w.graph()->xAxis->label(), QStringLiteral("Zeit in s"));
        // 40 values at 1 s end at 39 s, beyond the 29 s of the earlier run, so the axis has to
        // have grown with the download.
        EXPECT_DOUBLE_EQ(w.graph()->xAxis->range().upper, 39);
        if (earlierRun)
            shot(QStringLiteral("download-grows"));
    }
}

}  // namespace
