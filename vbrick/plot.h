#pragma once
// The panel's live plot: the three inputs' raw values over the last 20
// seconds of simulated time, one colour per input, drawn by QCustomPlot, the
// plotting library the viewer of the kept measurements uses too.

#include "protocol/tower.h"

#include <qcustomplot.h>

#include <QColor>
#include <array>

namespace vbrick {

// Input 0-2's colour, in the plot and beside its controls.
QColor inputColour(int input);

// One raw reading per input.
using Readings = std::array<int, protocol::tower::sensor::kInputs>;

class Plot : public QCustomPlot {
    Q_OBJECT
public:
    explicit Plot(QWidget* parent = nullptr);
    void add(double t, const Readings& raw);
    QSize sizeHint() const override { return {420, 160}; }
    QSize minimumSizeHint() const override { return {240, 120}; }
};

}  // namespace vbrick
