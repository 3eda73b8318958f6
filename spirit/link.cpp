#include "link.h"

#include "protocol/socketpath.h"

#include <QDeadlineTimer>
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

Link::Link(QObject* parent) : QObject(parent), m_expectedUid(::getuid()) {}

Link::~Link() { close(); }

Link::Outcome Link::open(const QString& path, QString* error)
{
    close();
    const QByteArray native = path.toLocal8Bit();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (native.size() >= static_cast<qsizetype>(sizeof addr.sun_path)) {
        if (error)
            *error = QStringLiteral("Der Pfad %1 der Verbindung zum Brick ist zu lang").arg(path);
        return Outcome::Broken;
    }
    std::memcpy(addr.sun_path, native.constData(), static_cast<size_t>(native.size()));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Outcome::NotOpen;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // EAGAIN: the brick's queue of waiting connections is full. A Unix
        // socket does not go on connecting in the background; it stays
        // unconnected, so the brick is out of reach: no contact.
        ::close(fd);
        return Outcome::NotOpen;
    }
    const std::string refused = sock::checkPeer(fd, m_expectedUid);
    if (!refused.empty()) {
        ::close(fd);
        if (error)
            *error = QString::fromStdString(refused);
        return Outcome::Broken;
    }
    m_fd = fd;
    m_decoder = calllink::Decoder();
    m_repliesOwed = 0;
    m_transfersOpen = 0;
    m_surplus = false;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &Link::onReadable);
    return Outcome::Ok;
}

void Link::close()
{
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool Link::sendAll(const std::vector<std::uint8_t>& bytes, qint64 deadline)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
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

Link::Read Link::readSome()
{
    std::uint8_t buf[kReadChunk];
    for (;;) {
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n > 0) {
            m_decoder.feed(buf, static_cast<std::size_t>(n));
            return Read::Data;
        }
        if (n == 0)
            return Read::Gone;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Read::Empty : Read::Gone;
    }
}

std::optional<calllink::Message> Link::drain(int awaited)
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

Link::Outcome Link::call(std::uint8_t id, const std::vector<std::int16_t>& args, int timeoutMs, calllink::Message* reply)
{
    if (!isOpen())
        return Outcome::NotOpen;
    const qint64 deadline = QDeadlineTimer::current().deadline() + timeoutMs;
    calllink::Message request;
    request.kind = calllink::Kind::Request;
    request.id = id;
    request.seq = ++m_seq;
    request.values = args;
    m_repliesOwed = std::min(m_repliesOwed + 1, kMaxOutstanding);
    if (id == calllink::id::EndTaskDefinition)
        m_transfersOpen = std::min(m_transfersOpen + 1, kMaxOutstanding);
    if (!sendAll(calllink::encode(request), deadline)) {
        if (QDeadlineTimer::current().deadline() >= deadline)
            return Outcome::Timeout;
        breakLink();
        return Outcome::Broken;
    }
    for (;;) {
        const Read read = readSome();
        if (m_decoder.failed()) {
            breakLink();
            return Outcome::Malformed;
        }
        std::optional<calllink::Message> m = drain(request.seq);
        const bool broken = m_surplus || read == Read::Gone;
        if (broken)
            breakLink();
        if (m) {
            // A reply that came in order counts even when the link broke
            // after it: the window still learns how its call ended.
            if (reply)
                *reply = std::move(*m);
            return Outcome::Ok;
        }
        if (broken)
            return Outcome::Broken;
        const qint64 left = deadline - QDeadlineTimer::current().deadline();
        if (left <= 0)
            return Outcome::Timeout;
        if (read == Read::Data)
            continue;
        pollfd p{m_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno != EINTR) {
            breakLink();
            return Outcome::Broken;
        }
    }
}

void Link::breakLink()
{
    close();
    m_lostPending = true;
    scheduleDelivery();
}

void Link::onReadable()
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
    drain(-1);
    if (m_surplus || read == Read::Gone)
        breakLink();
}

void Link::scheduleDelivery()
{
    if (m_deliveryScheduled)
        return;
    m_deliveryScheduled = true;
    QTimer::singleShot(0, this, &Link::deliver);
}

void Link::deliver()
{
    m_deliveryScheduled = false;
    // One at a time: a handler may open a modal loop that delivers the rest.
    while (!m_events.empty()) {
        calllink::Message m = std::move(m_events.front());
        m_events.pop_front();
        emit eventReceived(m);
    }
    if (m_lostPending) {
        m_lostPending = false;
        emit lost();
    }
}

}  // namespace spirit
