#pragma once
// Figures of a run's values in the visible range: how many, the smallest,
// the largest, their mean, and the straight line that fits them best
// (least squares), in the run's own units (value per second, or per entry
// where the interval is unknown).

#include <QVector>
#include <optional>

namespace viewer {

struct Line {
    double slope = 0;
    double intercept = 0;  // the value at x = 0
};

struct Stats {
    int count = 0;
    double min = 0;
    double max = 0;
    double mean = 0;
    // Nothing for fewer than two points or when all share one x.
    std::optional<Line> fit;
};

// The points of x/y (x ascending, as a run's times are) with lower <= x <= upper.
Stats statsIn(const QVector<double>& x, const QVector<double>& y, double lower, double upper);

}  // namespace viewer
