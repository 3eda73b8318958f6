#pragma once
// The tower stand-in: a pseudo-terminal whose other end the brick control
// opens as if it were a serial or USB tower. It echoes what the control
// sends (unless told not to, like the USB tower), passes the requests to
// TowerRequests and sends the replies, every byte paced at the tower's
// 2400 baud (scaled by --speed) by a timer-driven output queue. Its path
// is published as $XDG_RUNTIME_DIR/quorvel/tower-N, a symbolic link to the
// terminal, beside the lock file tower-N.lock that the brick holds for as
// long as it serves the terminal (protocol/towerlock.h); both are removed
// again when the port closes.
//
// The light path carries no more than 2400 baud: a packet written at once
// is carried, but bytes that come faster than that (beyond one packet's
// worth, or a later write while the light still has much of an earlier one
// to carry) are lost, and they garble what was still on its way; the brick hears nothing
// until the line has been quiet for the gap. So a flood costs no time after
// it ends.

#include "protocol/result.h"
#include "protocol/hunting_receiver.h"
#include "protocol/request_parser.h"
#include "protocol/tower.h"
#include "vbrick/tower_requests.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>

class QSocketNotifier;

namespace vbrick {

class Brick;

struct TowerFaults {
    std::set<int> dropRequests;    // the K-th request (from 1) is carried out, its reply never sent
    std::set<int> garbleRequests;  // the K-th request's reply goes out with one wrong byte
    // The K-th request of one kind (its opcode without the toggle bit): carried out, no reply.
    std::set<std::pair<std::uint8_t, int>> dropOfKind;
    // The K-th transfer data request is stored with one data byte changed,
    // after its checks passed, as a flaw in the brick's memory would: a
    // firmware then fails its checksum at unlock.
    std::set<int> damageBlocks;
    int silentFrom = 0;  // from the K-th request on the brick hears nothing; the tower still echoes (1: always)
    // From the K-th request on the brick hears nothing for MS milliseconds
    // of real time, then hears again (a hand between tower and brick).
    std::map<int, int> silentFor;
    // At the K-th request the brick is switched off and on: no reply, the
    // download under way and the memory of the last command forgotten.
    std::set<int> powerCuts;
    bool loseLead = false;  // every reply loses its leading 55 on the way, as through the USB tower
    int delayMs = 0;     // every reply starts this much later
    double noisePercent = 0;     // each reply byte is changed with this probability
    std::uint32_t noiseSeed = 1;  // the same seed, the same bytes changed
    double hearNoisePercent = 0;     // each byte the brick hears is misheard with this probability
    std::uint32_t hearNoiseSeed = 1;  // (the echo stays as sent)
    // The brick's receiver can lose step (protocol::tower::HuntingReceiver):
    // a misheard byte may lock it onto a header lookalike in a block's data.
    bool loseStep = false;
    // A read of the log for more than readLimit records (0: no limit) meets
    // a limit of the brick's or the tower's: no reply, a refusal (no
    // records), or a reply cut off after readLimit records.
    enum class ReadLimit { Silent, Refuse, Cut };
    int readLimit = 0;
    ReadLimit readLimitKind = ReadLimit::Silent;
};

class TowerPort : public QObject {
    Q_OBJECT
public:
    // 11 bits a byte (start, 8 data, parity, stop) at 2400 baud.
    static constexpr double kByteSeconds = 11.0 / 2400.0;
    // The brick needs this pause after its last byte before it hears again.
    static constexpr double kGapSeconds = 0.030;
    // Bytes waiting for the light path at most: a sender far faster than
    // 2400 baud loses what comes beyond (and memory stays bounded).
    static constexpr std::size_t kMaxQueued = 4096;
    // What the light path takes at once: the longest packet a sender sends
    // (a transfer of kMaxTransferLength data bytes, a filler and the bytes
    // that step the brick's receiver back into line before it).
    static constexpr std::size_t kLightBurst = protocol::tower::kHeader.size() +
                                               2 * (1 + 4 + protocol::tower::kMaxTransferLength + 1 + 1) + 1 +
                                               protocol::tower::kResync.size();
    // A later write is carried after an earlier one that still has at most
    // this many bytes to go (a sender a little ahead of the light); one that
    // comes when more are left is faster than the light.
    static constexpr int kLightBehind = 64;
    // The pieces of one write come this close together (real time).
    static constexpr qint64 kSameWriteNs = 5000000;
    // Repeated trace lines of the line's junk (Lost, Skipped, BadChecksum)
    // after the first are told counted, once per this period.
    static constexpr int kTraceSummaryMs = 1000;

    TowerPort(Brick* brick, QObject* parent = nullptr);
    ~TowerPort() override;

    // Opens the pseudo-terminal and publishes its link for port N; fails
    // with the reason when the runtime folder is refused.
    protocol::Result<> open(int port);
    void close();
    // The published link and the terminal it points at.
    QString linkPath() const { return m_linkPath; }
    QString terminalPath() const { return m_terminal; }

    void setEcho(bool on) { m_echo = on; }
    void setSpeed(double factor) { m_speed = factor > 0 ? factor : 1; }
    void setFaults(const TowerFaults& f);
    TowerRequests& requests() { return m_requests; }
    // One line per request received, decoded: "tower ReadLog 1 25".
    void setTrace(std::function<void(const std::string&)> trace) { m_trace = std::move(trace); }

    // Bytes written to the terminal so far, echo and replies.
    qint64 bytesSent() const { return m_sent; }

private:
    void onReadable();
    void received(const std::uint8_t* data, std::size_t size);
    void answer(const std::vector<std::uint8_t>& payload);
    void queueBytes(const std::vector<std::uint8_t>& bytes);
    void queuePause(qint64 ns);
    void flushDue();
    void trace(const std::string& line);
    // A junk line ("Lost", "Skipped" with a byte count, "BadChecksum"): the
    // first at once, the further ones within a period counted.
    void traceJunk(const std::string& kind, std::size_t bytes, bool withBytes = true);
    void traceJunkSummary();
    // Whether the light path carries these bytes arriving now; what it
    // cannot carry is lost and garbles what it still carried.
    bool carried(qint64 now, std::size_t size);
    void collide(qint64 now);
    qint64 gapNs() const;
    qint64 nowNs() const { return m_clock.nsecsElapsed(); }
    qint64 byteNs() const;

    Brick* m_brick;
    TowerRequests m_requests;
    protocol::tower::RequestParser m_parser;
    protocol::tower::HuntingReceiver m_hunting;  // with the fault loseStep
    int m_master = -1;
    int m_slave = -1;  // held open, so the master never sees the control hang up
    QSocketNotifier* m_notifier = nullptr;
    QString m_terminal;
    QString m_linkPath;
    int m_lockFd = -1;
    std::string m_lockLink;

    bool m_echo = true;
    double m_speed = 1;
    TowerFaults m_faults;
    int m_requestCount = 0;
    std::map<std::uint8_t, int> m_kindCount;  // requests so far of each opcode
    std::function<void(const std::string&)> m_trace;

    // The output queue: each byte goes out at its due time, one byte time
    // after the one before.
    struct Out {
        qint64 dueNs;
        std::uint8_t byte;
    };
    std::deque<Out> m_queue;
    qint64 m_lastDueNs = 0;   // when the queue's last byte (or pause) is done
    qint64 m_replyEndNs = -1; // when the last reply's last byte is done
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_sent = 0;

    // The light path from the sender: what it may still take at once
    // (refilled at the byte rate, up to kLightBurst), when it is done with
    // what it took, the last arrival it took, and the end of the noise.
    double m_lightRoom = kLightBurst;
    qint64 m_lightRoomNs = 0;
    qint64 m_lightEndNs = -1;
    qint64 m_lastTakenNs = -1;
    qint64 m_noiseUntilNs = -1;
    std::mt19937 m_noise;
    std::mt19937 m_hearNoise;
    qint64 m_silentUntilNs = -1;  // a silence of silentFor ends then

    // Junk of one kind traced within the period and not yet summed up.
    struct JunkCount {
        bool open = false;  // a line of this kind went out within the period
        std::uint64_t times = 0;
        std::uint64_t bytes = 0;
        bool withBytes = true;
    };
    std::map<std::string, JunkCount> m_junkCounts;
    QTimer m_summary;
};

}  // namespace vbrick
