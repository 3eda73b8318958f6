#pragma once
// The control's calls carried out on a real brick behind its tower: each
// call becomes the brick's own requests on a TowerLink.
//
// - The calls between BeginTaskDefinition and EndTaskDefinition are compiled
//   into the brick's byte code (bytecode::TaskCompiler); EndTaskDefinition
//   answers at once with the transfer's number and the program goes to the
//   brick from the event loop, one exchange per turn (select the slot, start
//   the download, the blocks), ending in downloadDone(), once per transfer
//   with its final result. The download is a TowerTransfer: a lost or
//   garbled reply never makes a good transfer fail nor a half one good, it
//   resumes at the block, starts over only when the brick lost the download,
//   and fails with kTransferNoReply only when the brick stays silent or takes
//   no block for a while. A call that comes while a transfer is under way
//   first finishes it: the link carries one request at a time and the brick
//   must hold the program before, say, the signal that follows a good
//   transfer.
// - ReadLogEntries reads ahead: a request for entry k asks for up to
//   kReadAhead records (as many as the log holds from k) and answers the
//   next calls from them. Entry 0 is always read fresh, the records after
//   it in the same request when the control knows how far the log goes (the
//   fill the brick told last, or the size SetLogSize gave it) and has not
//   read it to its end since; every other
//   call and every reopening drops what was read ahead. When the light
//   garbles the replies, the requests ask for fewer records (halved, down
//   to one) and for more again (a quarter more) after each that came whole;
//   only a single record that stays garbled fails the call. A link starts
//   at kKnownReadAhead and grows so up to kReadAhead; a piece longer than
//   kKnownReadAhead that does not come whole (silence, garbled, cut short
//   or refused) may have met a limit of the brick's or the tower's, not the
//   light: the link stays at kKnownReadAhead until it is opened again.
// - Every exchange waits through CallWait (call_wait.h): on a thread of its
//   own, the window answering meanwhile; downloadDone and the transfer's
//   steps never come inside such a wait.
// - Before the first request of a session (and after the brick stopped
//   answering) an alive resets the brick's memory of the last opcode, and the
//   versions tell whether firmware is loaded; without it every call fails
//   saying so.
//
// Transfer codes (OnDownloadDone's ErrorCode) besides the compiler's 1-10
// (9, bytecode::LinkLost: the link broke before the brick confirmed): the
// kTransfer... codes below.

#include "protocol/bytecode.h"
#include "protocol/calllink.h"
#include "spirit/brick_link.h"
#include "tower/tower_link.h"
#include "tower/tower_transfer.h"

#include <QTimer>
#include <optional>

namespace spirit {

namespace wire = protocol::tower;  // the tower's packets
using tower::TowerDevice;
using tower::TowerLink;
using tower::TowerTransfer;

namespace bytecode = protocol::bytecode;
namespace calllink = protocol::calllink;

class TowerBrick : public BrickLink {
    Q_OBJECT
public:
    // Records per read-ahead request: as many as a reply carries within its
    // practical limit, so that fewer requests and gaps go on the wire. About
    // 2.2 s on the wire at 2400 baud; the window answers meanwhile
    // (call_wait.h).
    static constexpr int kReadAhead = wire::kMaxReadLogCount;
    // The most the brick's own host software is known to read at once.
    static constexpr int kKnownReadAhead = wire::kKnownReadLogCount;
    // BrickResponds ends within this, whatever the line does.
    static constexpr int kRespondsBudgetMs = 500;

    static constexpr std::int16_t kTransferNoReply = 11;    // the brick did not answer (or only garbled)
    static constexpr std::int16_t kTransferNoMemory = 12;   // no room for the program
    static constexpr std::int16_t kTransferBadTask = 13;    // the brick refused the task number
    static constexpr std::int16_t kTransferBadBlock = 14;   // a block arrived damaged, every time
    static constexpr std::int16_t kTransferRefused = 15;    // any other refusal of the download
    static constexpr std::int16_t kTransferNoFirmware = protocol::bytecode::NoFirmware;  // no firmware on the brick
    explicit TowerBrick(QObject* parent = nullptr);
    ~TowerBrick() override;

    // Opens the device and greets the brick (its answer does not matter here).
    Result<> open(const TowerDevice& device);
    void close() override;
    bool isOpen() const override { return m_link.isOpen(); }
    bool stillThere() const override { return m_link.deviceStillThere(); }
    TowerLink& link() { return m_link; }

    // BrickResponds: alive answered. Never a failure.
    bool responds() override;
    // A call that answers true or false: the direct commands and those of a
    // task definition (DISPIDs of calllink::id).
    Result<bool> command(std::uint8_t dispid, const std::vector<std::int16_t>& args) override;
    Result<std::vector<LogRecord>> readLog(int first, int count) override;
    Result<std::int16_t> endTaskDefinition() override;
    // Carries a transfer under way to its end (its event still comes from the event loop).
    void finishTransfer();
    bool transferPending() const { return m_transfer.has_value(); }

    // What ReadLogEntries has read ahead and not yet handed out.
    int readAheadCount() const { return static_cast<int>(m_ahead.size()); }
    // Records the next read-log request asks for at most (kKnownReadAhead
    // after an open, growing to kReadAhead on a clean line).
    int readSize() const { return m_readSize; }
    // The most a read-log request of this link asks for: kReadAhead, or
    // kKnownReadAhead after a longer one failed.
    int readCeiling() const { return m_readCeiling; }

    // downloadDone comes from the event loop, never inside a call; lost when
    // the device closed itself (it went away).

private:
    struct Transfer {
        Transfer(std::int16_t no, std::optional<int> slot, int task, std::vector<std::uint8_t> code)
            : no(no), slot(slot), task(task), code(std::move(code))
        {
        }
        std::int16_t no;
        std::optional<int> slot;  // selected again before every start
        int task;
        std::vector<std::uint8_t> code;
        // The download itself, once the session is prepared.
        std::optional<TowerTransfer> run;
        bool selected = false;  // the slot, for the start under way
    };
    enum class Firmware { Unknown, Present, Missing };

    // The exchange on behalf of `activity`, after the session's alive and
    // firmware check. A brick that did not answer may have been switched off
    // and on: unless `probe`, the next request greets it afresh.
    Result<std::vector<std::uint8_t>> request(const TowerLink::Request& r, const QString& activity,
                                              bool probe = false);
    Result<> prepare(const QString& activity);
    // The steps of prepare(), one exchange each (but firmwareLoaded, none).
    Result<> greet(const QString& activity);
    Result<> askVersions(const QString& activity);
    Result<> firmwareLoaded(const QString& activity) const;
    // One exchange on the link as the session stands, without prepare(): a
    // failure (but a refusal, or with `probe`) makes the next request greet
    // the brick afresh, and a link that closed meanwhile is reported lost.
    Result<std::vector<std::uint8_t>> exchange(const TowerLink::Request& r, const QString& activity,
                                               bool probe = false);
    // A call outside a task definition: its own request, or no when the
    // request cannot carry the values.
    Result<bool> commandOutsideTask(std::uint8_t dispid, const std::vector<std::int16_t>& args);
    void dropReadAhead();
    // The reply data of one read-log request from `pos` on, with the caller's
    // `want` records first when the brick has them: a read ahead, smaller
    // after each garbled one, and the caller's record alone after a silence
    // or a read ahead past the log's end.
    Result<std::vector<std::uint8_t>> readPiece(int pos, int want, const QString& activity);
    // Records to ask for from `pos` for a caller who wants `want`.
    int pieceSize(int pos, int want) const;
    // One read-log request of `piece` records; `attempts` counts for a single record only.
    Result<std::vector<std::uint8_t>> askPiece(int pos, int piece, int attempts, const QString& activity);
    // After a piece came: ask for more next time when it came whole at once.
    void growReadSize(int piece, int got, bool retried);
    void scheduleTransferStep();
    void transferTurn();
    // One exchange of the transfer; true while more are to come.
    bool transferStep();
    void endTransfer(std::int16_t code);
    void raiseLater(std::int16_t code, std::int16_t no);
    std::int16_t transferCode(const Failure& f) const;
    static std::int16_t transferCode(const TowerTransfer::Step& s);

    TowerLink m_link;
    bytecode::TaskCompiler m_compiler;
    bool m_defining = false;
    // The slot SelectProgramSlot chose; without one the brick's own slot
    // takes the program.
    std::optional<int> m_slot;
    std::int16_t m_downloads = 0;
    std::optional<Transfer> m_transfer;
    QTimer m_stepTimer;
    bool m_needAlive = true;
    Firmware m_firmware = Firmware::Unknown;
    int m_romMajor = 0, m_romMinor = 0;
    // Read ahead: records from m_aheadFirst on; m_fill is entry 0's value in this download.
    std::vector<LogRecord> m_ahead;
    int m_aheadFirst = 0;
    int m_fill = -1;
    // The log's fill as the brick last told it, or as SetLogSize made room
    // for: how far a read of entry 0 may read ahead (-1: unknown, or the
    // log was read to its end since).
    int m_fillHint = -1;
    int m_readSize = kKnownReadAhead;
    int m_readCeiling = kReadAhead;
};

}  // namespace spirit
