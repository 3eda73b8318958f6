// Download of a full log from the virtual brick into the window, against the
// same number of bare request/reply round trips on the same kind of socket.
// Prints both times, their ratio and the memory growth per downloaded row.

#include "toolkit/application.h"
#include "app/main.h"
#include "ole/registry.h"
#include "spirit/link.h"
#include "spirit/register.h"
#include "protocol/socketpath.h"
#include "support/brick_process.h"  // the brick as a process
#include "support/recording_modal.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

long peakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double bareRoundTrips(int port, int count)
{
    spirit::Link link;
    const spirit::Result<bool> opened = link.open(QString::fromStdString(protocol::sock::socketPath(port)));
    if (!opened || !opened.value()) {
        std::fprintf(stderr, "cannot open the link: %s\n", opened ? "nothing listens" : opened.error().c_str());
        std::exit(1);
    }
    QElapsedTimer timer;
    timer.start();
    for (int k = 1; k <= count; ++k) {
        if (!link.call(protocol::calllink::id::ReadLogEntries, {std::int16_t(k), 1}, 2000)) {
            std::fprintf(stderr, "round trip %d failed\n", k);
            std::exit(1);
        }
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    link.close();
    return ms;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    ole::Scope com;
    spirit::registerControl();
    QApplication qt(argc, argv);
    testsupport::RuntimeDir runtime;
    testsupport::RecordingModal modal;  // any box would be a failure; none may wait for a person

    constexpr int port = 1;  // the window's stored state names port 1
    testsupport::BrickProcess brick(QString{});
    if (!brick.start({QStringLiteral("--log-preset"), QString::number(rows)}, port)) {
        std::fprintf(stderr, "the virtual brick did not start: %s\n", qPrintable(brick.errors()));
        return 1;
    }

    std::vector<double> bare, window;
    long growthKiB = 0;
    for (int i = 0; i < repeats; ++i) {
        bare.push_back(bareRoundTrips(port, rows));

        TForm1 form;
        form.show();
        if (!QTest::qWaitForWindowActive(&form, 5000))  // connects on its first activation
            return 1;
        const long before = peakRssKiB();
        QElapsedTimer timer;
        timer.start();
        form.GetDataBtnClick();
        window.push_back(timer.nsecsElapsed() / 1e6);
        growthKiB = std::max(growthKiB, peakRssKiB() - before);
        if (form.StringGrid1->RowCount() != rows + 1 || !modal.boxes.empty()) {
            std::fprintf(stderr, "download incomplete: %d rows, %zu boxes%s%s\n", form.StringGrid1->RowCount(),
                         modal.boxes.size(), modal.boxes.empty() ? "" : ": ",
                         modal.boxes.empty() ? "" : qPrintable(modal.boxes.front().text));
            return 1;
        }
        form.close();
    }
    std::sort(bare.begin(), bare.end());
    std::sort(window.begin(), window.end());
    const double b = bare[bare.size() / 2], w = window[window.size() / 2];
    std::printf("rows                       %d (median of %d runs)\n", rows, repeats);
    std::printf("bare round trips           %.1f ms (%.1f us each)\n", b, 1000 * b / rows);
    std::printf("download into the window   %.1f ms (%.1f us a row)\n", w, 1000 * w / rows);
    std::printf("ratio window / bare        %.2f (goal: at most 3)\n", w / b);
    std::printf("peak memory growth         %ld KiB, %.3f KiB a row (goal: under 1)\n", growthKiB,
                double(growthKiB) / rows);
    return 0;
}
