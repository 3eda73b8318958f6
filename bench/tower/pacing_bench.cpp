// The virtual tower's pacing as figures: a read of 50 records at 2400 baud
// (at --speed 1 and 4) against the wire time, and how soon the brick
// answers again after a flood of junk (32 KB at once, with and without the
// echo). Prints the figures; checks nothing.

#include "support/brick_process.h"
#include "support/pty_end.h"
#include "protocol/tower.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The 50-record read: 15 bytes out (echoed) and 307 back, 322 bytes.
void readLogFigure(const char* speed)
{
    testsupport::RuntimeDir own;
    testsupport::BrickProcess brick(QString{});
    if (!brick.start({QStringLiteral("--tower"), QStringLiteral("--log-preset"), QStringLiteral("60"),
                      QStringLiteral("--speed"), QLatin1String(speed)})) {
        std::printf("  --speed %s: the virtual brick did not start\n", speed);
        return;
    }
    testsupport::PtyEnd pty(own.file(QStringLiteral("quorvel/tower-1")));
    const Bytes request = protocol::tower::encodePacket({protocol::tower::op::ReadLog, 0, 0, 50, 0});
    const std::size_t total = request.size() + 3 + 2 * (1 + 50 * 3 + 1);
    QElapsedTimer clock;
    clock.start();
    pty.send(request);
    const std::size_t got = pty.read(total, 20000).size();
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (got != total) {
        std::printf("  --speed %s: %zu of %zu bytes came\n", speed, got, total);
        return;
    }
    const double wire = static_cast<double>(total) * 11.0 / 2400.0 * 1000.0 / std::stod(speed);
    std::printf("  --speed %s: %zu bytes in %.1f ms; 2400 baud gives %.1f ms (ratio %.3f)\n", speed, total, ms, wire,
                ms / wire);
}

// 32 KB of junk at once, then alive once the line is quiet: how long the
// alive waits for its reply.
void floodFigure(bool echo)
{
    testsupport::RuntimeDir own;
    testsupport::BrickProcess brick(QString{});
    QStringList args{QStringLiteral("--tower")};
    if (!echo)
        args << QStringLiteral("--no-echo");
    if (!brick.start(args)) {
        std::printf("  the virtual brick did not start\n");
        return;
    }
    testsupport::PtyEnd pty(own.file(QStringLiteral("quorvel/tower-1")));
    pty.send(Bytes(32 * 1024, 0x5A));
    pty.drain(100, 30000);
    const Bytes alive = protocol::tower::encodePacket({protocol::tower::op::Alive});
    const Bytes reply = protocol::tower::encodePacket({protocol::tower::replyOpcode(protocol::tower::op::Alive)});
    QElapsedTimer clock;
    clock.start();
    pty.send(alive);
    const bool answered = pty.readUntil(reply, 5000);
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    const double wire = static_cast<double>(alive.size() + reply.size()) * 11.0 / 2400.0 * 1000.0;
    if (answered)
        std::printf("  %s: the next alive answered after %.1f ms (its own wire time %.1f ms)\n",
                    echo ? "with echo   " : "without echo", ms, wire);
    else
        std::printf("  %s: the next alive got no reply within 5 s\n", echo ? "with echo   " : "without echo");
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::printf("virtual tower, a read of 50 records at 2400 baud:\n");
    for (const char* speed : {"1", "4"})
        readLogFigure(speed);
    std::printf("virtual tower, after 32 KB of junk at once:\n");
    floodFigure(true);
    floodFigure(false);
    return 0;
}
