// A firmware load as a user makes it: the loader's window, a test image
// (Quorvel ships no firmware), quorvel-brick --tower --no-firmware paced at
// the tower's 2400 baud, through a serial tower (echo) and a USB tower
// (none), on a clean line or through the light faults given. Prints the
// load's time against the wire time of the bytes it moved (requests and
// replies, the echo counted once), the longest the window's event loop stood
// still (goal at most 100 ms), and a "result" line bench/firmware/run reads.

#include "bench/support/loop_watch.h"
#include "firmware/window.h"
#include "protocol/srecord.h"
#include "protocol/transfer.h"
#include "support/brick_process.h"
#include "support/fake_tower_brick.h"
#include "support/firmware_image.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

using testsupport::BrickProcess;
using testsupport::RuntimeDir;

constexpr double kByteSeconds = 11.0 / 2400.0;

struct Figures {
    double seconds = 0;
    double longestStallMs = 0;
    firmware::Outcome outcome;
    int lost = 0;
};

bool loadOnce(const RuntimeDir& runtime, const QString& file, bool echo, const QStringList& faults, Figures* f)
{
    BrickProcess brick(runtime.file(echo ? QStringLiteral("echo.trace") : QStringLiteral("no-echo.trace")));
    QStringList options{QStringLiteral("--tower"), QStringLiteral("--no-firmware")};
    if (!echo)
        options << QStringLiteral("--no-echo");
    for (const QString& fault : faults)
        options << QStringLiteral("--fault") << fault;
    if (!brick.start(options)) {
        std::fprintf(stderr, "the virtual brick did not start: %s\n", qPrintable(brick.errors()));
        return false;
    }
    firmware::FirmwareWindow window;
    window.show();
    window.setFile(file);
    bool done = false, ok = false;
    QString text;
    QObject::connect(&window.job(), &firmware::LoadJob::loaded, [&](bool good, const firmware::Outcome& o, const QString& t) {
        done = true;
        ok = good;
        text = t;
        f->outcome = o;
    });
    LoopWatch watch;
    QTest::mouseClick(window.loadButton(), Qt::LeftButton);
    while (!done && watch.elapsedMs() < 30 * 60 * 1000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    f->seconds = watch.seconds();
    f->longestStallMs = watch.stop();
    if (!ok) {
        std::fprintf(stderr, "the load failed: %s\nthe brick's last trace lines:\n", qPrintable(text));
        const QStringList trace = brick.traceLines();
        for (const QString& line : trace.mid(std::max<qsizetype>(0, trace.size() - 40)))
            std::fprintf(stderr, "  %s\n", qPrintable(line));
        return false;
    }
    for (const QString& line : brick.traceLines())
        f->lost += line.startsWith(QStringLiteral("tower Lost"));
    return true;
}

// The same load against the tests' byte-level brick (a second brick of the
// protocol's rules, with a ROM that takes a repeated last block), paced at
// 2400 baud, through the loader itself. Faults: "reply:P", "heard:P" (percent
// of the bytes changed), "takes-again", "lose-step" (a receiver that can lose step).
bool loadFake(const std::vector<std::uint8_t>& image, bool echo, const QStringList& faults, Figures* f)
{
    testsupport::FakeTowerBrick brick;
    brick.setFirmware(0, 0);
    brick.setEcho(echo);
    brick.setDropHeader(!echo);
    brick.setByteMicros(tower::TowerLink::kByteMicros);
    for (const QString& fault : faults) {
        const QString value = fault.section(QLatin1Char(':'), 1);
        if (fault.startsWith(QLatin1String("reply:")))
            brick.setReplyNoise(value.toDouble(), 7);
        else if (fault.startsWith(QLatin1String("heard:")))
            brick.setRequestNoise(value.toDouble(), 7);
        else if (fault == QLatin1String("takes-again"))
            brick.setRepeatedLast(testsupport::FakeTowerBrick::RepeatedLast::TakesAgain);
        else if (fault == QLatin1String("lose-step"))
            brick.setLoseStep(true);
    }
    const auto read = protocol::srecord::readFirmware(testsupport::joinLines(testsupport::srecordLines(image)));
    if (!read)
        return false;
    firmware::Loader loader(tower::TowerDevice{QString::fromStdString(brick.slavePath()),
                                                echo ? tower::TowerDevice::Kind::Serial : tower::TowerDevice::Kind::Usb,
                                                {}});
    QElapsedTimer clock;
    clock.start();
    const auto r = loader.load(read.value());
    f->seconds = clock.nsecsElapsed() / 1e9;
    if (!r) {
        std::fprintf(stderr, "the load failed: %s\n", r.failure().text.c_str());
        return false;
    }
    f->outcome = r.value();
    const std::vector<std::uint8_t> held = brick.firmwareMemory();
    if (!brick.firmwareLoaded() || held.size() < image.size() || !std::equal(image.begin(), image.end(), held.begin())) {
        std::fprintf(stderr, "the brick does not hold the image\n");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const int bytes = argc > 1 ? std::atoi(argv[1]) : 4096;
    const char* which = argc > 2 ? argv[2] : "both";
    // The light: the virtual brick's tower faults (bench/firmware/run names them).
    const char* label = argc > 3 ? argv[3] : "clean";
    QStringList faults;
    for (int i = 4; i < argc; ++i)
        faults << QString::fromLocal8Bit(argv[i]);
    // "lookalikes": the image holds a header lookalike late in every block.
    const bool lookalikes = faults.removeAll(QStringLiteral("lookalikes")) > 0;
    std::vector<std::uint8_t> image = testsupport::firmwareImage(static_cast<std::size_t>(std::max(bytes, 0)));
    if (lookalikes)
        testsupport::plantHeaderLookalikes(image, 185);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    RuntimeDir runtime;
    QTemporaryDir files;
    const QString file = files.filePath(QStringLiteral("test-firmware.srec"));
    if (bytes < 100 || bytes > 0x8000 ||
        !testsupport::writeTextFile(file, testsupport::joinLines(testsupport::srecordLines(image)))) {
        std::fprintf(stderr, "usage: firmware_bench [BYTES 100..32768] [both|serial|usb] [LABEL [FAULT...]]\n");
        return 2;
    }
    const int blocks = static_cast<int>(protocol::transfer::Blocks::firmware(image).imageBlocks());
    std::printf("firmware load through the loader's window at 2400 baud: a test image of %d bytes%s, %d blocks, %s%s%s\n",
                bytes, lookalikes ? " with a header lookalike in every block" : "", blocks, label,
                faults.isEmpty() ? "" : ": ", qPrintable(faults.join(QLatin1Char(' '))));
    int failed = 0;
    for (const bool echo : {true, false}) {
        if ((echo && std::strcmp(which, "usb") == 0) || (!echo && std::strcmp(which, "serial") == 0))
            continue;
        Figures f;
        const char* tower = echo ? "serial" : "usb";
        const bool fake = std::strncmp(label, "fake", 4) == 0;
        if (fake ? !loadFake(image, echo, faults, &f)
                 : !loadOnce(runtime, file, echo, faults, &f)) {
            std::printf("result %s %s failed\n", label, tower);
            ++failed;
            continue;
        }
        const auto& c = f.outcome.counters;
        // The echo is the request's own light read back: on the wire once.
        const std::uint64_t wire = c.bytesWritten + (echo ? c.bytesRead - c.bytesWritten : c.bytesRead);
        const double wireSeconds = static_cast<double>(wire) * kByteSeconds;
        std::printf("\n%s, %s\n", echo ? "serial tower (echo)" : "USB tower (no echo)", label);
        std::printf("  exchanges                 %llu (%llu retried, %d restarts), %d heard in the brick's gap\n",
                    static_cast<unsigned long long>(c.exchanges), static_cast<unsigned long long>(c.retries),
                    f.outcome.restarts, f.lost);
        std::printf("  bytes on the pty          %llu written, %llu read%s\n",
                    static_cast<unsigned long long>(c.bytesWritten), static_cast<unsigned long long>(c.bytesRead),
                    echo ? " (echo included)" : "");
        std::printf("  load                      %.2f s (the loader's own: %.2f s)\n", f.seconds, f.outcome.seconds);
        std::printf("  wire time of its bytes    %.2f s (%llu bytes)\n", wireSeconds, static_cast<unsigned long long>(wire));
        std::printf("  ratio load / wire         %.3f\n", f.seconds / wireSeconds);
        // What the window's time left and the wait after a close rest on.
        std::printf("  one block                 %.2f s (the load over its %d blocks)\n", f.seconds / blocks, blocks);
        std::printf("  window's longest stall    %.1f ms (goal: at most 100 ms)\n", f.longestStallMs);
        // The image's own wire time: what a clean line's load costs at least.
        std::printf("result %s %s loaded %.2f %.2f\n", label, tower, f.seconds, wireSeconds);
        std::fflush(stdout);
    }
    return failed == 0 ? 0 : 1;
}
