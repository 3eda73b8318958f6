/*
 * Runs a firmware load as a fixed sequence of blocking exchanges on m_link. load() starts with
 * check(), asks before a deletion, has download() send the image, unlocks it and lets versions()
 * decide whether a firmware runs. An Outcome is filled along the way, and m_cancel is polled
 * around the question and before each advance of the transfer. A cancelled load comes back as a
 * successful Result with `cancelled` set, while a failure comes back as a sentence that, once the
 * deletion or the download has begun, also tells what is known of the brick's firmware.
 */
#include "loader.h"

#include "protocol/bytes.h"
#include "tower/tower_transfer.h"

#include <QElapsedTimer>
#include <algorithm>

namespace firmware {

namespace wire = protocol::tower;  // the tower's packets
namespace op = protocol::tower::op;
namespace sr = protocol::srecord;
using protocol::bytes::putShort;
using tower::Failure;
using tower::TowerLink;

namespace {

// What the loader is doing, as the link's failure sentences name it.
const QString kConnecting = QStringLiteral("Verbinden mit dem Brick");
const QString kAsking = QStringLiteral("Abfragen der Versionen");
const QString kReadingLog = QStringLiteral("Lesen des Datenspeichers");
const QString kDeleting = QStringLiteral("Löschen der alten Firmware");
const QString kStarting = QStringLiteral("Beginnen des Firmware-Ladens");
const QString kLoading = QStringLiteral("Laden der Firmware");
const QString kUnlocking = QStringLiteral("Freigeben der Firmware");

TowerLink::Request request(std::uint8_t op, std::vector<std::uint8_t> params = {}, int attempts = TowerLink::kAttempts)
{
    TowerLink::Request r = TowerLink::request(op, std::move(params));
    r.attempts = attempts;
    return r;
}

// Unlock twice: a ROM that refuses the image stays silent (and buzzes), and
// the versions after it tell which.
constexpr int kUnlockAttempts = 2;

// Wire time of one block's exchange, for the time left before the first
// block has been measured: request, reply and the gap.
double blockSeconds(std::size_t size)
{
    // The first packet carries the block, the second a 2-byte reply, both at their full length on
    // the wire. Bytes times microseconds divided by 1e6 are seconds, and the gap's milliseconds
    // are divided by 1000 to match.
    const std::size_t bytes = TowerLink::packetBytes(wire::transferDataLength(size)) + TowerLink::packetBytes(2);
    return static_cast<double>(bytes) * TowerLink::kByteMicros / 1e6 + TowerLink::kGapMs / 1000.0;
}

}  // namespace

Loader::Loader(const tower::TowerDevice& device) : m_device(device) {}

void Loader::report(Progress::Step step, int block, int blocks, int restarts, double secondsLeft)
{
    if (m_onProgress)
        m_onProgress(Progress{step, block, blocks, restarts, secondsLeft});
}

Result<> Loader::greet()
{
    // An open link is kept, so a check() followed by load() on the same Loader does not open the
    // device twice.
    if (!m_link.isOpen())
        if (const Result<> opened = m_link.open(m_device); !opened)
            return opened;
    // Alive resets the brick's memory of the last packet.
    const auto alive = m_link.exchange(request(op::Alive), kConnecting);
    if (!alive)
        return alive.failure();
    return {};
}

Result<BrickState> Loader::versions()
{
    const std::vector<std::uint8_t> key(wire::kVersionsKey.begin(), wire::kVersionsKey.end());
    TowerLink::Request question = request(op::Versions, key);
    question.garbledRetryMs = TowerLink::kGarbledRetryVersionsMs;
    const auto r = m_link.exchange(question, kAsking);
    if (!r)
        return r.failure();
    return BrickState{wire::readVersions(r.value().data())};
}

int Loader::logRecords()
{
    // Two shorts, first entry 0 and count 1: entry 0 holds the fill, so one record answers the
    // question however long the log is.
    std::vector<std::uint8_t> first;
    putShort(first, 0);
    putShort(first, 1);
    // One record: its kind and a short, the log's fill including entry 0.
    const auto r = m_link.exchange(request(op::ReadLog, first), kReadingLog);
    if (!r)
        return -1;  // the question before deleting then says it is not known
    const std::uint8_t* rec = r.value().data();
    // The short follows the kind byte, low byte first. The fill counts entry 0 itself, so 51 means
    // 50 records and 1 an empty log; 0 would not even cover entry 0 and gives -1, unknown.
    const int fill = protocol::bytes::littleShort(rec + 1);
    return fill >= 1 ? fill - 1 : -1;
}

// A log that cannot be read does not fail the check: logRecords() turns that into -1, and the
// versions are still returned.
Result<BrickState> Loader::check()
{
    report(Progress::Step::Connecting, 0, 0, 0);
    if (const Result<> r = greet(); !r)
        return r.failure();
    Result<BrickState> state = versions();
    // Only a firmware keeps a log; the ROM would not answer.
    if (state && state.value().hasFirmware())
        state.value().logRecords = logRecords();
    return state;
}

// Keeps the failure's kind and extends only the sentence. Use it where the old firmware is
// certainly gone: after the deletion went through, or on a brick that had none.
Failure Loader::afterBrickChanged(const Failure& f) const
{
    return tower::failure(f.kind, tower::errorText(f) +
                                       QStringLiteral("; der Brick hat jetzt keine Firmware, starten Sie das Laden "
                                                      "danach erneut"));
}

QString Loader::cancelledText(const Outcome& o)
{
    if (!o.brickChanged)
        return QStringLiteral("Das Laden wurde abgebrochen, bevor sich am Brick etwas geändert hat; er hat weiter "
                              "%1")
            .arg(o.before.text());
    return QStringLiteral("Das Laden wurde abgebrochen; der Brick hat jetzt keine Firmware, Sie können das Laden "
                          "jederzeit neu starten");
}

QString Loader::doneText(const Outcome& o)
{
    return QStringLiteral("%1 ist geladen (vorher: %2); der Brick ist bereit für Quorvel")
        .arg(o.after.text(), o.before.text());
}

Result<Outcome> Loader::load(const Image& image)
{
    QElapsedTimer clock;
    clock.start();
    Outcome out;
    const protocol::transfer::Blocks blocks = protocol::transfer::Blocks::firmware(image.bytes);
    out.blocks = static_cast<int>(blocks.imageBlocks());
    auto finish = [&]() -> Result<Outcome> {
        out.seconds = clock.nsecsElapsed() / 1e9;
        out.counters = m_link.counters();
        return out;
    };
    auto cancelled = [&] {
        out.cancelled = true;
        return finish();
    };

    const Result<BrickState> before = check();
    if (!before)
        return before.failure();
    out.before = before.value();
    if (m_onBefore)
        m_onBefore(out.before);
    if (m_cancel)
        return cancelled();

    if (out.before.hasFirmware()) {
        // Without a callback the deletion goes ahead unasked. The load stands still while the
        // callback waits, which is why m_cancel is looked at again afterwards: a Yes does not
        // override a cancel that came meanwhile.
        if (m_confirmDelete && !m_confirmDelete(out.before))
            return cancelled();
        if (m_cancel)
            return cancelled();
        report(Progress::Step::Deleting, 0, out.blocks, 0);
        const std::vector<std::uint8_t> key(wire::kVersionsKey.begin(), wire::kVersionsKey.end());
        // Set before the exchange, since the request may take effect even when its reply is lost.
        // From here on a cancelled load is reported as having left the brick without firmware.
        out.brickChanged = true;
        const auto deleted = m_link.exchange(request(op::DeleteFirmware, key), kDeleting);
        // afterBrickChanged() would claim too much here: without a good reply it is not known
        // whether the deletion happened, so the sentence leaves that open.
        if (!deleted)
            return tower::failure(deleted.failure().kind,
                                   tower::errorText(deleted.failure()) +
                                       QStringLiteral("; ob der Brick seine Firmware noch hat, ist offen, starten Sie "
                                                      "das Laden danach erneut"));
    }

    // A ROM that refused the image is given it once more: the refusal may
    // come from the light (a block damaged after its checks), not the file.
    for (int load = 0;; ++load) {
        // Covers the brick that had only its ROM and so skipped the deletion: a download begun
        // counts as a change as well.
        out.brickChanged = true;
        const Result<bool> sent = download(blocks, image, out);
        if (!sent)
            return afterBrickChanged(sent.failure());
        if (!sent.value())
            return cancelled();

        report(Progress::Step::Unlocking, out.blocks, out.blocks, out.restarts, 0);
        const std::vector<std::uint8_t> key(wire::kUnlockKey.begin(), wire::kUnlockKey.end());
        const auto unlocked =
            m_link.exchange(request(op::UnlockFirmware, key, kUnlockAttempts), kUnlocking);
        // Only a lost link ends the load here. Other failures, such as silence, fall through to
        // versions(), because a brick whose unlock reply went missing may already run the
        // firmware.
        if (!unlocked && unlocked.failure().kind == Failure::Kind::Lost)
            return afterBrickChanged(unlocked.failure());

        // Whatever unlock's answer, the versions tell whether a firmware runs.
        report(Progress::Step::Checking, out.blocks, out.blocks, out.restarts, 0);
        const Result<BrickState> after = versions();
        if (!after)
            return tower::failure(after.failure().kind,
                                   tower::errorText(after.failure()) +
                                       QStringLiteral("; ob die Firmware angekommen ist, zeigt erst die nächste "
                                                      "Abfrage, laden Sie sie sonst erneut"));
        out.after = after.value();
        if (out.after.hasFirmware())
            return finish();
        // With kLoads at 2, the first pass has load 0, 1 < 2, and goes round again; the second has
        // load 1, 2 >= 2, and gives up with the refusal.
        if (load + 1 >= kLoads)
            return tower::failure(Failure::Kind::Refused,
                                   QStringLiteral("Der Brick hat die Firmware nach dem Laden %1-mal abgelehnt (tiefer "
                                                  "Summton): sie ist beschädigt angekommen; der Brick hat jetzt keine "
                                                  "Firmware – stellen Sie ihn näher vor den Tower und laden Sie sie "
                                                  "erneut")
                                       .arg(kLoads));
        // Counts the refused image as a restart; download() takes this number as its base, so the
        // texts show the next try.
        ++out.restarts;
    }
}

Result<bool> Loader::download(const protocol::transfer::Blocks& blocks, const Image& image, Outcome& out)
{
    using Step = tower::TowerTransfer::Step;
    std::vector<std::uint8_t> start;
    putShort(start, image.start);
    putShort(start, image.checksum);
    start.push_back(0);
    tower::TowerTransfer transfer(m_link, blocks, tower::TowerTransfer::once(op::StartFirmwareDownload, start),
                                   kLoading);
    const int total = out.blocks;
    // Each TowerTransfer counts its restarts from zero, so the earlier ones are added. If the
    // first download restarted once and was then refused, this is 2, and one more restart in this
    // download makes 3.
    const int restartsBefore = out.restarts;
    QElapsedTimer clock;
    clock.start();
    report(Progress::Step::Loading, 0, total, out.restarts);
    std::size_t reported = 0;
    for (;;) {
        if (m_cancel)
            return false;
        const Result<Step> r = transfer.advance();
        if (!r)
            return r.failure();
        out.restarts = restartsBefore + transfer.policy().restarts();
        const Step& step = r.value();
        // The blocks the brick holds, the zeros after the image counting as its last.
        const int held = static_cast<int>(std::min(transfer.policy().held(), blocks.imageBlocks()));
        if (step.kind == Step::Kind::Done)
            return true;
        // step.block counts from 0, the sentence from 1. The cap keeps the zeros after the image
        // out of it: with 82 blocks, index 4 reads as block 5, and index 82 as block 82, not 83.
        if (step.kind == Step::Kind::Failed)
            return transferFailure(step, std::min(static_cast<int>(step.block) + 1, total), total);
        // Compares the uncapped count, so an advance that stores nothing new causes no report,
        // while a restart that lowers the count does.
        if (transfer.policy().held() != reported) {
            reported = transfer.policy().held();
            // The average includes the time spent on retries. 20 of 82 blocks after 10 s give 0.5
            // s each and 62 * 0.5 = 31 s left; with no block held, the computed wire time stands
            // in and the division by zero is avoided.
            const double perBlock = held > 0 ? clock.nsecsElapsed() / 1e9 / held : blockSeconds(protocol::transfer::kBlockSize);
            report(Progress::Step::Loading, held, total, out.restarts, (total - held) * perBlock);
        }
    }
}

Failure Loader::transferFailure(const tower::TowerTransfer::Step& step, int block, int blocks)
{
    using Why = tower::TowerTransfer::Step::Failure;
    switch (step.failure) {
    case Why::Start:
        return tower::failure(Failure::Kind::Refused,
                               QStringLiteral("Der Brick hat den Beginn des Firmware-Ladens abgelehnt (Status %1)")
                                   .arg(step.status));
    case Why::BadBlock:
        return tower::failure(Failure::Kind::Garbled,
                               QStringLiteral("Block %1 der Firmware kam %2-mal beschädigt beim Brick an; stellen Sie "
                                              "ihn näher vor den Tower und halten Sie helles Licht fern")
                                   .arg(block)
                                   .arg(protocol::transfer::Policy::kBadBlockTries));
    case Why::Refused:
        return tower::failure(Failure::Kind::Refused,
                               QStringLiteral("Der Brick hat die Firmware beim Laden abgelehnt (Status %1 bei Block %2)")
                                   .arg(step.status)
                                   .arg(block));
    case Why::NoProgress:
    case Why::None: break;
    }
    return tower::failure(Failure::Kind::NoReply,
                           QStringLiteral("Der Brick antwortet beim Laden der Firmware nicht mehr (bei Block %1 von %2); "
                                          "stellen Sie ihn näher vor den Tower und halten Sie helles Licht fern")
                               .arg(block)
                               .arg(blocks));
}

}  // namespace firmware
