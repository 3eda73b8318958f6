#pragma once
// The graph of the chosen runs, on QCustomPlot: one curve a run, each in its
// own colour, with a legend and axis titles. A cursor sits on a point of a
// curve: the mouse puts it on the point nearest the pointer, the arrow keys
// step it from point to point (Up and Down to the next curve). Two markers
// take the cursor's point ("1" and "2") and tell the difference in time and
// value between them and the slope. The wheel zooms, a rectangle drawn with
// Shift or the right button zooms into it, a drag pans, "+" and "-" zoom by
// key and showAll() shows every point again. The figures of each curve's
// visible points follow every change of the range.
//
// The graph knows nothing of runs or units: each curve brings the texts of
// its numbers (formatX, formatY, formatSlope).

#include "viewer/stats.h"

#include <qcustomplot.h>

#include <QColor>
#include <QString>
#include <QVector>
#include <functional>
#include <optional>

class QPaintDevice;
class QPrinter;

namespace viewer {

struct Curve {
    QString name;           // the legend's text
    QVector<double> x, y;   // x ascending
    std::function<QString(double)> formatX;      // "10 s", "Nr. 11"
    std::function<QString(double)> formatDX;     // a difference: "10 s", "10 Messwerte"
    std::function<QString(double)> formatY;      // "21,5 °C"
    std::function<QString(double)> formatSlope;  // "0,25 °C/s"
};

// Where the cursor or a marker sits.
struct Spot {
    int curve = -1;
    int index = -1;
    bool operator==(const Spot&) const = default;
};

// The colour of the n-th curve: eight that stay apart for most colour
// vision, then further hues.
QColor curveColour(int n);

class Graph : public QCustomPlot {
    Q_OBJECT
public:
    explicit Graph(QWidget* parent = nullptr);

    // Shows these curves instead of the ones before, and all of their points.
    void setCurves(const QList<Curve>& curves, const QString& xTitle, const QString& yTitle);
    // Points that came since (a run that grows while it downloads). While the
    // whole graph is shown it stays so.
    void appendPoints(int curve, const QVector<double>& x, const QVector<double>& y);
    int curveCount() const { return int(m_curves.size()); }
    const Curve& curve(int n) const { return m_curves[n]; }

    // Every point in view again.
    void showAll();
    // Zooms about the middle of the view: factor < 1 comes closer.
    void zoomBy(double factor);
    // True while the view shows every point (no zoom or pan since).
    bool showsAll() const { return m_showsAll; }

    // The cursor; an invalid spot hides it.
    void setCursorSpot(Spot spot);
    Spot cursorSpot() const { return m_cursor; }
    // "Messung 1: 10 s, 21,5 °C", empty without a cursor.
    QString readout() const;
    // Sets marker 1 or 2 at the cursor's point.
    void setMarker(int which);
    std::optional<Spot> marker(int which) const { return m_markers[which - 1]; }
    // The two markers and their difference and slope, or what is missing.
    QString markerText() const;

    // Each curve's figures over its points in the visible x range.
    QList<Stats> visibleStats() const;

    // The graph as a file; false with the reason in error on failure.
    bool saveImage(const QString& path, QString* error);
    // Draws the graph onto a printer's page.
    void printOn(QPrinter& printer);

signals:
    void cursorMoved();
    void markersChanged();
    void viewChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    Spot nearest(const QPointF& pixel) const;
    void stepCursor(int by);
    void changeCurve(int by);
    void showCursor();
    void placeMarkers();
    QPointF pointOf(Spot spot) const;
    // Draws the whole graph, scaled to fit target, onto a device (a file, a page).
    void drawOn(QPaintDevice* device, const QRectF& target);

    QList<Curve> m_curves;
    Spot m_cursor;
    std::optional<Spot> m_markers[2];
    QCPItemTracer* m_cursorItem;
    QCPItemStraightLine* m_markerLines[2];
    bool m_showsAll = true;
    bool m_rectZoom = false;
    bool m_settingAll = false;
};

}  // namespace viewer
