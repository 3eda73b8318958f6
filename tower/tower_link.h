#pragma once
// The control's end of the tower: one open device and one exchange at a time
// (the infrared link is half duplex). An exchange sends one request packet
// and waits for its reply, skipping the echo of a serial tower and whatever
// else comes before the reply; a lost or garbled reply is retried with the
// identical packet, a new command alternates the toggle bit of its opcode.
// Calls block with bounds and never run the event loop.
//
// Bounds: an attempt waits for its reply at most the wire time of the
// request and the longest reply, times 1.25, plus kReplyLatencyMs, and gives
// up early when no reply has begun by the request's own wire time (times
// 1.25) plus kReplyLatencyMs; a request is tried `attempts` times (kAttempts
// unless the caller says otherwise); kGapMs of quiet after the brick's last
// byte before anything is sent again. So a short command that never gets an
// answer fails after about 0.7 s.
//
// Sooner than that once it is known when the packet left: the brick answers
// within a few ms of a request's end, however long the request, so the
// margin of a quarter of the wire time is only for not knowing that end, and
// a block's silence would waste 0.6 s of it. The reply then has begun by the
// packet's end plus the reply's own wire time (a stand-in or an adapter may
// hand it over whole) plus kReplyStartMs; the bound above stays the outer
// limit. The end is
// - the echo's last byte, on a serial tower whose echo came and was
//   recognised;
// - with nothing read at all (the USB tower, a tower that echoes nothing),
//   the packet's wire time from the write's start, and never before the
//   write returned. Not the write's end alone: the USB tower takes the
//   packet into a buffer of its own and sends it at its fixed pace.
//   Bytes after such an early verdict, while the link keeps the
//   gap or before its next packet can have been answered, are a late reply
//   to the one before, no reply to the next: the tower is slower than that,
//   and the link keeps to the outer bound until it is opened again;
// - else (an echo garbled past recognition, bytes that are no echo) unknown:
//   the outer bound.
//
// A packet that follows a silence goes after protocol::tower::kResync: a
// misheard byte may have left the brick's receiver inside a packet that is
// none, swallowing what comes next as its data. Here, below the transfer, so
// that every request gets it, a retry of the link's own as well as the
// transfer's next step, for the control and the loader alike.
//
// A garbled reply shows that the brick is there and answering: such an
// attempt is tried again beyond `attempts` while the exchange is younger than
// garbledRetryMs (light noise passes; a silent brick still fails fast). Any
// bytes after the echo of the request (with no echo, as through the USB
// tower, any bytes at all) are such a reply, however short: a reply that
// lost its lead 55 can be shorter than the request. An
// attempt whose reply bytes all came and then stopped without making a reply
// ends at once, without waiting for its deadline. A hang-up, an end of file on
// a terminal or an I/O error ends the exchange at once as a lost link; nothing
// waits busily (a device that is always readable and never answers is polled
// at kIdleMs).

#include "protocol/reply_scanner.h"
#include "protocol/tower.h"
#include "tower/tower_device.h"
#include "tower/result.h"

#include <QElapsedTimer>
#include <array>
#include <atomic>
#include <poll.h>
#include <cstdint>
#include <vector>

namespace tower {

namespace wire = protocol::tower;  // the tower's packets

class TowerLink {
public:
    // 11 bits a byte at 2400 baud, in microseconds.
    static constexpr int kByteMicros = 4583;
    static constexpr int kReplyLatencyMs = 150;
    // How late after its packet's end a brick may begin its reply, the
    // reply's own wire time not counted: a real brick takes a few ms, a
    // serial adapter holds bytes up to 16 ms. With the reply's wire time
    // this leaves a short request about what its outer bound always did
    // (alive: 152 ms after its end, against 158), so a brick the link
    // reached before is still reached; one 100 ms late is waited for, as
    // the tests hold the link to. Without echo it also covers a tower whose
    // clock is off: 6 % of the longest packet's time, where the usual
    // clocks give 2400 baud within 0.2 %.
    static constexpr int kReplyStartMs = 120;
    // The brick wants about 30 ms after its last byte. Counted from when
    // the last byte was read, which is never before the brick sent it.
    static constexpr int kGapMs = 30;
    // No byte for this long: the sender has stopped (the brick leaves its gap).
    static constexpr int kStoppedMs = 40;
    static constexpr int kAttempts = 3;
    // Garbled replies are asked for again until the exchange is this old.
    static constexpr int kGarbledRetryMs = 3000;
    // The versions' reply carries eight bytes: through noise that changes 5 %
    // of the bytes most of its tries come garbled, and what the brick holds
    // is worth the wait.
    static constexpr int kGarbledRetryVersionsMs = 10000;
    // A device that says it is readable and gives nothing (not a terminal)
    // is looked at again after this long.
    static constexpr int kIdleMs = 5;

    TowerLink() = default;
    ~TowerLink();
    TowerLink(const TowerLink&) = delete;
    TowerLink& operator=(const TowerLink&) = delete;

    Result<> open(const TowerDevice& device);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    const TowerDevice& device() const { return m_device; }
    // False when the open device has gone since it was opened: a USB tower
    // pulled out, a pseudo-terminal whose other end closed, or a path that
    // now names another device (a stand-in started again). Costs no I/O on
    // the line, so it can be asked before every call.
    bool deviceStillThere() const;

    struct Request {
        std::uint8_t op = 0;  // the form without the toggle bit
        std::vector<std::uint8_t> params;
        std::size_t replyLength = 0;  // data bytes after the reply's opcode (read-log: the most)
        bool shorterOk = false;       // read-log: an error reply or fewer records count too
        int attempts = kAttempts;
        // Further attempts after garbled replies, up to this long after the
        // exchange began (0: `attempts` only).
        int garbledRetryMs = kGarbledRetryMs;
        // The whole exchange ends within this, whatever the line does (0: no
        // bound beyond the attempts'); the drain before an attempt counts.
        int budgetMs = 0;
    };
    // A request of `op` with its reply's length from the brick's table of
    // requests (read log's, which depends on the count, is the caller's).
    static Request request(std::uint8_t op, std::vector<std::uint8_t> params = {});

    // The reply's data bytes after its opcode. `activity` says in the user's
    // words what the request is for, a noun of action ("Lesen der
    // Messwerte"), in the failure's text. A failure of kind Lost has closed
    // the device.
    Result<std::vector<std::uint8_t>> exchange(const Request& request, const QString& activity);
    // The attempts the last exchange made, 1 when its first packet was
    // answered: a reply that came to a retry may be the answer to a command
    // carried out twice.
    int lastAttempts() const { return m_lastAttempts; }

    // The longest an attempt with these packet sizes waits for its reply
    // (replyBytes 0: for the reply to begin).
    static int attemptTimeoutMs(std::size_t sentBytes, std::size_t replyBytes);
    // Bytes of a packet with this payload size.
    static std::size_t packetBytes(std::size_t payload) { return wire::kHeader.size() + 2 * (payload + 1); }

    struct Counters {
        std::uint64_t exchanges = 0;
        std::uint64_t retries = 0;
        std::uint64_t bytesWritten = 0;
        std::uint64_t bytesRead = 0;  // echo included
    };
    const Counters& counters() const { return m_counters; }

private:
    enum class Attempt { Reply, Silent, Garbled, Lost };
    // endUs: the exchange's own bound (budgetMs), or none.
    Attempt attempt(const std::vector<std::uint8_t>& packet, std::uint8_t op, const Request& request,
                    std::vector<std::uint8_t>* data, qint64 endUs);
    bool writeAll(const std::vector<std::uint8_t>& bytes, qint64 deadlineMs);
    enum class Read {
        Data,   // bytes came
        End,    // a read gave 0 bytes at once: a terminal's end, a USB tower's read timeout
        Empty,  // nothing to read now
        Gone,   // the device went away
    };
    // Reads what is there into the scanner (or drops it), after poll said the
    // device is readable.
    Read readAvailable(bool keep);
    // What poll's revents say about the device: false when it hung up or failed.
    static bool pollSaysThere(short revents) { return !(revents & (POLLHUP | POLLERR | POLLNVAL)); }
    // Waits for the brick's gap (at most until limitUs) and drops what came
    // meanwhile; false when the device went away.
    bool settle(qint64 limitUs);
    // Waits without reading (a device readable with nothing to read), at most until untilUs.
    void idle(qint64 untilUs) const;
    Failure lost(const QString& activity);
    // Whether this attempt has bytes that may be the brick's reply: beyond
    // the echo (with no echo, any), or still perhaps the echo's or not.
    bool mayBeAnswer() const;

    // Atomic: the window's thread may ask isOpen() (to paint) while an
    // exchange runs on a thread of its own.
    std::atomic<int> m_fd{-1};
    TowerDevice m_device;
    wire::ReplyScanner m_scanner;
    std::array<bool, 256> m_toggled{};
    QElapsedTimer m_clock;
    qint64 nowUs() const { return m_clock.nsecsElapsed() / 1000; }
    qint64 m_lastByteUs = -1;
    // The last attempt met silence: the next one steps the receiver back into line.
    bool m_afterSilence = false;
    // Silence may be decided once the packet has left (false after a late reply).
    bool m_earlySilence = true;
    // The last attempt was called silent early with nothing read at all: bytes
    // that come before the next packet can have been answered are a late reply.
    bool m_earlyUnechoed = false;
    Counters m_counters;
    int m_lastAttempts = 0;
};

}  // namespace tower
