/*
 * Carries one request at a time over a Unix socket and waits for its reply, with one deadline
 * covering both sending and waiting. Bytes come in from two places, the loop in call() and the
 * notifier's onReadable(); both go through readSome() into one decoder and out through drain(),
 * which checks each message against what is still owed. request() adds the refusal texts on top of
 * call(), and command(), readLog() and endTaskDefinition() build on it. Ends of transfers and the
 * loss of the link are only noted down, then raised by deliver() or single-shot timers.
 */
#include "call_link.h"

#include "protocol/bytecode.h"
#include "protocol/socketpath.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace spirit {

namespace bytecode = protocol::bytecode;
namespace sock = protocol::sock;

namespace {

// What one read takes at most: a call looks at its deadline between reads
// however fast the peer sends.
constexpr std::size_t kReadChunk = 16384;

// How many answers the link waits for at most: replies to calls that timed
// out, and ends of transfers (a brick switched off mid-transfer never sends
// one). It also bounds the events queued for the window.
constexpr int kMaxOutstanding = 64;

}  // namespace

CallLink::CallLink(QObject* parent) : BrickLink(parent), m_expectedUid(::getuid()) {}

CallLink::~CallLink() { closeSocket(); }

Result<bool> CallLink::open(const QString& path)
{
    closeSocket();
    const Result<int> connected = sock::connectTo(QFile::encodeName(path).toStdString(), m_expectedUid);
    if (!connected)
        return connected.failure();
    const int fd = connected.value();
    // A successful result with a negative descriptor means nobody to talk to: the caller gets a
    // plain false, not an error text.
    if (fd < 0)
        return false;
    m_fd = fd;
    // Half a message left from the former connection would spoil the new stream, and a new peer
    // owes nothing yet, so decoder and counters start afresh. m_seq counts on.
    m_decoder = calllink::Decoder();
    m_repliesOwed = 0;
    m_transfersOpen = 0;
    m_surplus = false;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CallLink::onReadable);
    return true;
}

void CallLink::close()
{
    // Asked before closeSocket(), which sets m_fd to -1. When breakLink() has already shut the
    // socket, close() ends no transfers; deliver() does so after lost().
    const bool wasOpen = isOpen();
    closeSocket();
    if (wasOpen)
        endPendingTransfers();
}

void CallLink::endPendingTransfers()
{
    // Emptying the set first means a second call finds nothing, so no transfer is ended twice.
    // Each timer carries its number by value and has this object as context, so it dies with the
    // link.
    const std::set<std::int16_t> pending = std::exchange(m_pendingTransfers, {});
    for (std::int16_t no : pending)
        QTimer::singleShot(0, this, [this, no] { emit downloadDone(bytecode::LinkLost, no); });
}

void CallLink::closeSocket()
{
    if (m_notifier) {
        // The notifier must stop watching before its descriptor is closed. It is deleted later
        // because this can run inside its own activated signal, by way of onReadable() and
        // breakLink().
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool CallLink::sendAll(const std::vector<std::uint8_t>& bytes, qint64 deadline)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send() may take only part of the bytes, so done moves on and the loop sends the rest.
        // Without MSG_NOSIGNAL a peer that has gone would raise SIGPIPE, which by default ends the
        // program.
        const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const qint64 left = deadline - QDeadlineTimer::current().deadline();
            pollfd p{m_fd, POLLOUT, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

CallLink::Read CallLink::readSome()
{
    std::uint8_t buf[kReadChunk];
    for (;;) {
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n > 0) {
            m_decoder.feed(buf, static_cast<std::size_t>(n));
            return Read::Data;
        }
        // On a stream socket, zero bytes mean that the peer has closed its end, not that nothing
        // has arrived yet.
        if (n == 0)
            return Read::Gone;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Read::Empty : Read::Gone;
    }
}

std::optional<calllink::Message> CallLink::drain(int awaited)
{
    std::optional<calllink::Message> found;
    while (!m_surplus) {
        std::optional<calllink::Message> m = m_decoder.next();
        if (!m)
            break;
        if (m->kind == calllink::Kind::Event && m_transfersOpen > 0) {
            --m_transfersOpen;
            m_events.push_back(std::move(*m));
            scheduleDelivery();
        } else if (m->kind == calllink::Kind::Reply && m_repliesOwed > 0) {
            // Replies to calls that already timed out are dropped here.
            --m_repliesOwed;
            // After one timed-out call m_repliesOwed is 1, and the next call makes it 2. The late
            // reply lowers it to 1 and is dropped for its older seq; the awaited one lowers it to
            // 0 and is returned.
            if (awaited >= 0 && m->seq == awaited && !found)
                found = std::move(*m);
        } else {
            // An event without a transfer, a reply without a request, or a
            // request: nothing a brick sends.
            m_surplus = true;
        }
    }
    return found;
}

Result<calllink::Message> CallLink::call(std::uint8_t id, const std::vector<std::int16_t>& args, int timeoutMs)
{
    if (!isOpen())
        return failure(Failure::Kind::Unavailable, notOpenText(id));
    // Dividing by 1000.0 keeps fractions: 2000 ms reads as 2 seconds, 500 ms as 0.5.
    const auto timedOut = [&] {
        return failure(Failure::Kind::NoReply,
                       QStringLiteral("Der Brick hat beim %1 nicht innerhalb von %2 Sekunden geantwortet; schalten "
                                      "Sie ihn ein")
                           .arg(callActivity(id))
                           .arg(timeoutMs / 1000.0));
    };
    const auto broke = [&] {
        return failure(Failure::Kind::Lost,
                       QStringLiteral("Die Verbindung zum Brick ist beim %1 abgebrochen; versuchen Sie es noch "
                                      "einmal, die Verbindung wird dabei neu aufgebaut")
                           .arg(callActivity(id)));
    };
    const qint64 deadline = QDeadlineTimer::current().deadline() + timeoutMs;
    calllink::Message request;
    request.kind = calllink::Kind::Request;
    request.id = id;
    request.seq = ++m_seq;
    request.values = args;
    // Must be raised before the reply is read, or drain() would take the reply for a surplus
    // message and the link would break. A timeout leaves the count up, so the late reply still has
    // its place.
    m_repliesOwed = std::min(m_repliesOwed + 1, kMaxOutstanding);
    if (id == calllink::id::EndTaskDefinition)
        m_transfersOpen = std::min(m_transfersOpen + 1, kMaxOutstanding);
    if (!sendAll(calllink::encode(request), deadline)) {
        // sendAll() says only that it failed, so the clock decides which sentence the caller gets.
        if (QDeadlineTimer::current().deadline() >= deadline)
            return timedOut();
        breakLink();
        return broke();
    }
    for (;;) {
        const Read read = readSome();
        // Looked at before drain(): once the stream is unreadable, nothing from this read is used
        // as an answer.
        if (m_decoder.failed()) {
            breakLink();
            return failure(Failure::Kind::Garbled,
                           QStringLiteral("Der Brick hat beim %1 unlesbar geantwortet, die Verbindung wurde getrennt; "
                                          "versuchen Sie es noch einmal")
                               .arg(callActivity(id)));
        }
        std::optional<calllink::Message> m = drain(request.seq);
        const bool broken = m_surplus || read == Read::Gone;
        if (broken)
            breakLink();
        if (m) {
            // A reply that came in order counts even when the link broke
            // after it: the window still learns how its call ended.
            return std::move(*m);
        }
        if (broken)
            return broke();
        const qint64 left = deadline - QDeadlineTimer::current().deadline();
        if (left <= 0)
            return timedOut();
        // More may be waiting already, so read again before sleeping in poll(). The time check
        // above comes first, so a peer that keeps sending cannot stretch the call.
        if (read == Read::Data)
            continue;
        pollfd p{m_fd, POLLIN, 0};
        // A result of 0 or an interruption just goes round again: the next turn reads once more,
        // and its time check ends the call.
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno != EINTR) {
            breakLink();
            return broke();
        }
    }
}

Result<calllink::Message> CallLink::request(std::uint8_t id, const std::vector<std::int16_t>& args)
{
    Result<calllink::Message> reply = call(id, args, kCallTimeoutMs);
    if (!reply)
        return reply;
    const std::uint8_t status = reply.value().status;
    const auto refused = [](const QString& text) { return failure(Failure::Kind::Refused, text); };
    // There is no default: a status outside these cases falls through to the last sentence, which
    // names its number.
    switch (static_cast<calllink::Status>(status)) {
    case calllink::Status::Ok: return reply;
    case calllink::Status::UnknownCall:
        return refused(QStringLiteral("Der Brick kann das %1 nicht; starten Sie den virtuellen Brick, der zu "
                                      "dieser Quorvel-Version gehört")
                           .arg(callActivity(id)));
    case calllink::Status::BadArguments:
        return refused(QStringLiteral("Der Brick hat die Werte für das %1 abgelehnt; prüfen Sie die Einstellungen")
                           .arg(callActivity(id)));
    case calllink::Status::NoSuchEntry: return refused(noEntriesText(args.empty() ? 0 : args[0]));
    case calllink::Status::NoFirmware: {
        // This reply carries two numbers for the text; one that is absent counts as 0.
        const std::vector<std::int16_t>& rom = reply.value().values;
        return refused(noFirmwareText(rom.size() > 0 ? rom[0] : 0, rom.size() > 1 ? rom[1] : 0, callActivity(id)));
    }
    }
    return refused(QStringLiteral("Der Brick hat das %1 mit dem Fehler %2 abgelehnt").arg(callActivity(id)).arg(status));
}

bool CallLink::responds()
{
    if (!isOpen())
        return false;
    // Uses call() instead of request() since no text is needed: a failure, a nonzero status, an
    // empty reply and a first value of 0 all give false.
    const Result<calllink::Message> reply = call(calllink::id::BrickResponds, {}, kPingTimeoutMs);
    return reply && reply.value().status == 0 && !reply.value().values.empty() && reply.value().values[0] != 0;
}

Result<bool> CallLink::command(std::uint8_t id, const std::vector<std::int16_t>& args)
{
    const Result<calllink::Message> reply = request(id, args);
    if (!reply)
        return reply.failure();
    // False here is the brick's own answer, a first value of 0 or no value at all; failures have
    // been returned above.
    return !reply.value().values.empty() && reply.value().values[0] != 0;
}

Result<std::vector<LogRecord>> CallLink::readLog(int first, int count)
{
    // Both numbers travel as 16-bit values, so they must lie between -32768 and 32767.
    const Result<calllink::Message> reply =
        request(calllink::id::ReadLogEntries, {static_cast<std::int16_t>(first), static_cast<std::int16_t>(count)});
    if (!reply)
        return reply.failure();
    const std::vector<std::int16_t>& v = reply.value().values;
    // Three values make one record: 6 values give two records, none give an empty list, and 7
    // leave a remainder of 1 and are refused whole.
    if (v.size() % 3 != 0)
        return failure(Failure::Kind::Garbled, QStringLiteral("Der Brick hat einen unvollständigen Logeintrag geschickt"));
    std::vector<LogRecord> records;
    records.reserve(v.size() / 3);
    for (std::size_t i = 0; i < v.size(); i += 3)
        records.push_back({v[i], v[i + 1], v[i + 2]});
    return records;
}

Result<std::int16_t> CallLink::endTaskDefinition()
{
    const Result<calllink::Message> reply = request(calllink::id::EndTaskDefinition, {});
    if (!reply)
        return reply.failure();
    const std::int16_t answer = reply.value().values.empty() ? 0 : reply.value().values[0];
    // The answer is the transfer's number; its end comes as an event.
    if (answer > 0)
        m_pendingTransfers.insert(answer);
    return answer;
}

void CallLink::hangUp()
{
    if (!isOpen())
        return;
    // A goodbye the brick need not answer: the link closes either way.
    static_cast<void>(call(calllink::id::CloseLink, {}, kPingTimeoutMs));
    // If the goodbye itself broke the link, close() finds it shut, and the open transfers end
    // through deliver().
    close();
}

void CallLink::breakLink()
{
    // The socket goes at once, so isOpen() is false for whoever comes next. Events already queued
    // stay and are delivered before lost().
    closeSocket();
    m_lostPending = true;
    scheduleDelivery();
}

void CallLink::onReadable()
{
    if (!isOpen())
        return;
    // One read per notice: the notifier comes again while more is waiting,
    // and the event loop runs in between.
    const Read read = readSome();
    if (m_decoder.failed()) {
        breakLink();
        return;
    }
    // No request is waiting here, and -1 matches no seq: replies are counted off and dropped,
    // events are queued.
    drain(-1);
    if (m_surplus || read == Read::Gone)
        breakLink();
}

void CallLink::scheduleDelivery()
{
    // One timer serves everything queued until it fires: three events from one drain() cause one
    // delivery.
    if (m_deliveryScheduled)
        return;
    m_deliveryScheduled = true;
    QTimer::singleShot(0, this, &CallLink::deliver);
}

void CallLink::deliver()
{
    // Cleared first, so that events arriving while a handler runs can schedule a delivery of their
    // own.
    m_deliveryScheduled = false;
    // One at a time: a handler may open a modal loop that delivers the rest.
    while (!m_events.empty()) {
        calllink::Message m = std::move(m_events.front());
        m_events.pop_front();
        // The two values are the result code and the transfer's number; an event of another shape
        // is passed over.
        if (m.id != calllink::id::OnDownloadDone || m.values.size() != 2)
            continue;
        // Taken off the list before the signal, so that a link lost during the handler does not
        // report this transfer a second time.
        m_pendingTransfers.erase(m.values[1]);
        emit downloadDone(m.values[0], m.values[1]);
    }
    // Comes after the queue: transfers whose end did arrive keep their own code, and only the
    // remaining ones get LinkLost.
    if (m_lostPending) {
        m_lostPending = false;
        emit lost();
        endPendingTransfers();
    }
}

}  // namespace spirit
