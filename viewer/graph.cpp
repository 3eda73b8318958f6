/*
 * Draws measurement curves and lets the user read them by mouse and keyboard. Curve n in m_curves
 * is always plotted as graph n, and the cursor and both markers are spots, that is a curve and a
 * point index into those lists. Input moves the cursor through setCursorSpot, which checks the
 * spot and then updates tracer, accessible text and listeners. Axis changes are reported by
 * viewChanged, and m_showsAll remembers whether the view still follows all the data. The x values
 * of a curve must ascend, since searches and ranges rely on it. Images and prints share drawOn.
 */
#include "graph.h"

#include <QAccessible>
#include <QBuffer>
#include <QFileInfo>
#include <QPdfWriter>
#include <QPrinter>
#include <QSaveFile>
#include <QSvgGenerator>
#include <algorithm>
#include <cmath>
#include <limits>

namespace viewer {

namespace {

// How far the y range reaches beyond the values, so no curve lies on the frame.
constexpr double kValueMargin = 0.05;
// One zoom step of the keys, as about two turns of the wheel.
constexpr double kZoomStep = 0.8;
// A curve's line; plain (not smoothed) lines draw dense runs in a fraction
// of the time (bench/plotlib).
constexpr double kLineWidth = 1.5;

QString germanSentence(const QString& path, const QString& reason)
{
    return QStringLiteral("Die Datei %1 konnte nicht geschrieben werden: %2").arg(path, reason);
}

}  // namespace

QColor curveColour(int n)
{
    static const QColor colours[] = {
        QColor(0, 114, 178),  QColor(213, 94, 0),   QColor(0, 158, 115), QColor(204, 121, 167),
        QColor(86, 180, 233), QColor(230, 159, 0),  QColor(0, 0, 0),     QColor(140, 86, 75),
    };
    constexpr int known = int(std::size(colours));
    if (n < known)
        return colours[n];
    // Past the fixed colours the hue moves on by 137 degrees each time, so neighbours differ
    // clearly: the ninth curve gets hue 0, then 137, 274 and 51 (411 - 360).
    return QColor::fromHsv((n - known) * 137 % 360, 220, 190);
}

// Sets up the items that live as long as the plot: the tracer for the cursor and two marker lines,
// created hidden and owned by the plot. setCurves later replaces only the graphs.
Graph::Graph(QWidget* parent) : QCustomPlot(parent)
{
    setLocale(QLocale(QLocale::German, QLocale::Germany));
    setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    setNotAntialiasedElements(QCP::aeAll);
    // Plain lines go through the painter's fast path.
    setPlottingHints(QCP::phCacheLabels | QCP::phFastPolylines);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setMinimumSize(320, 220);
    setAccessibleName(QStringLiteral("Graph der gewählten Messungen"));
    legend->setVisible(false);
    legend->setBrush(QColor(255, 255, 255, 220));

    m_cursorItem = new QCPItemTracer(this);
    m_cursorItem->setStyle(QCPItemTracer::tsCrosshair);
    m_cursorItem->setPen(QPen(QColor(90, 90, 90), 1, Qt::DotLine));
    // The tracer sits on a measured point, never between two.
    m_cursorItem->setInterpolating(false);
    m_cursorItem->setVisible(false);
    for (auto*& line : m_markerLines) {
        line = new QCPItemStraightLine(this);
        line->setPen(QPen(QColor(200, 0, 0), 1.2, Qt::DashLine));
        line->setVisible(false);
    }
    for (QCPAxis* axis : {xAxis, yAxis}) {
        // Any range change from dragging, zooming or code ends the following of new data, except
        // while showAll itself sets the ranges.
        connect(axis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, [this] {
            if (!m_settingAll)
                m_showsAll = false;
            emit viewChanged();
        });
    }
}

// Replaces all curves and resets the cursor, the markers and the view, because old spots would
// point into lists that are gone. They are reset before showAll, whose signals may make listeners
// ask for them.
void Graph::setCurves(const QList<Curve>& curves, const QString& xTitle, const QString& yTitle)
{
    // The tracer lets go of its graph before clearGraphs deletes it.
    m_cursorItem->setGraph(nullptr);
    m_cursorItem->setVisible(false);
    clearGraphs();
    m_curves = curves;
    for (int n = 0; n < curveCount(); ++n) {
        QCPGraph* g = addGraph();
        // The flag says the keys are already sorted, so the plot does not sort them again.
        g->setData(m_curves[n].x, m_curves[n].y, true);
        g->setPen(QPen(curveColour(n), kLineWidth));
        g->setName(m_curves[n].name);
    }
    legend->setVisible(!m_curves.isEmpty());
    xAxis->setLabel(xTitle);
    yAxis->setLabel(yTitle);
    m_cursor = {};
    m_markers[0] = m_markers[1] = std::nullopt;
    placeMarkers();
    showAll();
    emit cursorMoved();
    emit markersChanged();
}

// Adds points at the end of curve n, so the cursor and markers keep pointing at the same points.
// The new x values must continue in ascending order, and y must be as long as x.
void Graph::appendPoints(int n, const QVector<double>& x, const QVector<double>& y)
{
    if (n < 0 || n >= curveCount() || x.isEmpty())
        return;
    m_curves[n].x += x;
    m_curves[n].y += y;
    graph(n)->addData(x, y, true);
    // A view showing everything grows with the data, while one the user has moved or zoomed stays
    // where it is.
    if (m_showsAll)
        showAll();
    else
        replot(rpQueuedReplot);
    emit viewChanged();
}

// Fits the axes to all points. The ends of x are read from the first and last point, while y has
// no order and is searched whole.
void Graph::showAll()
{
    double xLo = std::numeric_limits<double>::infinity(), xHi = -xLo, yLo = xLo, yHi = -xLo;
    for (const Curve& c : std::as_const(m_curves)) {
        if (c.x.isEmpty())
            continue;
        xLo = std::min(xLo, c.x.front());
        xHi = std::max(xHi, c.x.back());
        const auto [lo, hi] = std::minmax_element(c.y.begin(), c.y.end());
        yLo = std::min(yLo, *lo);
        yHi = std::max(yHi, *hi);
    }
    m_settingAll = true;
    // Still infinite means no curve has a point, so an empty plot gets the ranges 0 to 1.
    if (!std::isfinite(xLo)) {
        xAxis->setRange(0, 1);
        yAxis->setRange(0, 1);
    } else {
        // A single point, or points all at one x, would give a range of no width.
        if (xHi == xLo)
            xHi = xLo + 1;
        // Values from 20 to 30 get a margin of 0.5 and show 19.5 to 30.5. A flat curve at 20 gets
        // 1 and shows 19 to 21.
        const double margin = yHi > yLo ? (yHi - yLo) * kValueMargin : 1;
        xAxis->setRange(xLo, xHi);
        yAxis->setRange(yLo - margin, yHi + margin);
    }
    // Only after both ranges are set, or the handler in the constructor would clear m_showsAll.
    m_settingAll = false;
    m_showsAll = true;
    replot(rpQueuedReplot);
    emit viewChanged();
}

// Scales both axes about their centres: a factor below 1 zooms in, so 0 to 10 with 0.8 becomes 1
// to 9. The inverse, 1.25, leads back.
void Graph::zoomBy(double factor)
{
    xAxis->scaleRange(factor, xAxis->range().center());
    yAxis->scaleRange(factor, yAxis->range().center());
    replot(rpQueuedReplot);
}

// Needs a valid spot, as neither the curve nor the index is checked.
QPointF Graph::pointOf(Spot spot) const
{
    const Curve& c = m_curves[spot.curve];
    return {c.x[spot.index], c.y[spot.index]};
}

// A spot outside the curves is turned into the empty one, which hides the cursor. So a cursor with
// a curve of 0 or more can be used as an index without further checks.
void Graph::setCursorSpot(Spot spot)
{
    if (spot.curve < 0 || spot.curve >= curveCount() || spot.index < 0 || spot.index >= m_curves[spot.curve].x.size())
        spot = {};
    m_cursor = spot;
    showCursor();
}

void Graph::showCursor()
{
    if (m_cursor.curve < 0) {
        m_cursorItem->setVisible(false);
    } else {
        const QPointF p = pointOf(m_cursor);
        m_cursorItem->setGraph(graph(m_cursor.curve));
        m_cursorItem->setGraphKey(p.x());
        m_cursorItem->setVisible(true);
        // A point stepped to by key is brought into view.
        const QCPRange range = xAxis->range();
        // The view keeps its width and centres on the point: at 0 to 10, a step to 12 gives 7 to
        // 17. This also ends the following of new data.
        if (!range.contains(p.x()))
            xAxis->setRange(p.x() - range.size() / 2, p.x() + range.size() / 2);
    }
    const QString text = readout();
    setAccessibleDescription(text);
    // The description is set before the event, so a screen reader that asks on being told gets the
    // new text.
    QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
    replot(rpQueuedReplot);
    emit cursorMoved();
}

QString Graph::readout() const
{
    if (m_cursor.curve < 0)
        return {};
    const Curve& c = m_curves[m_cursor.curve];
    const QPointF p = pointOf(m_cursor);
    return QStringLiteral("%1: %2, %3").arg(c.name, c.formatX(p.x()), c.formatY(p.y()));
}

// Pins marker 1 or 2 to the cursor's present spot. It is a copy, so moving the cursor afterwards
// leaves the marker in place.
void Graph::setMarker(int which)
{
    if (m_cursor.curve < 0 || (which != 1 && which != 2))
        return;
    m_markers[which - 1] = m_cursor;
    placeMarkers();
    emit markersChanged();
}

void Graph::placeMarkers()
{
    for (int m = 0; m < 2; ++m) {
        QCPItemStraightLine* line = m_markerLines[m];
        line->setVisible(bool(m_markers[m]));
        if (m_markers[m]) {
            const double x = pointOf(*m_markers[m]).x();
            // Two points with the same x make the line vertical. The y values only have to differ,
            // as the line runs across the whole plot.
            line->point1->setCoords(x, 0);
            line->point2->setCoords(x, 1);
        }
    }
    replot(rpQueuedReplot);
}

QString Graph::markerText() const
{
    QStringList parts;
    for (int m = 0; m < 2; ++m) {
        if (!m_markers[m])
            continue;
        const Curve& c = m_curves[m_markers[m]->curve];
        const QPointF p = pointOf(*m_markers[m]);
        parts << QStringLiteral("Marke %1: %2, %3").arg(m + 1).arg(c.formatX(p.x()), c.formatY(p.y()));
    }
    if (parts.isEmpty())
        return QStringLiteral("Keine Marken gesetzt (Tasten 1 und 2 setzen sie am Cursor).");
    if (m_markers[0] && m_markers[1]) {
        const Curve& c = m_curves[m_markers[1]->curve];
        const QPointF a = pointOf(*m_markers[0]);
        const QPointF b = pointOf(*m_markers[1]);
        // Always marker 2 minus marker 1. Marks at (2, 10) and (6, 18) give 4 and 8, so a slope of
        // 2. With the marks swapped both differences turn negative and the slope stays 2.
        const double dx = b.x() - a.x();
        const double dy = b.y() - a.y();
        parts << QStringLiteral("Unterschied: %1, %2").arg(c.formatDX(dx), c.formatY(dy));
        // Both marks at the same x leave no slope to divide out, so a text says so instead.
        parts << (dx != 0 ? QStringLiteral("Steigung: %1").arg(c.formatSlope(dy / dx))
                          : QStringLiteral("Steigung: keine (gleiche Zeit)"));
    }
    return parts.join(QStringLiteral("; "));
}

// One result per curve, in curve order, over the x range in view. Zooming in y alone does not
// change which points count.
QList<Stats> Graph::visibleStats() const
{
    QList<Stats> out;
    const QCPRange range = xAxis->range();
    for (const Curve& c : m_curves)
        out << statsIn(c.x, c.y, range.lower, range.upper);
    return out;
}

// Finds the point for the mouse without going through every point: a binary search by x leaves two
// candidates per curve, one on each side of the pointer. The empty spot comes back when no curve
// has points.
Spot Graph::nearest(const QPointF& pixel) const
{
    Spot best;
    double bestDistance = std::numeric_limits<double>::infinity();
    const double key = xAxis->pixelToCoord(pixel.x());
    for (int n = 0; n < curveCount(); ++n) {
        const QVector<double>& x = m_curves[n].x;
        const qsizetype at = std::lower_bound(x.begin(), x.end(), key) - x.begin();
        // With x at 0, 1, 2 and the pointer at 1.4, the candidates are indices 1 and 2. Before the
        // first or after the last point one of them falls outside and is skipped.
        for (qsizetype i : {at - 1, at}) {
            if (i < 0 || i >= x.size())
                continue;
            const double dx = xAxis->coordToPixel(x[i]) - pixel.x();
            const double dy = yAxis->coordToPixel(m_curves[n].y[i]) - pixel.y();
            // Measured in pixels, because the axes have different units. The square is enough for
            // comparing, and on a tie the earlier curve wins.
            const double distance = dx * dx + dy * dy;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = {n, int(i)};
            }
        }
    }
    return best;
}

// Without a cursor the first step only puts it on the first point of curve 0, whatever the step.
// After that it stops at both ends: from index 3, a step of -10 lands on 0.
void Graph::stepCursor(int by)
{
    if (m_cursor.curve < 0) {
        if (curveCount() > 0 && !m_curves[0].x.isEmpty())
            setCursorSpot({0, 0});
        return;
    }
    const int last = int(m_curves[m_cursor.curve].x.size()) - 1;
    setCursorSpot({m_cursor.curve, std::clamp(m_cursor.index + by, 0, last)});
}

// Moves to the next curve in the direction of by that has points, and stays put when there is
// none, without wrapping round. If the other curve ends earlier, its last point is taken.
void Graph::changeCurve(int by)
{
    if (curveCount() == 0)
        return;
    if (m_cursor.curve < 0) {
        stepCursor(0);
        return;
    }
    const double key = pointOf(m_cursor).x();
    for (int n = m_cursor.curve + by; n >= 0 && n < curveCount(); n += by) {
        const QVector<double>& x = m_curves[n].x;
        if (x.isEmpty())
            continue;
        // The point of the other curve at the same time, or the next one.
        const qsizetype at = std::min(qsizetype(std::lower_bound(x.begin(), x.end(), key) - x.begin()), x.size() - 1);
        setCursorSpot({n, int(at)});
        return;
    }
}

void Graph::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    m_rectZoom = event->button() == Qt::RightButton ||
                 (event->button() == Qt::LeftButton && event->modifiers() & Qt::ShiftModifier);
    // The rectangle replaces the drag only while it is drawn.
    setSelectionRectMode(m_rectZoom ? QCP::srmZoom : QCP::srmNone);
    // The mode is set before the base class sees the press, as it then decides between a drag and
    // a rectangle.
    QCustomPlot::mousePressEvent(event);
}

void Graph::mouseMoveEvent(QMouseEvent* event)
{
    // With a button held the cursor stays still, so a drag or a rectangle does not pull it along.
    if (event->buttons() == Qt::NoButton) {
        const Spot spot = nearest(event->position());
        if (spot.curve >= 0 && !(spot == m_cursor))
            setCursorSpot(spot);
    }
    QCustomPlot::mouseMoveEvent(event);
}

void Graph::mouseReleaseEvent(QMouseEvent* event)
{
    // The base class goes first: it finishes the rectangle zoom and needs the mode still set for
    // that.
    QCustomPlot::mouseReleaseEvent(event);
    if (m_rectZoom) {
        m_rectZoom = false;
        setSelectionRectMode(QCP::srmNone);
    }
}

void Graph::keyPressEvent(QKeyEvent* event)
{
    const bool wide = event->modifiers() & Qt::ShiftModifier;
    switch (event->key()) {
    case Qt::Key_Right: stepCursor(wide ? 10 : 1); break;
    case Qt::Key_Left: stepCursor(wide ? -10 : -1); break;
    case Qt::Key_Home: if (m_cursor.curve >= 0) setCursorSpot({m_cursor.curve, 0}); else stepCursor(0); break;
    case Qt::Key_End:
        if (m_cursor.curve < 0)
            stepCursor(0);
        // Asked again, since stepCursor(0) sets no cursor when the first curve is empty.
        if (m_cursor.curve >= 0)
            setCursorSpot({m_cursor.curve, int(m_curves[m_cursor.curve].x.size()) - 1});
        break;
    case Qt::Key_Down: changeCurve(1); break;
    case Qt::Key_Up: changeCurve(-1); break;
    case Qt::Key_Plus: zoomBy(kZoomStep); break;
    case Qt::Key_Minus: zoomBy(1 / kZoomStep); break;
    case Qt::Key_1: setMarker(1); break;
    case Qt::Key_2: setMarker(2); break;
    default: QCustomPlot::keyPressEvent(event); return;
    }
    event->accept();
}

// Draws the plot as vectors, as large as fits the target without distortion and starting at its
// top left. A widget of 800 x 400 on a target of 1600 x 1200 is scaled by 2, the smaller of 2 and
// 3, and fills 1600 x 800.
void Graph::drawOn(QPaintDevice* device, const QRectF& target)
{
    const QSize size = this->size();
    QCPPainter painter(device);
    painter.setMode(QCPPainter::pmVectorized);
    // setMode adds a flag, so the vector mode set before stays on.
    painter.setMode(QCPPainter::pmNoCaching);
    const double scale = std::min(target.width() / size.width(), target.height() / size.height());
    painter.translate(target.topLeft());
    painter.scale(scale, scale);
    toPainter(&painter, size.width(), size.height());
}

// Builds the image in memory, choosing the format by the suffix in any letter case, and touches
// the path only once the bytes are complete. On failure error holds a German sentence for the
// user.
bool Graph::saveImage(const QString& path, QString* error)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (suffix == QLatin1String("png")) {
        if (!toPixmap().save(&buffer, "PNG")) {
            *error = germanSentence(path, QStringLiteral("Das Bild ließ sich nicht erzeugen."));
            return false;
        }
    } else if (suffix == QLatin1String("svg")) {
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(size());
        svg.setViewBox(rect());
        svg.setTitle(QStringLiteral("Quorvel-Messungen"));
        drawOn(&svg, rect());
    } else if (suffix == QLatin1String("pdf")) {
        QPdfWriter pdf(&buffer);
        pdf.setTitle(QStringLiteral("Quorvel-Messungen"));
        pdf.setPageSize(QPageSize(QPageSize::A4));
        pdf.setPageOrientation(QPageLayout::Landscape);
        pdf.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        // Width and height are read after size, orientation and margins are set, since they depend
        // on them. The painter in drawOn ends with the call, which completes the output in the
        // buffer.
        drawOn(&pdf, QRectF(0, 0, pdf.width(), pdf.height()));
    } else {
        *error = QStringLiteral("Die Datei %1 hat keine der Endungen .png, .svg oder .pdf.").arg(path);
        return false;
    }
    buffer.close();
    // A file is replaced whole or not at all: never half an image.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = germanSentence(path, file.errorString());
        return false;
    }
    return true;
}

void Graph::printOn(QPrinter& printer) { drawOn(&printer, QRectF(0, 0, printer.width(), printer.height())); }

}  // namespace viewer
