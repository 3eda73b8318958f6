#pragma once
// The control's end of the brick link: one Unix socket, one request at a
// time. A call blocks (with a deadline) without running the event loop, so
// nothing else of the program runs inside it; events that arrive meanwhile
// or while idle are handed out later through the event loop.
//
// A brick answers each request once and ends each transfer with one
// OnDownloadDone. A peer that sends more than that is no brick: the link
// breaks at its first surplus message, so a flood can neither hold a call
// past its deadline nor fill the memory.

#include "protocol/calllink.h"

#include <QObject>
#include <QString>
#include <deque>
#include <optional>
#include <sys/types.h>

class QSocketNotifier;

namespace spirit {

namespace calllink = protocol::calllink;

class Link : public QObject {
    Q_OBJECT
public:
    explicit Link(QObject* parent = nullptr);
    ~Link() override;

    enum class Outcome { Ok, NotOpen, Timeout, Broken, Malformed };

    // Connects to the socket at path. Returns Ok, NotOpen when nothing
    // listens there or the brick takes no more connections, or Broken with
    // *error set when the peer is refused.
    Outcome open(const QString& path, QString* error);
    void close();
    bool isOpen() const { return m_fd >= 0; }

    // Sends a request and waits up to timeoutMs for its reply.
    Outcome call(std::uint8_t id, const std::vector<std::int16_t>& args, int timeoutMs, calllink::Message* reply);

    // Only this user may be at the other end; tests put another id here.
    void setExpectedPeerUid(uid_t uid) { m_expectedUid = uid; }

signals:
    // Both are emitted from the event loop, never from inside call().
    void eventReceived(const protocol::calllink::Message& event);
    void lost();  // the link broke (peer gone or unreadable data)

private:
    bool sendAll(const std::vector<std::uint8_t>& bytes, qint64 deadline);
    enum class Read { Data, Empty, Gone };
    // Reads at most one buffer's worth, so every read ends soon.
    Read readSome();
    // Handles decoded messages; returns the reply with seq `awaited` if seen.
    // Sets m_surplus when the peer sent a message no brick would.
    std::optional<calllink::Message> drain(int awaited);
    void breakLink();
    void onReadable();
    void scheduleDelivery();
    void deliver();

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    calllink::Decoder m_decoder;
    std::uint16_t m_seq = 0;
    uid_t m_expectedUid;
    std::deque<calllink::Message> m_events;
    int m_repliesOwed = 0;      // requests sent whose reply has not come yet
    int m_transfersOpen = 0;    // transfers started whose end has not come yet
    bool m_surplus = false;
    bool m_lostPending = false;
    bool m_deliveryScheduled = false;
};

}  // namespace spirit
