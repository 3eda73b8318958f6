// A datalog download into the window over the tower, at the tower's real
// 2400 baud (the virtual brick's stand-in paces every byte), against the wire
// time of the bytes that had to move. Also the longest single call of a
// download as the window makes it, one entry per call.

#include "app/application.h"
#include "app/main.h"
#include "ole/registry.h"
#include "spirit/register.h"
#include "spirit/spiritctrl.h"
#include "support/brick_process.h"
#include "support/recording_modal.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

const QUuid kClassId(QStringLiteral("{F1018E83-A196-11CF-B6FA-80D8E6F30000}"));

// The wire time of n bytes: 11 bits each at 2400 baud.
double wireMs(std::uint64_t bytes) { return static_cast<double>(bytes) * 11.0 * 1000.0 / 2400.0; }

struct Moved {
    std::uint64_t written = 0, read = 0;
};

Moved since(const spirit::TowerLink::Counters& now, const Moved& before)
{
    return {now.bytesWritten - before.written, now.bytesRead - before.read};
}

}  // namespace

int main(int argc, char** argv)
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : 200;
    const bool echo = !(argc > 2 && std::strcmp(argv[2], "--no-echo") == 0);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    ole::Scope com;
    QApplication qt(argc, argv);
    testsupport::RuntimeDir runtime;
    testsupport::RecordingModal modal;
    qputenv("QUORVEL_TOWER_1", QFile::encodeName(runtime.file(QStringLiteral("quorvel/tower-1"))));

    // Keep hold of the control the window creates, to read its counters.
    std::shared_ptr<spirit::SpiritCtrl> control;
    ole::registerClass(kClassId, QStringLiteral("SPIRIT.SpiritCtrl.1"), [&control] {
        control = std::make_shared<spirit::SpiritCtrl>();
        return control;
    });

    testsupport::BrickProcess brick(qEnvironmentVariable("TOWER_BENCH_TRACE"));
    QStringList options{QStringLiteral("--tower"), QStringLiteral("--log-preset"), QString::number(rows)};
    if (!echo)
        options << QStringLiteral("--no-echo");
    if (!brick.start(options)) {
        std::fprintf(stderr, "the virtual brick did not start: %s\n", qPrintable(brick.errors()));
        return 1;
    }

    TForm1 form;
    form.show();
    if (!QTest::qWaitForWindowActive(&form, 10000) || !control || !control->onTower()) {
        std::fprintf(stderr, "the window did not connect over the tower\n");
        return 1;
    }
    // The connect of the first activation has ended once the log size shows.
    if (!testsupport::spinUntil([&] { return form.MemSizeEdit->Number() == rows; }, 10000)) {
        std::fprintf(stderr, "the window's connect did not end\n");
        return 1;
    }
    const spirit::TowerLink::Counters& counters = control->tower().link().counters();
    const Moved before{counters.bytesWritten, counters.bytesRead};
    const std::uint64_t exchangesBefore = counters.exchanges, retriesBefore = counters.retries;
    QElapsedTimer timer;
    timer.start();
    form.GetDataBtnClick();
    const double windowMs = timer.nsecsElapsed() / 1e6;
    if (form.StringGrid1->RowCount() != rows + 1 || !modal.boxes.empty()) {
        std::fprintf(stderr, "download incomplete: %d rows%s%s\n", form.StringGrid1->RowCount(),
                     modal.boxes.empty() ? "" : ": ", modal.boxes.empty() ? "" : qPrintable(modal.boxes.front().text));
        return 1;
    }
    const Moved m = since(counters, before);
    // With the echo the tower reads back every byte it sent: that costs no
    // wire time of its own, the light is the same.
    const std::uint64_t replies = echo ? m.read - m.written : m.read;
    const std::uint64_t wire = m.written + replies;
    const std::uint64_t exchanges = counters.exchanges - exchangesBefore, retries = counters.retries - retriesBefore;

    // The longest call, the window's way: one entry per call.
    double longest = 0;
    for (int k = 0; k <= rows; ++k) {
        QElapsedTimer t;
        t.start();
        control->invoke(68, ole::InvokeKind::Method,
                        {ole::byVal(ole::Variant(std::int16_t(k))), ole::byVal(ole::Variant(std::int16_t(1)))}, 0);
        longest = std::max(longest, t.nsecsElapsed() / 1e6);
        if (qEnvironmentVariableIsSet("TOWER_BENCH_CALLS"))
            std::fprintf(stderr, "call %d: %.0f ms\n", k, t.nsecsElapsed() / 1e6);
    }

    std::printf("rows                        %d, %s\n", rows, echo ? "serial tower (echo)" : "no echo");
    std::printf("download into the window    %.0f ms (%.1f ms a row)\n", windowMs, windowMs / rows);
    std::printf("exchanges                   %llu (%llu retries)\n",
                static_cast<unsigned long long>(exchanges), static_cast<unsigned long long>(retries));
    std::printf("wire bytes                  %llu sent + %llu replies = %.2f a record (goal: at most 7)\n",
                static_cast<unsigned long long>(m.written), static_cast<unsigned long long>(replies),
                static_cast<double>(wire) / rows);
    std::printf("wire time of those bytes    %.0f ms\n", wireMs(wire));
    std::printf("ratio download / wire time  %.3f (goal: at most 1.2)\n", windowMs / wireMs(wire));
    std::printf("longest single call         %.0f ms (goal: about a second at most)\n", longest);
    form.close();
    return 0;
}
