#pragma once
// The panel's live plot: the three inputs' raw values over the last 20
// seconds of simulated time, one colour per input.

#include "protocol/tower.h"

#include <QColor>
#include <QWidget>
#include <array>
#include <deque>

namespace vbrick {

// Input 0-2's colour, in the plot and beside its controls.
QColor inputColour(int input);

// One raw reading per input.
using Readings = std::array<int, protocol::tower::sensor::kInputs>;

class Plot : public QWidget {
    Q_OBJECT
public:
    explicit Plot(QWidget* parent = nullptr);
    void add(double t, const Readings& raw);
    QSize sizeHint() const override { return {420, 160}; }
    QSize minimumSizeHint() const override { return {240, 120}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::deque<std::pair<double, Readings>> m_points;
};

}  // namespace vbrick
