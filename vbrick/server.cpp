/*
 * Serves local-socket clients from one event loop, by numbered connection. Each accepted client
 * gets an entry in m_conns; the steps that follow carry only its number and look the entry up
 * again, so work left over for a dropped client finds nothing. Bytes pass through serveRound into
 * the client's decoder, whole requests through onRequest to the brick, and answers back through
 * sendReply and write. Every write ends in updateHold, which may stop further requests from that
 * client until its backlog shrinks. Brick events join this path at write.
 */
#include "server.h"

#include "protocol/socketpath.h"
#include "vbrick/brick.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vbrick {

namespace calllink = protocol::calllink;

namespace {

// What one round takes from a client's input: the brick answers a little of
// each client in turn, and the rest waits in the socket, which slows down
// a client that sends faster than the brick answers.
constexpr qint64 kReadChunk = 16384;

// True when something accepts connections at path.
bool acceptsAt(const std::string& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address is zeroed, so refusing a path that fills sun_path keeps a terminating zero after
    // the copied bytes.
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A socket file left behind with no listener refuses the connect, so only a live listener
    // counts. That listener sees this probe as a brief client.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

LinkServer::LinkServer(Brick* brick, QObject* parent)
    : QObject(parent), m_brick(brick), m_server(new QLocalServer(this)), m_expectedUid(::getuid()),
      m_refusalTimer(new QTimer(this))
{
    m_refusalTimer->setSingleShot(true);
    m_refusalTimer->setInterval(kRefusalSummaryMs);
    connect(m_refusalTimer, &QTimer::timeout, this, &LinkServer::tellRefusals);
    connect(m_server, &QLocalServer::newConnection, this, &LinkServer::onNewConnection);
    connect(m_brick, &Brick::downloadDone, this, &LinkServer::sendEvent);
}

bool LinkServer::answers(int port) { return acceptsAt(protocol::sock::socketPath(port)); }

LinkServer::~LinkServer()
{
    // Refusals still waiting for their summary are logged now, so the callback given to setLog
    // must still be callable when the server is destroyed.
    tellRefusals();
    m_server->close();
}

protocol::Result<> LinkServer::listen(int port)
{
    using protocol::Failure;
    const std::string dir = protocol::sock::runtimeDir();
    if (const protocol::Result<> refused = protocol::sock::ensureRuntimeDir(dir, ::getuid()); !refused)
        return refused;
    const std::string path = protocol::sock::socketPath(port);
    // Must come before the unlink: removing a running brick's socket file would leave it listening
    // where no new client can find it.
    if (acceptsAt(path))
        return Failure{Failure::Kind::Unavailable,
                       QStringLiteral("Auf Port %1 antwortet schon ein virtueller Brick (%2)")
                           .arg(port)
                           .arg(QString::fromStdString(path))
                           .toStdString()};
    ::unlink(path.c_str());  // a stale socket of a brick that has gone
    // Set before the attempt, so path() names the place tried and does not show that listening
    // succeeded.
    m_path = QString::fromStdString(path);
    if (!m_server->listen(m_path))
        return Failure{Failure::Kind::Unavailable,
                       QStringLiteral("%1 lässt sich nicht öffnen: %2").arg(m_path, m_server->errorString()).toStdString()};
    return {};
}

void LinkServer::log(const QString& line)
{
    if (m_log)
        m_log(line);
}

// The first refusal is logged at once and starts the period; later ones are only counted, keeping
// the latest reason. Five refusals in quick succession give one full line, then a summary of 4.
void LinkServer::refuse(int id, const QString& why)
{
    if (m_refusalTimer->isActive()) {
        ++m_untoldRefusals;
        m_lastRefusal = why;
        return;
    }
    log(QStringLiteral("Verbindung %1 abgewiesen: %2").arg(id).arg(why));
    m_refusalTimer->start();
}

void LinkServer::tellRefusals()
{
    // A period without refusals leaves the timer stopped, so the next refusal is again logged at
    // once.
    if (m_untoldRefusals == 0)
        return;
    log(QStringLiteral("%1 weitere Verbindungen abgewiesen: %2").arg(m_untoldRefusals).arg(m_lastRefusal));
    m_untoldRefusals = 0;
    // Keep summarising while the refusals go on.
    m_refusalTimer->start();
}

void LinkServer::onNewConnection()
{
    while (QLocalSocket* s = m_server->nextPendingConnection()) {
        // Refused connections use up a number too. Numbers are not handed out again, so a late
        // timer cannot hit a newer client.
        const int id = m_nextId++;
        QString refused;
        if (connections() >= kMaxConnections)
            refused = QStringLiteral("der Brick bedient höchstens %1 Verbindungen zugleich").arg(kMaxConnections);
        else if (const protocol::Result<> peer = protocol::sock::checkPeer(static_cast<int>(s->socketDescriptor()), m_expectedUid); !peer)
            refused = QString::fromStdString(peer.error());
        if (!refused.isEmpty()) {
            refuse(id, refused);
            s->abort();
            s->deleteLater();
            continue;
        }
        m_conns[id].socket = s;
        // Without this limit Qt would keep reading into its own memory, and the sender would never
        // feel the brake.
        s->setReadBufferSize(kReadChunk);
        connect(s, &QLocalSocket::readyRead, this, [this, id] { serveRound(id); });
        // As the socket takes queued replies, this is what lets a hold end.
        connect(s, &QLocalSocket::bytesWritten, this, [this, id] { updateHold(id); });
        connect(s, &QLocalSocket::disconnected, this, [this, id] { drop(id); });
        // Bytes that came with the connection raise no readyRead of their own.
        if (s->bytesAvailable() > 0)
            queueRound(id);
        emit connectionsChanged(connections());
    }
}

void LinkServer::drop(int id)
{
    auto it = m_conns.find(id);
    if (it == m_conns.end())
        return;
    QLocalSocket* s = it->second.socket;
    // The entry and its decoder die here, so callers must not touch their Conn reference after
    // drop().
    m_conns.erase(it);
    // Disconnected first, so that abort() does not call back into drop(). The socket is deleted
    // later because this may run inside one of its own signals.
    s->disconnect(this);
    s->abort();
    s->deleteLater();
    emit connectionsChanged(connections());
}

void LinkServer::queueRound(int id)
{
    auto it = m_conns.find(id);
    if (it == m_conns.end() || it->second.roundQueued)
        return;
    it->second.roundQueued = true;
    // A zero timer lets other pending events run first; the flag keeps one client from stacking up
    // rounds.
    QTimer::singleShot(0, this, [this, id] { serveRound(id); });
}

void LinkServer::serveRound(int id)
{
    if (auto it = m_conns.find(id); it != m_conns.end())
        it->second.roundQueued = false;
    // Requests already in the decoder are answered before and after the single read. With 40000
    // bytes waiting, at least three rounds are needed.
    bool readThisRound = false;
    for (;;) {
        // Looked up afresh: a request or a fault may have dropped it.
        auto it = m_conns.find(id);
        if (it == m_conns.end())
            return;
        Conn& c = it->second;
        if (c.held)
            return;  // updateHold() goes on once the client has read
        if (auto m = c.decoder.next()) {
            onRequest(id, *m);
            continue;
        }
        if (c.decoder.failed()) {
            log(QStringLiteral("Verbindung %1 geschlossen: %2").arg(id).arg(QString::fromStdString(c.decoder.error())));
            drop(id);
            return;
        }
        if (!readThisRound) {
            const QByteArray bytes = c.socket->read(kReadChunk);
            if (!bytes.isEmpty()) {
                c.decoder.feed(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
                readThisRound = true;
                continue;
            }
        }
        // More waiting: another round, after the other clients had theirs.
        if (c.socket->bytesAvailable() > 0)
            queueRound(id);
        return;
    }
}

void LinkServer::updateHold(int id)
{
    auto it = m_conns.find(id);
    if (it == m_conns.end())
        return;
    Conn& c = it->second;
    // Counts what still sits in Qt's write buffer plus delayed replies; bytes the system has
    // already accepted are not included.
    const qint64 unsent = c.socket->bytesToWrite() + c.delayedBytes;
    if (!c.held && unsent > kMaxUnsentBytes) {
        c.held = true;
        const int hold = ++c.holds;
        if (hold == 1)  // once: a client that reads in bursts would fill the log
            log(QStringLiteral("Verbindung %1 angehalten: %2 Bytes ihrer Antworten sind ungelesen").arg(id).arg(unsent));
        // The timer remembers its hold's number. If hold 1 ends and hold 2 begins at 3 s, the
        // first timer finds 2 at 5 s and does nothing; hold 2 has until 8 s.
        QTimer::singleShot(kUnreadDropMs, this, [this, id, hold] {
            auto it = m_conns.find(id);
            if (it == m_conns.end() || !it->second.held || it->second.holds != hold)
                return;
            log(QStringLiteral("Verbindung %1 geschlossen: ihre Antworten werden nicht gelesen (%2 Bytes warten)")
                    .arg(id)
                    .arg(it->second.socket->bytesToWrite() + it->second.delayedBytes));
            drop(id);
        });
    } else if (c.held && unsent <= kMaxUnsentBytes / 2) {
        // Half the bound, so a client that reads along is not held and let go reply by reply.
        c.held = false;
        // Requests left in the decoder or socket buffer raise no new readyRead, so reading must be
        // restarted here. It is queued because this can run inside serveRound.
        queueRound(id);
    }
}

void LinkServer::write(int id, const std::vector<std::uint8_t>& bytes)
{
    auto it = m_conns.find(id);
    if (it == m_conns.end())
        return;
    it->second.socket->write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    // Flushing may emit signals that drop the client, so the iterator is not used afterwards.
    it->second.socket->flush();
    updateHold(id);
}

void LinkServer::onRequest(int id, const calllink::Message& request)
{
    if (request.kind != calllink::Kind::Request) {
        log(QStringLiteral("Verbindung %1 geschlossen: die Gegenstelle sandte eine Nachricht, die keine Anfrage ist").arg(id));
        drop(id);
        return;
    }
    if (m_trace)
        m_trace(calllink::traceLine(request));
    // The request has been traced by now, but the client gets neither a reply nor an error.
    if (!m_brick->powered())
        return;  // switched off: the link stays, nothing answers
    const Brick::Answer a = m_brick->handle(request, id);
    calllink::Message reply;
    reply.kind = calllink::Kind::Reply;
    // The id and sequence number are copied back so the client can match the reply to its request.
    reply.id = request.id;
    reply.seq = request.seq;
    reply.status = static_cast<std::uint8_t>(a.status);
    reply.values = a.values;
    if (m_faults.delayMs > 0) {
        // Held-back replies count as unsent: a client cannot pile them up either.
        const qint64 size = static_cast<qint64>(calllink::kHeaderSize + calllink::kFixedBody + 2 * reply.values.size());
        if (auto it = m_conns.find(id); it != m_conns.end())
            it->second.delayedBytes += size;
        updateHold(id);
        QTimer::singleShot(m_faults.delayMs, this, [this, id, reply, size] {
            // Taken off before sending, or the reply would count twice once it is in the socket's
            // buffer.
            if (auto it = m_conns.find(id); it != m_conns.end())
                it->second.delayedBytes -= size;
            sendReply(id, reply);
        });
    } else {
        sendReply(id, reply);
    }
}

void LinkServer::sendReply(int id, const calllink::Message& reply)
{
    auto it = m_conns.find(id);
    if (it == m_conns.end())
        return;
    // m_replies counts across all connections. With dropAfter 2, two replies go out and the third
    // closes its link instead; the fault then disarms itself.
    if (m_faults.dropAfter >= 0 && m_replies >= m_faults.dropAfter) {
        m_faults.dropAfter = -1;
        log(QStringLiteral("Fehler nach --fault: Verbindung %1 nach %2 Antworten getrennt").arg(id).arg(m_replies));
        drop(id);
        return;
    }
    ++m_replies;
    std::vector<std::uint8_t> bytes;
    if (m_faults.malformedOnce) {
        m_faults.malformedOnce = false;
        bytes = {5, 0, 0, 0, 0x7F, reply.id, 0, 0, 0};  // unknown kind
    } else {
        bytes = calllink::encode(reply);
    }
    write(id, bytes);
}

// Events skip the reply faults and the reply count, but their bytes still count towards a hold. An
// event for a departed client is dropped untraced.
void LinkServer::sendEvent(int client, std::int16_t code, std::int16_t no)
{
    auto it = m_conns.find(client);
    if (it == m_conns.end())
        return;
    calllink::Message event;
    event.kind = calllink::Kind::Event;
    event.id = calllink::id::OnDownloadDone;
    event.values = {code, no};
    if (m_trace)
        m_trace(calllink::traceLine(event));
    write(client, calllink::encode(event));
}

}  // namespace vbrick
