// A log download over the byte link: the brick control, created from its
// class id and called by DISPID as the window calls it, reads a log of
// N records as ReadLogEntries(k, 1) for k = 0..N from quorvel-brick --tower,
// paced at the tower's 2400 baud. Prints the wire bytes per record (what
// crossed the light path: requests and replies, the echo counted once) and
// the download's time against the wire time of those bytes.

#include "brick/SPIRITLib_TLB.h"
#include "ole/registry.h"
#include "spirit/register.h"
#include "spirit/spiritctrl.h"
#include "support/tower_process.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

using testsupport::RuntimeDir;
using testsupport::TowerProcess;

// 11 bits a byte (start, 8 data, odd parity, stop) at 2400 baud.
constexpr double kByteSeconds = 11.0 / 2400.0;
// The figures a download's bytes are held against: a record is a kind byte
// and a short, each with its complement; one record per request is a
// 15-byte request and a 13-byte reply.
constexpr double kRecordAloneBytes = 6;
constexpr double kOneRecordPerRequestBytes = 28;

ole::Variant readLog(ole::Control& control, int first, int count)
{
    const ole::Args args{ole::byVal(ole::Variant(static_cast<std::int16_t>(first))),
                         ole::byVal(ole::Variant(static_cast<std::int16_t>(count)))};
    return control.invoke(spiritlib::dispid::ReadLogEntries, ole::InvokeKind::Method, args, 0);
}

bool truth(ole::Control& control, ole::DispId id)
{
    return control.invoke(id, ole::InvokeKind::Method, {}, 0).toInt32() != 0;
}

struct Figures {
    double seconds = 0;
    double longestCallMs = 0;
    std::uint64_t written = 0, read = 0, exchanges = 0, retries = 0;
    int lost = 0;  // requests the brick heard inside its own gap (from its trace)
};

// One download of `records` records through a tower with or without echo.
bool download(const RuntimeDir& runtime, int records, bool echo, Figures* f)
{
    const QString trace = runtime.file(echo ? QStringLiteral("echo.trace") : QStringLiteral("no-echo.trace"));
    TowerProcess tower(runtime, trace);
    QStringList options{QStringLiteral("--log-preset"), QString::number(records)};
    if (!echo)
        options << QStringLiteral("--no-echo");
    if (!tower.start(options)) {
        std::fprintf(stderr, "the virtual brick did not start: %s\n", qPrintable(tower.errors()));
        return false;
    }
    auto control = std::dynamic_pointer_cast<spirit::SpiritCtrl>(ole::createObject(spiritlib::classId()));
    if (!control)
        return false;
    control->loadState(spiritlib::designState());
    try {
        // The window's connect: open, check, learn the log's fill.
        if (!truth(*control, spiritlib::dispid::OpenLink) || !control->onTower() ||
            !truth(*control, spiritlib::dispid::BrickResponds)) {
            std::fprintf(stderr, "no brick behind the tower\n");
            return false;
        }
        if (readLog(*control, 0, 1).at(2, 0).toInt32() != records + 1) {
            std::fprintf(stderr, "the log does not hold %d records\n", records);
            return false;
        }
        const spirit::TowerLink::Counters before = control->tower().link().counters();
        QElapsedTimer total;
        total.start();
        // The window's download: entry 0, then one entry per call.
        for (int k = 0; k <= records; ++k) {
            QElapsedTimer call;
            call.start();
            const ole::Variant e = readLog(*control, k, 1);
            f->longestCallMs = std::max(f->longestCallMs, call.nsecsElapsed() / 1e6);
            if (k > 0 && e.at(0, 0).toInt32() != 9) {
                std::fprintf(stderr, "entry %d is no sensor value\n", k);
                return false;
            }
        }
        f->seconds = total.nsecsElapsed() / 1e9;
        const spirit::TowerLink::Counters after = control->tower().link().counters();
        f->written = after.bytesWritten - before.bytesWritten;
        f->read = after.bytesRead - before.bytesRead;
        f->exchanges = after.exchanges - before.exchanges;
        f->retries = after.retries - before.retries;
        truth(*control, spiritlib::dispid::CloseLink);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the download failed: %s\n", e.what());
        return false;
    }
    for (const QString& line : tower.traceLines())
        f->lost += line.startsWith(QStringLiteral("tower Lost"));
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const int records = argc > 1 ? std::atoi(argv[1]) : 1000;
    const char* which = argc > 2 ? argv[2] : "both";
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ole::Scope com;
    spirit::registerControl();
    QApplication qt(argc, argv);
    RuntimeDir runtime;

    std::printf("log download over the tower at 2400 baud: %d records, ReadLogEntries(k, 1) for k = 0..%d\n", records,
                records);
    std::printf("per record: the records alone need %.0f wire bytes, one record per request %.0f\n",
                kRecordAloneBytes, kOneRecordPerRequestBytes);
    int failed = 0;
    for (const bool echo : {true, false}) {
        if ((echo && std::strcmp(which, "usb") == 0) || (!echo && std::strcmp(which, "serial") == 0))
            continue;
        Figures f;
        if (!download(runtime, records, echo, &f)) {
            ++failed;
            continue;
        }
        // The echo is the request's own light read back: on the wire once.
        const std::uint64_t wire = f.written + (echo ? f.read - f.written : f.read);
        const double wireSeconds = static_cast<double>(wire) * kByteSeconds;
        std::printf("\n%s\n", echo ? "serial tower (echo)" : "USB tower (no echo)");
        std::printf("  requests                  %llu (%llu retried), %d heard in the brick's gap\n",
                    static_cast<unsigned long long>(f.exchanges), static_cast<unsigned long long>(f.retries), f.lost);
        std::printf("  bytes on the pty          %llu written, %llu read%s\n",
                    static_cast<unsigned long long>(f.written), static_cast<unsigned long long>(f.read),
                    echo ? " (echo included)" : "");
        std::printf("  wire bytes per record     %.2f (goal: at most 7)\n", static_cast<double>(wire) / records);
        std::printf("  download                  %.2f s, %.1f ms a record, longest call %.0f ms\n", f.seconds,
                    1000 * f.seconds / records, f.longestCallMs);
        std::printf("  wire time of its bytes    %.2f s\n", wireSeconds);
        std::printf("  ratio download / wire     %.3f (goal: at most 1.2)\n", f.seconds / wireSeconds);
    }
    return failed == 0 ? 0 : 1;
}
