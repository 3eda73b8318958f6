// Download of a full log from the virtual brick into the window, against the
// same number of bare request/reply round trips on the same kind of socket.
// Prints both times, their ratio and the memory growth per downloaded row.
// With QUORVEL_BENCH_READER_LOG set (bench/download/run, with the
// accessibility bus), each download starts only once the screen reader has
// read the window, as it has when a pupil starts one.

#include "toolkit/application.h"
#include "app/main.h"
#include "ole/registry.h"
#include "spirit/call_link.h"
#include "spirit/register.h"
#include "protocol/socketpath.h"
#include "support/brick_process.h"  // the brick as a process
#include "support/recording_modal.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

// Lines in the reader's log: one for every window it has read.
int windowsRead(const QString& log)
{
    QFile file(log);
    return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
}

// Waits in the event loop itself, so every question of the reader is
// answered at once (QTest::qWaitFor sleeps between its turns).
bool waitForReader(const QString& log, int windows)
{
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (windowsRead(log) >= windows)
            loop.quit();
    });
    look.start(20);
    QTimer::singleShot(600000, &loop, [&loop] { loop.exit(1); });
    return loop.exec() == 0;
}

long peakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double bareRoundTrips(int port, int count)
{
    spirit::CallLink link;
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

    const QString readerLog = qEnvironmentVariable("QUORVEL_BENCH_READER_LOG");
    std::vector<double> bare, window, reading;
    long growthKiB = 0;
    for (int i = 0; i < repeats; ++i) {
        bare.push_back(bareRoundTrips(port, rows));

        TForm1 form;
        form.show();
        if (!QTest::qWaitForWindowActive(&form, 5000))  // connects on its first activation
            return 1;
        if (!readerLog.isEmpty()) {
            QElapsedTimer reader;
            reader.start();
            if (!waitForReader(readerLog, i + 1)) {
                std::fprintf(stderr, "the screen reader did not read the window\n");
                return 1;
            }
            reading.push_back(reader.nsecsElapsed() / 1e6);
        }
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
    if (!reading.empty()) {
        std::sort(reading.begin(), reading.end());
        std::printf("screen reader read window  %.1f ms before the download\n", reading[reading.size() / 2]);
    }
    std::printf("bare round trips           %.1f ms (%.1f us each)\n", b, 1000 * b / rows);
    std::printf("download into the window   %.1f ms (%.1f us a row)\n", w, 1000 * w / rows);
    std::printf("ratio window / bare        %.2f (goal: at most 3)\n", w / b);
    std::printf("peak memory growth         %ld KiB, %.3f KiB a row (goal: under 1)\n", growthKiB,
                double(growthKiB) / rows);
    return 0;
}
