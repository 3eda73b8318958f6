#include "stats.h"

#include <algorithm>

namespace viewer {

Stats statsIn(const QVector<double>& x, const QVector<double>& y, double lower, double upper)
{
    Stats s;
    const auto first = std::lower_bound(x.begin(), x.end(), lower);
    const auto last = std::upper_bound(first, x.end(), upper);
    const qsizetype from = first - x.begin();
    const qsizetype to = last - x.begin();
    if (from >= to)
        return s;
    s.count = int(to - from);
    s.min = s.max = y[from];
    // Sums about the first point keep the fit exact for long runs at large
    // times, where sums of squares of raw x would lose the low digits.
    const double x0 = x[from];
    double sumX = 0, sumY = 0, sumXX = 0, sumXY = 0;
    for (qsizetype i = from; i < to; ++i) {
        const double dx = x[i] - x0;
        s.min = std::min(s.min, y[i]);
        s.max = std::max(s.max, y[i]);
        sumX += dx;
        sumY += y[i];
        sumXX += dx * dx;
        sumXY += dx * y[i];
    }
    const double n = s.count;
    s.mean = sumY / n;
    const double spread = n * sumXX - sumX * sumX;
    if (s.count >= 2 && spread > 0) {
        const double slope = (n * sumXY - sumX * sumY) / spread;
        const double atX0 = (sumY - slope * sumX) / n;
        s.fit = Line{slope, atX0 - slope * x0};
    }
    return s;
}

}  // namespace viewer
