/*
 * Draws a scrolling chart with one line per input over a 20-second window that ends at the newest
 * sample. The constructor fixes the vertical scale and creates the graphs; add() then appends one
 * sample per graph, drops the old ones, shifts the time axis and asks for a redraw.
 */
#include "plot.h"

namespace vbrick {

namespace {

constexpr double kPlotSeconds = 20;
// The raw range of an input (0 to 1023) up to the top grid line, and a grid
// line every quarter of it.
constexpr double kRawTop = 1024;
constexpr double kRawGridStep = 256;

}  // namespace

QColor inputColour(int input)
{
    static const QColor colours[protocol::tower::sensor::kInputs] = {QColor(200, 40, 40), QColor(30, 120, 200), QColor(30, 150, 60)};
    return colours[input];
}

Plot::Plot(QWidget* parent) : QCustomPlot(parent)
{
    setMinimumSize(240, 120);
    setAccessibleName(QStringLiteral("Verlauf der Eingänge"));
    setBackground(QColor(250, 250, 245));
    axisRect()->setAutoMargins(QCP::msLeft | QCP::msBottom);
    axisRect()->setMargins(QMargins(0, 8, 8, 0));
    auto ticker = QSharedPointer<QCPAxisTickerFixed>::create();
    ticker->setTickStep(kRawGridStep);
    ticker->setScaleStrategy(QCPAxisTickerFixed::ssNone);
    yAxis->setTicker(ticker);
    yAxis->setRange(0, kRawTop);
    yAxis->setSubTicks(false);
    yAxis->grid()->setPen(QPen(QColor(210, 210, 200)));
    yAxis->setTickLabelColor(QColor(120, 120, 110));
    xAxis->setTickLabels(false);
    xAxis->setTicks(false);
    xAxis->grid()->setVisible(false);
    xAxis->setLabel(QStringLiteral("roh 0–1023, letzte %1 s").arg(kPlotSeconds));
    xAxis->setLabelColor(QColor(120, 120, 110));
    xAxis->setRange(-kPlotSeconds, 0);
    // Graphs are numbered in the order they are added, so graph(input) in add() finds the right
    // line.
    for (int input = 0; input < protocol::tower::sensor::kInputs; ++input)
        addGraph()->setPen(QPen(inputColour(input), 1.6));
}

void Plot::add(double t, const Readings& raw)
{
    for (int input = 0; input < protocol::tower::sensor::kInputs; ++input) {
        QCPGraph* g = graph(input);
        g->addData(t, raw[static_cast<std::size_t>(input)]);
        // Keeps the stored data bounded: at t = 30 everything before 10 goes, which matches the
        // axis range set below.
        g->data()->removeBefore(t - kPlotSeconds);
    }
    xAxis->setRange(t - kPlotSeconds, t);
    // Queued, so several samples added in one pass of the event loop cost one redraw.
    replot(rpQueuedReplot);
}

}  // namespace vbrick
