// A log download over the byte link, as a user makes it: the window's
// Data-Download (ReadLogEntries(k, 1) for k = 0..N through the real brick
// control) against quorvel-brick --tower, paced at the tower's 2400 baud,
// through a serial tower (echo) and a USB tower (none). Prints the wire bytes
// per record (what crossed the light path: requests and replies, the echo
// counted once), the download's time against the wire time of those bytes,
// and the longest the window's event loop had to wait for one call. Then
// the same through light noise on the replies: the serial tower at 1 % and
// 5 %, and the USB tower at 5 % against the serial tower's time. Last, the
// window's program uploaded through the same light, each upload checked
// against what the brick holds.

#include "bench/support/answer_watch.h"
#include "toolkit/application.h"
#include "app/main.h"
#include "brick/SPIRITLib_TLB.h"
#include "ole/registry.h"
#include "spirit/spiritctrl.h"
#include "support/recording_modal.h"
#include "support/tower_process.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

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

struct Figures {
    double seconds = 0;
    double longestAnswerMs = 0;  // a posted question, as a screen reader's
    double longestPaintMs = 0;   // a repaint asked for
    std::uint64_t written = 0, read = 0, exchanges = 0, retries = 0;
    int lost = 0;  // requests the brick heard inside its own gap (from its trace)
};

// One download of `records` records through a tower with or without echo;
// `control` is the control the window creates.
// noisePercent: each byte of the brick's replies changed with this
// probability (the virtual brick's tower-noise fault), 0 for a clean line.
// loseLead: every reply loses its leading 55, as through the USB tower.
bool download(const RuntimeDir& runtime, const std::shared_ptr<spirit::SpiritCtrl>& control, int records, bool echo,
              double noisePercent, Figures* f, bool loseLead = false)
{
    const QString trace = runtime.file(QStringLiteral("%1-%2%3.trace")
                                           .arg(echo ? QStringLiteral("echo") : QStringLiteral("no-echo"))
                                           .arg(noisePercent)
                                           .arg(loseLead ? QStringLiteral("-no-lead") : QString()));
    TowerProcess tower(runtime, trace);
    QStringList options{QStringLiteral("--log-preset"), QString::number(records)};
    if (!echo)
        options << QStringLiteral("--no-echo");
    if (loseLead)
        options << QStringLiteral("--fault") << QStringLiteral("tower-lose-lead");
    if (noisePercent > 0)
        options << QStringLiteral("--fault") << QStringLiteral("tower-noise:%1").arg(noisePercent);
    if (!tower.start(options)) {
        std::fprintf(stderr, "the virtual brick did not start: %s\n", qPrintable(tower.errors()));
        return false;
    }
    testsupport::RecordingModal modal;  // any box is a failure; none may wait for a person
    TForm1 form;
    form.show();
    // The first activation connects: open, check, the log's fill.
    if (!QTest::qWaitForWindowActive(&form, 10000) || !testsupport::spinUntil([&] {
            return form.MemSizeEdit->Number() == records || !modal.boxes.empty();
        }, 20000) || !control || !control->onTower() || !modal.boxes.empty()) {
        std::fprintf(stderr, "the window did not connect over the tower%s%s\n", modal.boxes.empty() ? "" : ": ",
                     modal.boxes.empty() ? "" : qPrintable(modal.boxes.front().text));
        return false;
    }

    const tower::TowerLink::Counters before = control->tower().link().counters();
    // The clock runs from the click to the handler's end, the rows after
    // the last reply and the kept copy included.
    AnswerWatch watch;
    form.GetDataBtnClick();
    f->seconds = watch.seconds();
    watch.stop();
    f->longestAnswerMs = watch.longestAnswerMs();
    f->longestPaintMs = watch.longestPaintMs();
    if (form.StringGrid1->RowCount() != records + 1 || !modal.boxes.empty()) {
        std::fprintf(stderr, "download incomplete: %d rows%s%s\n", form.StringGrid1->RowCount(),
                     modal.boxes.empty() ? "" : ": ", modal.boxes.empty() ? "" : qPrintable(modal.boxes.front().text));
        return false;
    }
    const tower::TowerLink::Counters after = control->tower().link().counters();
    f->written = after.bytesWritten - before.bytesWritten;
    f->read = after.bytesRead - before.bytesRead;
    f->exchanges = after.exchanges - before.exchanges;
    f->retries = after.retries - before.retries;
    form.close();
    // "tower Lost 7", or "tower Lost 70 (9 times)" for more within a second.
    static const QRegularExpression times(QStringLiteral("\\((\\d+) times\\)$"));
    for (const QString& line : tower.traceLines()) {
        if (!line.startsWith(QStringLiteral("tower Lost")))
            continue;
        const QRegularExpressionMatch m = times.match(line);
        f->lost += m.hasMatch() ? m.captured(1).toInt() : 1;
    }
    return true;
}

void print(const char* title, const Figures& f, int records, bool echo)
{
    // The echo is the request's own light read back: on the wire once.
    const std::uint64_t wire = f.written + (echo ? f.read - f.written : f.read);
    const double wireSeconds = static_cast<double>(wire) * kByteSeconds;
    std::printf("\n%s\n", title);
    std::printf("  requests                  %llu (%llu retried), %d heard in the brick's gap\n",
                static_cast<unsigned long long>(f.exchanges), static_cast<unsigned long long>(f.retries), f.lost);
    std::printf("  bytes on the pty          %llu written, %llu read%s\n", static_cast<unsigned long long>(f.written),
                static_cast<unsigned long long>(f.read), echo ? " (echo included)" : "");
    std::printf("  records per request       %.2f\n", static_cast<double>(records) / static_cast<double>(f.exchanges));
    std::printf("  wire bytes per record     %.2f (goal on a clean line: at most 7)\n", static_cast<double>(wire) / records);
    std::printf("  download                  %.2f s, %.1f ms a record\n", f.seconds, 1000 * f.seconds / records);
    std::printf("  wire time of its bytes    %.2f s\n", wireSeconds);
    const double recordSeconds = records * kRecordAloneBytes * kByteSeconds;
    std::printf("  record data's wire time   %.2f s\n", recordSeconds);
    std::printf("  ratio download / records  %.3f (goal on a clean line: at most 1.1)\n", f.seconds / recordSeconds);
    std::printf("  ratio download / wire     %.3f\n", f.seconds / wireSeconds);
    std::printf("  window's longest wait     %.0f ms for an answer, %.0f ms for a repaint (goal: at most 250)\n",
                f.longestAnswerMs, f.longestPaintMs);
    std::fflush(stdout);
}

}  // namespace

struct Uploads {
    int good = 0;       // "Übertragung erfolgreich" and the brick holds the program
    int reported = 0;   // a failure the window reported
    int wrong = 0;      // the window said good but the brick holds something else
    double seconds = 0;
    QString stored;     // what the brick stored last, as its trace says
};

// `n` uploads of the window's program through a tower with `noisePercent`
// of the reply bytes changed; each checked against `expected` (what a clean
// line stored; empty: take it from the first).
bool uploads(const RuntimeDir& runtime, int n, bool echo, double noisePercent, const QString& expected, Uploads* u)
{
    TowerProcess tower(runtime, runtime.file(QStringLiteral("upload-%1-%2.trace").arg(echo).arg(noisePercent)));
    QStringList options;
    if (!echo)
        options << QStringLiteral("--no-echo") << QStringLiteral("--fault") << QStringLiteral("tower-lose-lead");
    if (noisePercent > 0)
        options << QStringLiteral("--fault") << QStringLiteral("tower-noise:%1:3").arg(noisePercent);
    if (!tower.start(options)) {
        std::fprintf(stderr, "the virtual brick did not start: %s\n", qPrintable(tower.errors()));
        return false;
    }
    testsupport::RecordingModal modal;
    TForm1 form;
    form.show();
    if (!QTest::qWaitForWindowActive(&form, 10000) ||
        !testsupport::spinUntil([&] { return !form.StatusBar1->panelText(0).isEmpty(); }, 20000)) {
        std::fprintf(stderr, "the window did not connect over the tower\n");
        return false;
    }
    auto lastStored = [&] {
        const QStringList t = tower.towerLines();
        for (qsizetype i = t.size() - 1; i >= 0; --i)
            if (t[i].startsWith(QLatin1String("Stored ")))
                return t[i].mid(7);
        return QString();
    };
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < n; ++i) {
        form.StatusBar1->setPanelText(1, QString());
        modal.boxes.clear();
        form.PgrBtnClick();
        testsupport::spinUntil([&] { return !form.StatusBar1->panelText(1).isEmpty() || !modal.boxes.empty(); }, 60000);
        const bool said = form.StatusBar1->panelText(1) == QStringLiteral("Übertragung erfolgreich");
        // The brick's trace line comes a moment after its reply.
        if (said)
            testsupport::spinUntil([&] { return !lastStored().isEmpty(); }, 2000);
        const QString held = lastStored();
        const QString want = expected.isEmpty() ? held : expected;
        if (!said)
            ++u->reported;
        else if (held != want)
            ++u->wrong;
        else
            ++u->good;
        u->stored = held;
    }
    u->seconds = clock.nsecsElapsed() / 1e9;
    form.close();
    return true;
}

// One run of the benchmark: its arguments, the registered control, and what
// the steps hand on to each other.
struct Run {
    const RuntimeDir& runtime;
    const std::shared_ptr<spirit::SpiritCtrl>& control;
    std::vector<int> sizes;  // the clean downloads' records, each on both towers
    const char* which;
    int noisyRecords;
    bool uploadsOnly;  // "uploads": the program uploads alone
    int failed = 0;
    double cleanMsPerRecord = 0;    // through the serial tower, clean
    double serialNoisySeconds = 0;  // through the serial tower, at the last noise level
};

// One line of the table the clean downloads end with.
struct TableRow {
    const char* tower;
    int records;
    double againstRecords, againstWire, answerMs, paintMs;
};

// The serial and the USB tower on a clean line, at each size.
void cleanDownloads(Run& r)
{
    std::vector<TableRow> table;
    for (const int records : r.sizes) {
        for (const bool echo : {true, false}) {
            if (std::strcmp(r.which, "none") == 0 || r.uploadsOnly || (echo && std::strcmp(r.which, "usb") == 0) ||
                (!echo && std::strcmp(r.which, "serial") == 0))
                continue;
            Figures f;
            if (!download(r.runtime, r.control, records, echo, 0, &f)) {
                ++r.failed;
                continue;
            }
            if (echo)
                r.cleanMsPerRecord = 1000 * f.seconds / records;
            const QByteArray title = QStringLiteral("%1, %2 records")
                                         .arg(echo ? QStringLiteral("serial tower (echo)") : QStringLiteral("USB tower (no echo)"))
                                         .arg(records)
                                         .toUtf8();
            print(title.constData(), f, records, echo);
            const std::uint64_t wire = f.written + (echo ? f.read - f.written : f.read);
            table.push_back({echo ? "serial" : "USB", records, f.seconds / (records * kRecordAloneBytes * kByteSeconds),
                             f.seconds / (static_cast<double>(wire) * kByteSeconds), f.longestAnswerMs, f.longestPaintMs});
        }
    }
    if (table.empty())
        return;
    std::printf("\nclean line, click to the end of the download\n");
    std::printf("  %-7s %8s  %12s  %12s  %26s\n", "tower", "records", "x records", "x all bytes", "longest wait answer/paint");
    for (const TableRow& t : table)
        std::printf("  %-7s %8d  %12.3f  %12.3f  %17.0f / %3.0f ms\n", t.tower, t.records, t.againstRecords, t.againstWire,
                    t.answerMs, t.paintMs);
    std::printf("  goals: at most 1.1 x the record data, the window answering within 250 ms\n");
    std::fflush(stdout);
}

// Light noise: each reply byte changed with 1 or 5 % chance (seeded),
// through the serial tower; the time a record takes against the clean line's.
void noisyDownloads(Run& r)
{
    for (const double noise : {1.0, 5.0}) {
        if (r.noisyRecords <= 0 || r.uploadsOnly)
            break;
        Figures f;
        if (!download(r.runtime, r.control, r.noisyRecords, true, noise, &f)) {
            ++r.failed;
            continue;
        }
        const QByteArray title = QStringLiteral("serial tower (echo), %1 % of the reply bytes changed, %2 records")
                                     .arg(noise)
                                     .arg(r.noisyRecords)
                                     .toUtf8();
        print(title.constData(), f, r.noisyRecords, true);
        r.serialNoisySeconds = f.seconds;
        if (r.cleanMsPerRecord > 0)
            std::printf("  against the clean line    %.2f times the time a record\n",
                        1000 * f.seconds / r.noisyRecords / r.cleanMsPerRecord);
        std::fflush(stdout);
    }
}

// The USB tower through the same noise, in the same run: no echo, the
// replies without their 55, so a garbled reply can be shorter than the
// request; its time against the serial tower's.
void usbNoisyDownload(Run& r)
{
    if (r.noisyRecords > 0 && !r.uploadsOnly) {
        constexpr double kNoise = 5;
        Figures f;
        if (!download(r.runtime, r.control, r.noisyRecords, false, kNoise, &f, true)) {
            ++r.failed;
            std::printf("\nUSB tower (no echo, no leading 55), %g %% of the reply bytes changed: INCOMPLETE\n", kNoise);
        } else {
            const QByteArray title =
                QStringLiteral("USB tower (no echo, no leading 55), %1 % of the reply bytes changed, %2 records")
                    .arg(kNoise)
                    .arg(r.noisyRecords)
                    .toUtf8();
            print(title.constData(), f, r.noisyRecords, false);
            if (r.serialNoisySeconds > 0)
                std::printf("  against the serial tower  %.2f times its time at the same noise (goal: at most 1.1)\n",
                            f.seconds / r.serialNoisySeconds);
        }
        std::fflush(stdout);
    }
}

// The window's program through the same light: how many uploads the
// brick holds exactly, against a clean line's, at 1 % and 5 % reply noise.
void noisyUploads(Run& r)
{
    if (r.noisyRecords > 0) {
        constexpr int kUploads = 20;
        std::printf("\nprogram uploads (Pgr-Upload), %d a line, each checked against what the brick stored\n", kUploads);
        for (const bool echo : {true, false}) {
            Uploads clean;
            if (!uploads(r.runtime, kUploads, echo, 0, QString(), &clean) || clean.stored.isEmpty()) {
                ++r.failed;
                continue;
            }
            for (const double noise : {0.0, 1.0, 5.0}) {
                Uploads u;
                if (noise > 0 && !uploads(r.runtime, kUploads, echo, noise, clean.stored, &u)) {
                    ++r.failed;
                    continue;
                }
                const Uploads& got = noise > 0 ? u : clean;
                std::printf("  %-8s %g %% reply noise: %2d held exactly, %d failures reported, %d wrong; %.2f s an upload",
                            echo ? "serial" : "USB", noise, got.good, got.reported, got.wrong, got.seconds / kUploads);
                if (noise > 0)
                    std::printf(" (%.2f x the clean line)", u.seconds / clean.seconds);
                std::printf("\n");
                if (got.wrong > 0 || got.good != kUploads)
                    ++r.failed;
            }
            std::fflush(stdout);
        }
        std::printf("  goal: every upload held exactly, none wrong\n");
    }
}

int main(int argc, char** argv)
{
    // Sizes as a list: "100,1000,3000".
    std::vector<int> sizes;
    for (const QString& n : QString::fromLocal8Bit(argc > 1 ? argv[1] : "100,1000,3000").split(QLatin1Char(',')))
        if (n.toInt() > 0)
            sizes.push_back(n.toInt());
    const int records = sizes.empty() ? 0 : sizes.back();
    const char* which = argc > 2 ? argv[2] : "both";
    const int noisyRecords = argc > 3 ? std::atoi(argv[3]) : 300;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ole::Scope com;
    QApplication qt(argc, argv);
    RuntimeDir runtime;

    // The real control, registered as usually, but held here for its counters.
    std::shared_ptr<spirit::SpiritCtrl> control;
    ole::registerClass(spiritlib::classId(), QStringLiteral("SPIRIT.SpiritCtrl.1"), [&control] {
        control = std::make_shared<spirit::SpiritCtrl>();
        return control;
    });

    std::printf("log download into the window over the tower at 2400 baud, ReadLogEntries(k, 1) for k = 0..N, "
                "N up to %d\n",
                records);
    std::printf("per record: the records alone need %.0f wire bytes, one record per request %.0f\n",
                kRecordAloneBytes, kOneRecordPerRequestBytes);
    Run r{runtime, control, sizes, which, noisyRecords, std::strcmp(which, "uploads") == 0};
    cleanDownloads(r);
    noisyDownloads(r);
    usbNoisyDownload(r);
    noisyUploads(r);
    return r.failed == 0 ? 0 : 1;
}
