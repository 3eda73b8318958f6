#include "tower_link.h"

#include <cerrno>
#include <limits>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tower {

namespace {

// Errors that mean the device itself is gone: a USB tower pulled out, a
// pseudo-terminal whose other end closed.
bool deviceGone(int error) { return error == EIO || error == ENODEV || error == ENXIO || error == EBADF || error == EPIPE; }

// Draining a chattering line: give up after this much.
constexpr int kSettleLimitMs = 500;

}  // namespace

TowerLink::Request TowerLink::request(std::uint8_t op, std::vector<std::uint8_t> params)
{
    Request r;
    r.op = op;
    r.params = std::move(params);
    // The table's length; read-log's from its count of records.
    std::vector<std::uint8_t> payload{op};
    payload.insert(payload.end(), r.params.begin(), r.params.end());
    const int length = wire::replyDataLength(payload.data(), payload.size());
    r.replyLength = length > 0 ? static_cast<std::size_t>(length) : 0;
    return r;
}

TowerLink::~TowerLink() { close(); }

Result<> TowerLink::open(const TowerDevice& device)
{
    close();
    Result<OpenedTower> opened = openTowerDevice(device);
    if (!opened)
        return opened.failure();
    m_fd = opened.value().fd;
    m_device = opened.value().device;
    m_toggled.fill(false);
    m_clock.start();
    m_lastByteUs = -1;
    m_afterSilence = false;
    m_earlySilence = true;
    m_earlyUnechoed = false;
    return {};
}

void TowerLink::close()
{
    if (const int fd = m_fd.exchange(-1); fd >= 0)
        ::close(fd);
}

bool TowerLink::deviceStillThere() const
{
    if (m_fd < 0)
        return false;
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return false;
    struct stat opened {}, named {};
    if (::fstat(m_fd, &opened) != 0 || ::stat(m_device.path.toLocal8Bit().constData(), &named) != 0)
        return false;
    return opened.st_rdev == named.st_rdev && opened.st_ino == named.st_ino;
}

int TowerLink::attemptTimeoutMs(std::size_t sentBytes, std::size_t replyBytes)
{
    const std::int64_t wireMicros = static_cast<std::int64_t>(sentBytes + replyBytes) * kByteMicros;
    return static_cast<int>(wireMicros * 5 / 4 / 1000) + kReplyLatencyMs;
}

Failure TowerLink::lost(const QString& activity)
{
    close();
    return failure(Failure::Kind::Lost,
                   QStringLiteral("Die Verbindung zum Tower %1 ist beim %2 abgebrochen; stecken Sie ihn wieder "
                                  "ein und versuchen Sie es noch einmal")
                       .arg(m_device.path, activity));
}

Result<std::vector<std::uint8_t>> TowerLink::exchange(const Request& request, const QString& activity)
{
    if (!isOpen())
        return failure(Failure::Kind::Lost,
                       QStringLiteral("Der Tower ist nicht geöffnet, darum ist das %1 nicht möglich").arg(activity));
    // A new command takes the other form of its opcode than the last one
    // did; its retries repeat the packet byte for byte.
    bool& toggled = m_toggled[wire::baseOpcode(request.op)];
    const std::uint8_t op = static_cast<std::uint8_t>(wire::baseOpcode(request.op) | (toggled ? wire::kToggleBit : 0));
    toggled = !toggled;
    std::vector<std::uint8_t> payload;
    payload.reserve(1 + request.params.size());
    payload.push_back(op);
    payload.insert(payload.end(), request.params.begin(), request.params.end());
    std::vector<std::uint8_t> packet = wire::encodePacket(payload);
    if (m_device.kind == TowerDevice::Kind::Usb)
        packet.insert(packet.begin(), wire::kFiller);

    ++m_counters.exchanges;
    const int attempts = std::max(1, request.attempts);
    const qint64 beganUs = nowUs();
    const qint64 endUs =
        request.budgetMs > 0 ? beganUs + 1000LL * request.budgetMs : std::numeric_limits<qint64>::max();
    // An attempt that has not even the time for the reply to begin is not started.
    const qint64 shortestUs = 1000LL * attemptTimeoutMs(packet.size(), 0);
    int tries = 0;
    int garbled = 0;
    for (;;) {
        if (tries > 0)
            ++m_counters.retries;
        ++tries;
        m_lastAttempts = tries;
        std::vector<std::uint8_t> data;
        const Attempt outcome = attempt(packet, op, request, &data, endUs);
        m_afterSilence = outcome == Attempt::Silent;
        if (outcome == Attempt::Reply)
            return data;
        if (outcome == Attempt::Lost)
            return lost(activity);
        if (outcome == Attempt::Garbled)
            ++garbled;
        const qint64 now = nowUs();
        if (endUs - now < shortestUs)
            break;
        if (tries < attempts)
            continue;
        // The brick is there and answers, but the light garbles it: keep asking
        // a while, also past a try whose reply the light took whole.
        if (garbled > 0 && now - beganUs < 1000LL * request.garbledRetryMs)
            continue;
        break;
    }
    if (garbled > 0)
        return failure(Failure::Kind::Garbled,
                            QStringLiteral("Die Antwort des Bricks beim %1 kam gestört an (%2 von %3 Versuchen); "
                                           "stellen Sie ihn näher vor den Tower und halten Sie helles Licht fern")
                                .arg(activity)
                                .arg(garbled)
                                .arg(tries));
    return failure(Failure::Kind::NoReply,
                        QStringLiteral("Der Brick antwortet beim %1 nicht (%2 Versuche); schalten Sie ihn ein und "
                                       "stellen Sie ihn vor den Tower")
                            .arg(activity)
                            .arg(tries));
}

TowerLink::Attempt TowerLink::attempt(const std::vector<std::uint8_t>& requestPacket, std::uint8_t op,
                                      const Request& request, std::vector<std::uint8_t>* data, qint64 endUs)
{
    // After a silence the brick's receiver may be out of step: bytes first
    // that make it drop what it holds (after the USB tower's filler, which
    // the tower may lose).
    std::vector<std::uint8_t> packet = requestPacket;
    if (m_afterSilence) {
        const auto at = packet.begin() + (m_device.kind == TowerDevice::Kind::Usb ? 1 : 0);
        packet.insert(at, wire::kResync.begin(), wire::kResync.end());
    }
    const qint64 beginUs = 1000LL * attemptTimeoutMs(packet.size(), 0);
    // The drain takes at most what the exchange's bound leaves beyond the attempt itself.
    if (!settle(std::min(nowUs() + 1000LL * kSettleLimitMs, endUs - beginUs)))
        return Attempt::Lost;
    m_scanner.start(packet, wire::replyOpcode(op), request.replyLength);
    m_scanner.acceptShorter(request.shorterOk);
    const std::size_t replyBytes = packetBytes(1 + request.replyLength);
    const qint64 start = nowUs();
    const qint64 deadline = std::min(endUs, start + 1000LL * attemptTimeoutMs(packet.size(), replyBytes));
    // By then a reply has begun (past an echo, if there is one), or none comes.
    const qint64 begun = start + beginUs;
    const bool watchLate = m_earlyUnechoed;
    m_earlyUnechoed = false;
    if (!writeAll(packet, deadline / 1000))
        return isOpen() ? Attempt::Silent : Attempt::Lost;
    // Sooner once the packet is known to have left (tower_link.h says when).
    const qint64 wireUs = static_cast<qint64>(packet.size()) * kByteMicros;
    const qint64 replyStartUs = static_cast<qint64>(replyBytes) * kByteMicros + 1000LL * kReplyStartMs;
    const qint64 unechoed = std::max(start + wireUs, nowUs()) + replyStartUs;
    // No reply to this packet comes before it is half out: bytes then answer the one before.
    const qint64 tooSoon = start + wireUs / 2;
    qint64 echoEnd = -1;
    const auto silentFrom = [&]() -> qint64 {
        if (!m_earlySilence)
            return begun;
        if (echoEnd >= 0)
            return std::min(begun, echoEnd + replyStartUs);
        return m_scanner.received() == 0 ? std::min(begun, unechoed) : begun;
    };
    for (;;) {
        const qint64 now = nowUs();
        if (now >= deadline)
            break;
        const qint64 silent = silentFrom();
        if (now >= silent && !mayBeAnswer() && m_scanner.state() == wire::ReplyScanner::State::NeedMore) {
            m_earlyUnechoed = now < begun && m_scanner.received() == 0;
            return Attempt::Silent;
        }
        const qint64 waitUs = std::min<qint64>({deadline - now, now < silent ? silent - now : deadline - now,
                                                 1000LL * kStoppedMs});
        pollfd p{m_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>((waitUs + 999) / 1000));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return Attempt::Lost;
        }
        if (r > 0) {
            // A hang-up (an adapter pulled, the other end closed) or an error: lost at once.
            if (!pollSaysThere(p.revents))
                return Attempt::Lost;
            // Bytes before the packet can have been answered, after a silence
            // called early: the late reply to the one before, no reply to this.
            const bool late = watchLate && nowUs() < tooSoon;
            const Read got = readAvailable(!late);
            if (got == Read::Gone || (got == Read::End && m_device.kind == TowerDevice::Kind::Serial))
                return Attempt::Lost;  // a terminal readable with nothing to read has ended
            if (got == Read::Data && late)
                m_earlySilence = false;
            if (got == Read::Data && echoEnd < 0 && m_scanner.echoFound())
                echoEnd = m_lastByteUs;
            if (got != Read::Data)
                idle(std::min(deadline, nowUs() + 1000LL * kIdleMs));
        } else if (m_scanner.received() > 0 && nowUs() - m_lastByteUs >= 1000LL * kStoppedMs &&
                   m_scanner.bytesStopped() == wire::ReplyScanner::State::NeedMore &&
                   m_scanner.afterEcho().value_or(0) + 1 >= replyBytes) {
            // Every byte of the reply came (its lead 55 may be lost) and they
            // make none: garbled, no need to wait for the deadline.
            return Attempt::Garbled;
        }
        if (m_scanner.state() == wire::ReplyScanner::State::Reply) {
            *data = m_scanner.data();
            return Attempt::Reply;
        }
        if (m_scanner.state() == wire::ReplyScanner::State::Garbled)
            return Attempt::Garbled;
    }
    if (m_scanner.received() > 0 && m_scanner.bytesStopped() == wire::ReplyScanner::State::Reply) {
        *data = m_scanner.data();
        return Attempt::Reply;
    }
    // Bytes beyond the echo (or, with no echo, any) that never made a reply:
    // the brick answered, but garbled, however short its reply came.
    return m_scanner.afterEcho().value_or(0) > 0 ? Attempt::Garbled : Attempt::Silent;
}

bool TowerLink::mayBeAnswer() const
{
    if (m_scanner.received() == 0)
        return false;
    const std::optional<std::size_t> after = m_scanner.afterEcho();
    return !after || *after > 0;
}

bool TowerLink::writeAll(const std::vector<std::uint8_t>& bytes, qint64 deadlineMs)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            m_counters.bytesWritten += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            if (deviceGone(errno))
                close();
            return false;
        }
        const qint64 left = deadlineMs - nowUs() / 1000;
        if (left <= 0)
            return false;
        pollfd p{m_fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLOUT)) {
            close();
            return false;
        }
    }
    return true;
}

TowerLink::Read TowerLink::readAvailable(bool keep)
{
    std::uint8_t buf[512];
    bool any = false;
    // Bounded: a device that never stops delivering is read again by the caller's loop.
    for (int round = 0; round < 64; ++round) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n > 0) {
            any = true;
            m_counters.bytesRead += static_cast<std::uint64_t>(n);
            m_lastByteUs = nowUs();
            if (keep)
                m_scanner.feed(buf, static_cast<std::size_t>(n));
            continue;
        }
        // 0 bytes: a terminal (VMIN 0) has nothing more, or has ended when it
        // had nothing at all; the USB tower's read timed out.
        if (n == 0)
            return any ? Read::Data : Read::End;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return any ? Read::Data : Read::Empty;
        return deviceGone(errno) ? Read::Gone : any ? Read::Data : Read::Empty;
    }
    return Read::Data;
}

void TowerLink::idle(qint64 untilUs) const
{
    const qint64 left = untilUs - nowUs();
    if (left > 0)
        ::poll(nullptr, 0, static_cast<int>((left + 999) / 1000));
}

bool TowerLink::settle(qint64 limitUs)
{
    for (;;) {
        const qint64 now = nowUs();
        const qint64 quietUntil = m_lastByteUs < 0 ? now : m_lastByteUs + 1000LL * kGapMs;
        const qint64 until = std::min(quietUntil, limitUs);
        pollfd p{m_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, until > now ? static_cast<int>((until - now + 999) / 1000) : 0);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (r > 0) {
            if (!pollSaysThere(p.revents))
                return false;
            const Read got = readAvailable(false);
            if (got == Read::Gone || (got == Read::End && m_device.kind == TowerDevice::Kind::Serial))
                return false;
            // A reply after a silence called early: this tower is slower than its pace.
            if (got == Read::Data && m_earlyUnechoed)
                m_earlySilence = false;
            if (got == Read::Data && nowUs() < limitUs)
                continue;
        }
        // Nothing (more) to drain: the time alone decides, without spinning
        // on a device that is readable and gives nothing.
        const qint64 later = nowUs();
        const qint64 quiet = m_lastByteUs < 0 ? later : m_lastByteUs + 1000LL * kGapMs;
        if (later >= quiet || later >= limitUs)
            return true;
        if (r > 0)
            idle(std::min({quiet, limitUs, later + 1000LL * kIdleMs}));
    }
}

}  // namespace tower
