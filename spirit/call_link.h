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
#include "spirit/brick_link.h"

#include <deque>
#include <optional>
#include <set>
#include <sys/types.h>

class QSocketNotifier;

namespace spirit {

// A call's reply must come within this time.
inline constexpr int kCallTimeoutMs = 2000;
// BrickResponds, OpenLink's greeting and CloseLink's goodbye give up sooner:
// no answer is a plain "no".
inline constexpr int kPingTimeoutMs = 500;

class CallLink : public BrickLink {
    Q_OBJECT
public:
    explicit CallLink(QObject* parent = nullptr);
    ~CallLink() override;

    // Connects to the socket at path: true when connected, false when
    // nothing listens there or the brick takes no more connections, a
    // failure when the path cannot be used or the peer is refused.
    Result<bool> open(const QString& path);
    // Transfers under way end with bytecode::LinkLost (from the event loop).
    void close() override;
    bool isOpen() const override { return m_fd >= 0; }

    // Sends a request and waits up to timeoutMs for its reply, whatever its
    // status. The failure names the call: NoReply (no reply in time), Lost
    // (the link broke), Garbled (unreadable, the link was closed),
    // Unavailable (not open).
    Result<calllink::Message> call(std::uint8_t id, const std::vector<std::int16_t>& args, int timeoutMs);

    bool responds() override;
    Result<bool> command(std::uint8_t id, const std::vector<std::int16_t>& args) override;
    Result<std::vector<LogRecord>> readLog(int first, int count) override;
    Result<std::int16_t> endTaskDefinition() override;
    void hangUp() override;

    // Only this user may be at the other end; tests put another id here.
    void setExpectedPeerUid(uid_t uid) { m_expectedUid = uid; }

    // downloadDone and lost are emitted from the event loop, never from
    // inside call().

private:
    // call() with the brick's refusals (a reply status) as failures too.
    Result<calllink::Message> request(std::uint8_t id, const std::vector<std::int16_t>& args);
    void closeSocket();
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
    // The transfers whose end the brick can no longer report end with the
    // link-lost code, raised from the event loop.
    void endPendingTransfers();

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
    // The numbers EndTaskDefinition answered whose OnDownloadDone has not come.
    std::set<std::int16_t> m_pendingTransfers;
};

}  // namespace spirit
