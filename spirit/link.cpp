#include "link.h"

#include "spirit/socketpath.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace spirit {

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
        bool ok = false;
        if (errno == EINPROGRESS || errno == EAGAIN) {
            // A full backlog: the brick is busy; give it a moment, not forever.
            pollfd p{fd, POLLOUT, 0};
            int soErr = 0;
            socklen_t len = sizeof soErr;
            ok = ::poll(&p, 1, 1000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) == 0 && soErr == 0;
        }
        if (!ok) {
            ::close(fd);
            return Outcome::NotOpen;
        }
    }
    const std::string refused = sock::checkPeer(fd, m_expectedUid);
    if (!refused.empty()) {
        ::close(fd);
        if (error)
            *error = QString::fromStdString(refused);
        return Outcome::Broken;
    }
    m_fd = fd;
    m_decoder = proto::Decoder();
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

bool Link::readAvailable()
{
    std::uint8_t buf[16384];
    for (;;) {
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n > 0) {
            m_decoder.feed(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

std::optional<proto::Message> Link::drain(int awaited)
{
    std::optional<proto::Message> found;
    while (auto m = m_decoder.next()) {
        if (m->kind == proto::Kind::Event) {
            m_events.push_back(std::move(*m));
            scheduleDelivery();
        } else if (m->kind == proto::Kind::Reply && awaited >= 0 && m->seq == awaited && !found) {
            found = std::move(*m);
        }
        // Anything else is a late reply to a call that already timed out.
    }
    return found;
}

Link::Outcome Link::call(std::uint8_t id, const std::vector<std::int16_t>& args, int timeoutMs, proto::Message* reply)
{
    if (!isOpen())
        return Outcome::NotOpen;
    const qint64 deadline = QDeadlineTimer::current().deadline() + timeoutMs;
    proto::Message request;
    request.kind = proto::Kind::Request;
    request.id = id;
    request.seq = ++m_seq;
    request.values = args;
    if (!sendAll(proto::encode(request), deadline)) {
        if (QDeadlineTimer::current().deadline() >= deadline)
            return Outcome::Timeout;
        breakLink();
        return Outcome::Broken;
    }
    for (;;) {
        const bool alive = readAvailable();
        if (m_decoder.failed()) {
            breakLink();
            return Outcome::Malformed;
        }
        if (auto m = drain(request.seq)) {
            if (reply)
                *reply = std::move(*m);
            return Outcome::Ok;
        }
        if (!alive) {
            breakLink();
            return Outcome::Broken;
        }
        const qint64 left = deadline - QDeadlineTimer::current().deadline();
        if (left <= 0)
            return Outcome::Timeout;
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
    const bool alive = readAvailable();
    if (m_decoder.failed()) {
        breakLink();
        return;
    }
    drain(-1);
    if (!alive)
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
        proto::Message m = std::move(m_events.front());
        m_events.pop_front();
        emit eventReceived(m);
    }
    if (m_lostPending) {
        m_lostPending = false;
        emit lost();
    }
}

}  // namespace spirit
