#pragma once
// The brick's end of the link: a Unix socket server that checks each
// peer's user id, decodes requests, hands them to the brick and sends the
// replies and events back. Faults for tests are injected here.
//
// What one peer can cost is bounded: a few connections at a time, a little
// of each one's input at a time, and a client that leaves its replies
// unread is read from no more until it catches up, and dropped if it
// does not.

#include "protocol/calllink.h"
#include "protocol/result.h"

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <sys/types.h>

class QLocalServer;
class QTimer;
class QLocalSocket;

namespace vbrick {

class Brick;

struct Faults {
    int dropAfter = -1;      // close the link instead of the reply after this many replies
    int delayMs = 0;         // hold every reply back this long
    bool malformedOnce = false;  // answer one request with a frame that cannot be read
};

class LinkServer : public QObject {
    Q_OBJECT
public:
    // A brick has one tower; a tool, a probe and a reconnect in passing fit.
    // Further ones are refused at once, so the file descriptors never run
    // out (the listening socket would go with them).
    static constexpr int kMaxConnections = 4;
    // Replies a client may leave unread before the brick stops reading its
    // requests: two of the largest. A control reads each reply before it
    // sends the next request, so it never comes near.
    static constexpr qint64 kMaxUnsentBytes = 2 * qint64(protocol::calllink::kHeaderSize + protocol::calllink::kMaxBody);
    // How long a client may stay above that before it is dropped.
    static constexpr int kUnreadDropMs = 5000;
    // Refusals after the first are told once per this period, counted: a
    // flood of connects must not flood the log (or block on a full pipe).
    static constexpr int kRefusalSummaryMs = 1000;

    LinkServer(Brick* brick, QObject* parent = nullptr);
    ~LinkServer() override;

    // Listens on port N's socket. Fails when the socket directory is
    // refused or another brick already answers on that port.
    protocol::Result<> listen(int port);
    // True when a brick accepts connections on port N already.
    static bool answers(int port);
    QString path() const { return m_path; }

    void setFaults(const Faults& f) { m_faults = f; }
    // One line per call received and per event sent, "SetInputMode 0 4 0".
    void setTrace(std::function<void(const std::string&)> trace) { m_trace = std::move(trace); }
    // Diagnostics: refused peers, unreadable frames.
    void setLog(std::function<void(const QString&)> log) { m_log = std::move(log); }
    void setExpectedPeerUid(uid_t uid) { m_expectedUid = uid; }
    int connections() const { return static_cast<int>(m_conns.size()); }

signals:
    void connectionsChanged(int count);

private:
    struct Conn {
        QLocalSocket* socket = nullptr;
        protocol::calllink::Decoder decoder;
        qint64 delayedBytes = 0;  // replies held back by the delay fault
        bool held = false;        // its replies piled up: its requests wait
        int holds = 0;            // counts the holds, to tell a later one apart
        bool roundQueued = false;
    };
    void onNewConnection();
    void queueRound(int id);
    void serveRound(int id);
    void write(int id, const std::vector<std::uint8_t>& bytes);
    void updateHold(int id);
    void onRequest(int id, const protocol::calllink::Message& request);
    void sendReply(int id, const protocol::calllink::Message& reply);
    void sendEvent(int client, std::int16_t code, std::int16_t no);
    void drop(int id);
    void log(const QString& line);
    void refuse(int id, const QString& why);
    void tellRefusals();

    Brick* m_brick;
    QLocalServer* m_server;
    QString m_path;
    std::map<int, Conn> m_conns;
    int m_nextId = 1;
    int m_replies = 0;
    Faults m_faults;
    uid_t m_expectedUid;
    std::function<void(const std::string&)> m_trace;
    std::function<void(const QString&)> m_log;
    QTimer* m_refusalTimer;
    int m_untoldRefusals = 0;
    QString m_lastRefusal;
};

}  // namespace vbrick
