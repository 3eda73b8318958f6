// The viewer's drawing on a real display (bench/viewer/run gives it one):
// a 10,000-value run drawn from the moment it is chosen (goal: 50 ms), 20
// runs of 3,000 values overlaid and each zoom step redrawn (goal: 16 ms),
// and a folder of 2,000 kept runs listed (goal: 1 s). Each time runs to the
// end of the paint that shows it. Prints the figures and their ratio to the
// goal.

#include "viewer/window.h"
#include "viewer/kept_runs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

const QDateTime kStart(QDate(2026, 12, 18), QTime(8, 0));

// Counts the paints of a widget, so a time can run to the paint's end.
class PaintCount : public QObject {
public:
    explicit PaintCount(QWidget* w) { w->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Runs work, then the event loop until the widget has painted once more;
// the time in ms.
double untilPainted(QWidget* widget, const std::function<void()>& work)
{
    PaintCount count(widget);
    QElapsedTimer t;
    t.start();
    work();
    while (count.paints == 0 && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    // The paint event runs inside processEvents: it has ended here.
    return t.nsecsElapsed() / 1e6;
}

std::vector<int> logged(int n, int seed)
{
    std::vector<int> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[std::size_t(i)] = 200 + int(40 * std::sin(i / 200.0 + seed)) + (i * 7919 + seed) % 11;
    return v;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void line(const char* what, double ms, double goal)
{
    std::printf("%-44s %9.1f ms   goal %6.0f ms   ratio %.2f\n", what, ms, goal, ms / goal);
}

}  // namespace

int fail(const char* what)
{
    std::fprintf(stderr, "viewer_draw_bench: %s\n", what);
    return 1;
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString one = dir.filePath(QStringLiteral("one"));
    const QString twenty = dir.filePath(QStringLiteral("twenty"));
    const QString many = dir.filePath(QStringLiteral("many"));
    constexpr int kRepeats = 7;

    // One run of 10,000 values (and a short one to choose in between).
    const QString big = testsupport::keepRun(one, kStart, logged(10000, 0), testsupport::celsiusAt(1000, 10000));
    const QString small = testsupport::keepRun(one, kStart.addSecs(60), logged(10, 1), testsupport::celsiusAt(1000, 10));
    {
        viewer::Window w(one, {small});
        w.show();
        if (!QTest::qWaitForWindowExposed(&w))
            return fail("the window was not shown");
        std::vector<double> ms;
        for (int i = 0; i < kRepeats; ++i) {
            ms.push_back(untilPainted(w.graph(), [&] { w.choose({big}); }));
            untilPainted(w.graph(), [&] { w.choose({small}); });
        }
        if (w.graph()->graphCount() != 1 || w.graph()->graph(0)->dataCount() != 10)
            return fail("the short run is not drawn");
        line("10,000-value run drawn after choosing it", median(ms), 50);
    }

    // 20 runs of 3,000 values over each other, then zoom steps.
    QStringList runs;
    for (int r = 0; r < 20; ++r)
        runs << testsupport::keepRun(twenty, kStart.addSecs(60 * r), logged(3000, r), testsupport::celsiusAt(500, 3000));
    {
        viewer::Window w(twenty, {runs.front()});
        w.show();
        if (!QTest::qWaitForWindowExposed(&w))
            return fail("the window was not shown");
        const double all = untilPainted(w.graph(), [&] { w.choose(runs); });
        if (w.graph()->graphCount() != 20)
            return fail("not all 20 runs are drawn");
        std::vector<double> zoom;
        for (int i = 0; i < 2 * kRepeats; ++i)
            zoom.push_back(untilPainted(w.graph(), [&] { w.graph()->zoomBy(i < kRepeats ? 0.8 : 1.25); }));
        // For scale: the library's own drawing of the whole graph into its picture.
        std::vector<double> replot;
        for (int i = 0; i < kRepeats; ++i) {
            QElapsedTimer t;
            t.start();
            w.graph()->replot(QCustomPlot::rpImmediateRefresh);
            replot.push_back(t.nsecsElapsed() / 1e6);
        }
        line("20 runs of 3,000 values drawn after choosing", all, 50);
        std::printf("%-44s %9.1f ms\n", "  the whole graph's replot alone, for scale", median(replot));
        line("a zoom step of the 20 runs redrawn (median)", median(zoom), 16);
        line("a zoom step of the 20 runs redrawn (slowest)", *std::max_element(zoom.begin(), zoom.end()), 16);
    }

    // 2,000 kept runs of a lesson's size (60 values), each with its settings.
    for (int r = 0; r < 2000; ++r)
        testsupport::keepRun(many, kStart.addSecs(r), logged(60, r), testsupport::celsiusAt(1000, 60));
    {
        QElapsedTimer t;
        t.start();
        viewer::Window w(many);
        w.show();
        PaintCount painted(w.runView()->viewport());
        while (painted.paints == 0 && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        const double ms = t.nsecsElapsed() / 1e6;
        if (w.runList().rowCount() != 2000)
            return fail("not all 2,000 runs are listed");
        line("folder of 2,000 kept runs listed and shown", ms, 1000);
    }
    return 0;
}
