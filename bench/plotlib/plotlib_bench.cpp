// The two plotting libraries Debian ships for Qt 6, side by side on what the
// viewer of the kept measurements asks of one: a 10,000-point run drawn, 20
// runs of 3,000 points drawn and zoomed, and the graph written as SVG and PDF.
// Each figure is the median of several drawings into the widget's own
// picture, offscreen. Prints the times and the ratio between the two, and
// QCustomPlot's with smoothed (antialiased) lines too.

#include <qcustomplot.h>

#include <QApplication>
#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QElapsedTimer>
#include <QLegend>
#include <QLineSeries>
#include <QPdfWriter>
#include <QSvgGenerator>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kRepeats = 7;
const QSize kSize(900, 560);

// Everything inside work is timed, preparation of the data included. Of seven sorted times, index
// 3 is the median, so one slow drawing does not shift the figure.
double medianMs(const std::function<void()>& work)
{
    std::vector<double> ms;
    for (int i = 0; i < kRepeats; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// A repeatable curve, so both libraries draw the same points: a sine shifted by one radian per run
// plus a jagged step of 0 to 12. For run 0 and i = 1 the step is 7919 % 13 = 2, giving about
// 202.1. The product fits a 32-bit int up to an i of about 271,000.
double value(int run, int i) { return 200 + 30 * std::sin(i / 300.0 + run) + (i * 7919 % 13); }

struct Figures {
    double one10k, twenty3k, zoom, svg, pdf;
};

// render() paints at once without the event loop, so the drawing falls within the measured time.
void paintNow(QWidget& w)
{
    QPixmap picture(w.size());
    w.render(&picture);
}

// The measurements depend on their order: the second fill leaves the runs in the plot, and zoom,
// SVG and PDF all work on them.
Figures customPlot(int runs, int points, bool smoothLines)
{
    QCustomPlot plot;
    plot.resize(kSize);
    plot.legend->setVisible(true);
    // The viewer draws its lines without smoothing once a graph is dense.
    if (!smoothLines)
        plot.setNotAntialiasedElements(QCP::aePlottables);
    plot.xAxis->setLabel(QStringLiteral("Zeit in s"));
    plot.yAxis->setLabel(QStringLiteral("Temperatur in °C"));
    auto fill = [&](int count, int n) {
        // Each repeat starts from an empty plot; otherwise the graphs would pile up and graph(r)
        // would name an old one.
        plot.clearGraphs();
        for (int r = 0; r < count; ++r) {
            QVector<double> x(n), y(n);
            for (int i = 0; i < n; ++i) {
                x[i] = i;
                y[i] = value(r, i);
            }
            // The last argument promises sorted keys and spares the library a sort. It holds
            // because x[i] is i; unsorted data would need false.
            plot.addGraph()->setData(x, y, true);
            // Hues are spread evenly: 20 runs lie 18 degrees apart and end at 342, within the
            // range fromHsv() accepts.
            plot.graph(r)->setPen(QPen(QColor::fromHsv(r * 360 / count, 200, 200)));
        }
        plot.rescaleAxes();
        plot.replot(QCustomPlot::rpImmediateRefresh);
        paintNow(plot);
    };
    Figures f{};
    f.one10k = medianMs([&] { fill(1, 10000); });
    f.twenty3k = medianMs([&] { fill(runs, points); });
    int step = 0;
    f.zoom = medianMs([&] {
        ++step;
        // The range moves by one each time, so no repeat asks for the range already set. After
        // seven repeats it stands at 107 to 1507, which is what the SVG and PDF then show.
        plot.xAxis->setRange(100 + step, 1500 + step);
        plot.replot(QCustomPlot::rpImmediateRefresh);
        paintNow(plot);
    });
    f.svg = medianMs([&] {
        // Writing to memory keeps the disk out of the figure.
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        QSvgGenerator svg;
        svg.setOutputDevice(&out);
        svg.setSize(kSize);
        svg.setViewBox(QRect(QPoint(), kSize));
        // Declared last and so destroyed first, the painter finishes the document while its
        // generator and buffer still exist, and within the timed work.
        QCPPainter painter(&svg);
        plot.toPainter(&painter, kSize.width(), kSize.height());
    });
    f.pdf = medianMs([&] {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        QPdfWriter pdf(&out);
        pdf.setPageSize(QPageSize(QPageSize::A4));
        pdf.setPageOrientation(QPageLayout::Landscape);
        QCPPainter painter(&pdf);
        plot.toPainter(&painter, kSize.width(), kSize.height());
    });
    return f;
}

Figures qtCharts(int runs, int points)
{
    QChart* chart = new QChart;
    // The view takes over the chart, and the chart takes over its axes and series, so nothing here
    // is deleted by hand.
    QChartView view(chart);
    view.resize(kSize);
    auto* axisX = new QValueAxis;
    auto* axisY = new QValueAxis;
    axisX->setTitleText(QStringLiteral("Zeit in s"));
    axisY->setTitleText(QStringLiteral("Temperatur in °C"));
    chart->addAxis(axisX, Qt::AlignBottom);
    chart->addAxis(axisY, Qt::AlignLeft);
    auto fill = [&](int count, int n) {
        // This deletes the old series but leaves the axes, which are attached again to each new
        // one.
        chart->removeAllSeries();
        // Start values outside all the data, so the first point replaces both. The range is
        // gathered by hand here, where customPlot() uses rescaleAxes().
        double lo = 1e9, hi = -1e9;
        for (int r = 0; r < count; ++r) {
            QList<QPointF> pts(n);
            for (int i = 0; i < n; ++i) {
                pts[i] = QPointF(i, value(r, i));
                lo = std::min(lo, pts[i].y());
                hi = std::max(hi, pts[i].y());
            }
            auto* s = new QLineSeries;
            s->replace(pts);
            // The series must belong to the chart before an axis can be attached to it.
            chart->addSeries(s);
            s->attachAxis(axisX);
            s->attachAxis(axisY);
        }
        axisX->setRange(0, n - 1);
        axisY->setRange(lo, hi);
        paintNow(view);
    };
    Figures f{};
    f.one10k = medianMs([&] { fill(1, 10000); });
    f.twenty3k = medianMs([&] { fill(runs, points); });
    int step = 0;
    f.zoom = medianMs([&] {
        ++step;
        // The same moving window as in customPlot(), so both zoom figures cover the same points.
        axisX->setRange(100 + step, 1500 + step);
        paintNow(view);
    });
    f.svg = medianMs([&] {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        QSvgGenerator svg;
        svg.setOutputDevice(&out);
        svg.setSize(kSize);
        QPainter painter(&svg);
        view.render(&painter);
    });
    f.pdf = medianMs([&] {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        QPdfWriter pdf(&out);
        QPainter painter(&pdf);
        view.render(&painter);
    });
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const Figures smooth = customPlot(20, 3000, true);
    const Figures c = customPlot(20, 3000, false);
    const Figures q = qtCharts(20, 3000);
    std::printf("%-32s %12s %12s %12s %10s\n", "", "QCustomPlot", "(smoothed)", "Qt Charts", "ratio");
    auto line = [](const char* what, double cp, double cps, double qc) {
        // The ratio leaves the smoothed column out: 4 ms against 8 ms for Qt Charts prints 2.00,
        // so above 1 QCustomPlot is the faster.
        std::printf("%-32s %9.2f ms %9.2f ms %9.2f ms %10.2f\n", what, cp, cps, qc, qc / cp);
    };
    line("one run of 10,000 points drawn", c.one10k, smooth.one10k, q.one10k);
    line("20 runs of 3,000 points drawn", c.twenty3k, smooth.twenty3k, q.twenty3k);
    line("zoom of the 20 runs redrawn", c.zoom, smooth.zoom, q.zoom);
    line("the 20 runs as SVG", c.svg, smooth.svg, q.svg);
    line("the 20 runs as PDF", c.pdf, smooth.pdf, q.pdf);
    std::printf("(ratio: Qt Charts / QCustomPlot with unsmoothed lines; medians of %d)\n", kRepeats);
    return 0;
}
