// The measurement layer's costs, on the machine's own disk (TMPDIR):
// - a 3,000-row download kept line by line as the rows come (one write a
//   record) against the same file written once at the end, per record;
// - a kept run of 3,000 and of 10,000 values read back with its settings;
// - a folder of 2,000 kept runs listed, and each one read.
// Prints medians and ratios; the goals are in the lines they concern.

#include "measure/keptfile.h"
#include "measure/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

const QDateTime kTaken(QDate(2026, 12, 18), QTime(10, 15, 3));

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Seconds for one run of `work`, median of `repeats`.
double timed(int repeats, const std::function<void()>& prepare, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        prepare();
        QElapsedTimer clock;
        clock.start();
        work();
        times.push_back(clock.nsecsElapsed() / 1e9);
    }
    return median(times);
}

measure::Measurement run(int values, const QDateTime& taken = kTaken)
{
    measure::Measurement m{taken, {}};
    for (int k = 1; k <= values; ++k)
        m.records.push_back({9, 1, 200 + k % 100});
    return m;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
    QTemporaryDir dir;
    const auto empty = [&] {
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
    };

    const measure::Measurement download = run(3000);
    const double byLine = timed(repeats, empty, [&] {
        measure::KeptFile file(download.taken, dir.path());
        for (const measure::Record& r : download.records)
            (void)file.append(r);
    });
    const double atEnd = timed(repeats, empty, [&] {
        QFile file(dir.filePath(QStringLiteral("am-ende.csv")));
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            file.write(measure::keptText(download));
    });
    std::printf("keeping 3000 rows line by line: %.2f ms (%.2f us a row); written once at the end: %.2f ms; "
                "ratio %.1f\n",
                byLine * 1e3, byLine / 3000 * 1e6, atEnd * 1e3, byLine / atEnd);

    for (int values : {3000, 10000}) {
        empty();
        const protocol::Result<QString> kept = measure::keep(run(values), dir.path());
        measure::RunSettings s = measure::transferSettings(0, 2, 5, 0, 100, values, false, 0, kTaken);
        (void)measure::writeSettings(measure::settingsPathFor(*kept), s);
        const double read = timed(repeats, [] {}, [&] {
            const protocol::Result<measure::Measurement> m = measure::readKept(*kept);
            const auto settings = measure::readSettings(measure::settingsPathFor(*kept));
            if (!m || m->records.size() != std::size_t(values) || !settings)
                std::printf("  read back wrong\n");
        });
        std::printf("reading a kept run of %d values and its settings: %.2f ms (goal of a 10000-value run drawn in "
                    "50 ms: %.0f %% of it)\n",
                    values, read * 1e3, read / 50e-3 * 100);
    }

    empty();
    for (int i = 0; i < 2000; ++i) {
        const protocol::Result<QString> kept = measure::keep(run(30, kTaken.addSecs(i)), dir.path());
        measure::RunSettings s = measure::transferSettings(0, 2, 5, 0, 100, 30, false, 0, kTaken.addSecs(i));
        (void)measure::writeSettings(measure::settingsPathFor(*kept), s);
    }
    const double list = timed(repeats, [] {}, [&] {
        if (measure::keptFiles(dir.path()).size() != 2000)
            std::printf("  listed wrong\n");
    });
    const double listRead = timed(std::max(1, repeats / 3), [] {}, [&] {
        for (const QString& path : measure::keptFiles(dir.path())) {
            (void)measure::readKept(path);
            (void)measure::readSettings(measure::settingsPathFor(path));
        }
    });
    std::printf("a folder of 2000 kept runs: listed in %.1f ms, listed and every run read in %.0f ms (goal 1 s: "
                "ratio %.2f)\n",
                list * 1e3, listRead * 1e3, listRead / 1.0);
    return 0;
}
