#include "plot.h"

#include <QPainter>
#include <QPainterPath>

namespace vbrick {

namespace {

constexpr double kPlotSeconds = 20;

}  // namespace

QColor inputColour(int input)
{
    static const QColor colours[protocol::tower::sensor::kInputs] = {QColor(200, 40, 40), QColor(30, 120, 200), QColor(30, 150, 60)};
    return colours[input];
}

Plot::Plot(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(240, 120);
    setAccessibleName(QStringLiteral("Verlauf der Eingänge"));
}

void Plot::add(double t, const Readings& raw)
{
    m_points.emplace_back(t, raw);
    while (!m_points.empty() && m_points.front().first < t - kPlotSeconds)
        m_points.pop_front();
    update();
}

void Plot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(250, 250, 245));
    p.setPen(QColor(210, 210, 200));
    const QRectF area = QRectF(rect()).adjusted(34, 8, -8, -18);
    for (int i = 0; i <= 4; ++i) {
        const double y = area.bottom() - area.height() * i / 4;
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        p.setPen(QColor(120, 120, 110));
        p.drawText(QRectF(0, y - 8, 30, 16), Qt::AlignRight | Qt::AlignVCenter, QString::number(i * 256));
        p.setPen(QColor(210, 210, 200));
    }
    p.setPen(QColor(120, 120, 110));
    p.drawText(QRectF(area.left(), area.bottom() + 2, area.width(), 16), Qt::AlignRight,
               QStringLiteral("roh 0–1023, letzte %1 s").arg(kPlotSeconds));
    if (m_points.size() < 2)
        return;
    const double tEnd = m_points.back().first;
    for (int input = 0; input < protocol::tower::sensor::kInputs; ++input) {
        QPainterPath path;
        bool first = true;
        for (const auto& [t, raw] : m_points) {
            const QPointF pt(area.right() - (tEnd - t) / kPlotSeconds * area.width(),
                             area.bottom() - raw[static_cast<std::size_t>(input)] / 1023.0 * area.height());
            if (first)
                path.moveTo(pt);
            else
                path.lineTo(pt);
            first = false;
        }
        p.setPen(QPen(inputColour(input), 1.6));
        p.drawPath(path);
    }
}

}  // namespace vbrick
