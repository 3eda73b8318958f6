// A download of ROWS entries from the virtual brick into the window, with
// the viewer quorvel-messungen following the kept folder in a process of its
// own (as F2 starts it) against the same download without it (goal: at most
// 1.1). The two kinds take turns, so a change of the machine's load falls on
// both. Prints the medians, their ratio and the viewer's CPU time during the
// downloads, which shows that it followed.
// Usage: viewer_follow_bench [ROWS (3000)] [REPEATS (9)], on a display
// (bench/viewer/run gives it one).

#include "toolkit/application.h"
#include "app/main.h"
#include "measure/measurement.h"
#include "ole/registry.h"
#include "spirit/register.h"
#include "support/brick_process.h"
#include "support/recording_modal.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

// User and system CPU time of a process in ms, from /proc.
double cpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = stat.readAll().split(')').last().trimmed().split(' ');
    // After the name: state is field 3 of the file, utime 14 and stime 15.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

bool viewerWindowShown()
{
    QProcess search;
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                             QStringLiteral("^Quorvel-Messungen$")});
    return search.waitForFinished(5000) && !search.readAllStandardOutput().trimmed().isEmpty();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : 3000;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 9;
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
    qputenv("XDG_STATE_HOME", QFile::encodeName(home.filePath(QStringLiteral(".local/state"))));

    ole::Scope com;
    spirit::registerControl();
    QApplication qt(argc, argv);
    testsupport::RuntimeDir runtime;
    testsupport::RecordingModal modal;
    testsupport::BrickProcess brick(QString{});
    if (!brick.start({QStringLiteral("--log-preset"), QString::number(rows)}, 1)) {
        std::fprintf(stderr, "the virtual brick did not start: %s\n", qPrintable(brick.errors()));
        return 1;
    }
    const QString folder = measure::keptFolder();
    QDir().mkpath(folder);

    std::vector<double> without, with, viewerCpu;
    for (int i = 0; i < 2 * repeats; ++i) {
        const bool following = i % 2 == 1;
        QProcess viewer;
        if (following) {
            viewer.start(QStringLiteral(QUORVEL_VIEWER), {QStringLiteral("--folder"), folder});
            if (!viewer.waitForStarted(5000) || !testsupport::spinUntil(viewerWindowShown, 20000)) {
                std::fprintf(stderr, "the viewer did not show its window\n");
                return 1;
            }
            // Its first reading of the folder done: it has stopped using the CPU.
            const qint64 pid = viewer.processId();
            double last = cpuMs(pid);
            testsupport::spinUntil([&] {
                QThread::msleep(200);
                const double now = cpuMs(pid);
                const bool idle = now - last < 5;
                last = now;
                return idle;
            }, 20000);
        }
        TForm1 form;
        form.show();
        if (!QTest::qWaitForWindowActive(&form, 5000))
            return 1;
        const double cpuBefore = following ? cpuMs(viewer.processId()) : 0;
        QElapsedTimer timer;
        timer.start();
        form.GetDataBtnClick();
        const double ms = timer.nsecsElapsed() / 1e6;
        if (form.StringGrid1->RowCount() != rows + 1 || !modal.boxes.empty()) {
            std::fprintf(stderr, "download incomplete: %d rows\n", form.StringGrid1->RowCount());
            return 1;
        }
        (following ? with : without).push_back(ms);
        if (following) {
            viewerCpu.push_back(cpuMs(viewer.processId()) - cpuBefore);
            viewer.terminate();
            if (!viewer.waitForFinished(5000))
                viewer.kill();
        }
        form.close();
    }
    const double a = median(without), b = median(with);
    std::printf("rows                                %d, median of %d downloads each\n", rows, repeats);
    std::printf("download without the viewer         %.1f ms\n", a);
    std::printf("download with the viewer following  %.1f ms\n", b);
    std::printf("ratio with / without                %.3f (goal: at most 1.1)\n", b / a);
    std::printf("the viewer's CPU during a download  %.0f ms (it followed the growing file)\n", median(viewerCpu));
    return 0;
}
