#include "tower_brick.h"

#include "protocol/bytes.h"
#include "protocol/calllink.h"
#include "spirit/call_wait.h"
#include "spirit/call_words.h"

#include <algorithm>

namespace spirit {

namespace {

namespace op = wire::op;

using protocol::bytes::littleShort;
using protocol::bytes::putShort;

LogRecord toRecord(const std::uint8_t* p)
{
    const std::int16_t value = littleShort(p + 1);
    if (const auto s = wire::recordSource(p[0]))
        return {static_cast<std::int16_t>(s->type), static_cast<std::int16_t>(s->number), value};
    // A kind the brick should not log: keep it visible rather than guess.
    return {-1, p[0], value};
}

}  // namespace

static_assert(TowerBrick::kTransferNoReply > bytecode::TooLong, "the tower's codes follow the compiler's");

TowerBrick::TowerBrick(QObject* parent) : BrickLink(parent)
{
    m_stepTimer.setSingleShot(true);
    m_stepTimer.setInterval(0);
    connect(&m_stepTimer, &QTimer::timeout, this, &TowerBrick::transferTurn);
}

TowerBrick::~TowerBrick() = default;

Result<> TowerBrick::open(const TowerDevice& device)
{
    finishTransfer();
    dropReadAhead();
    m_needAlive = true;
    m_firmware = Firmware::Unknown;
    m_fillHint = -1;  // perhaps another brick
    const Result<> opened = m_link.open(device);
    if (!opened)
        return opened;
    // A short greeting: it resets the brick's memory of the last opcode when
    // the brick is there; BrickResponds tells the rest.
    m_readSize = kKnownReadAhead;
    m_readCeiling = kReadAhead;
    TowerLink::Request alive = TowerLink::request(op::Alive);
    alive.attempts = 1;
    alive.garbledRetryMs = 0;
    if (exchange(alive, callActivity(calllink::id::OpenLink)))
        m_needAlive = false;
    return {};
}

void TowerBrick::close()
{
    finishTransfer();
    dropReadAhead();
    m_link.close();
}

Result<std::vector<std::uint8_t>> TowerBrick::exchange(const TowerLink::Request& r, const QString& activity, bool probe)
{
    const bool wasOpen = m_link.isOpen();
    std::optional<Result<std::vector<std::uint8_t>>> done;
    CallWait::run([&] { done.emplace(m_link.exchange(r, activity)); });
    Result<std::vector<std::uint8_t>> result = std::move(*done);
    if (!result) {
        // A brick that stopped answering may be switched off and on again:
        // greet it afresh and ask for its firmware again.
        if (!probe && result.failure().kind != Failure::Kind::Refused) {
            m_needAlive = true;
            m_firmware = Firmware::Unknown;
        }
        if (wasOpen && !m_link.isOpen())
            emit lost();
    }
    return result;
}

Result<> TowerBrick::greet(const QString& activity)
{
    const auto alive = exchange(TowerLink::request(op::Alive), activity);
    if (!alive)
        return alive.failure();
    m_needAlive = false;
    return {};
}

Result<> TowerBrick::askVersions(const QString& activity)
{
    std::vector<std::uint8_t> key(wire::kVersionsKey.begin(), wire::kVersionsKey.end());
    TowerLink::Request r = TowerLink::request(op::Versions, key);
    r.garbledRetryMs = TowerLink::kGarbledRetryVersionsMs;
    const auto versions = exchange(r, activity);
    if (!versions)
        return versions.failure();
    const wire::Versions got = wire::readVersions(versions.value().data());
    m_romMajor = got.romMajor;
    m_romMinor = got.romMinor;
    m_firmware = got.hasFirmware() ? Firmware::Present : Firmware::Missing;
    return {};
}

Result<> TowerBrick::firmwareLoaded(const QString& activity) const
{
    if (m_firmware != Firmware::Missing)
        return {};
    return failure(Failure::Kind::Refused, noFirmwareText(m_romMajor, m_romMinor, activity));
}

Result<> TowerBrick::prepare(const QString& activity)
{
    if (m_needAlive)
        if (const Result<> r = greet(activity); !r)
            return r;
    if (m_firmware == Firmware::Unknown)
        if (const Result<> r = askVersions(activity); !r)
            return r;
    return firmwareLoaded(activity);
}

Result<std::vector<std::uint8_t>> TowerBrick::request(const TowerLink::Request& r, const QString& activity, bool probe)
{
    const Result<> ready = prepare(activity);
    if (!ready)
        return ready.failure();
    return exchange(r, activity, probe);
}

bool TowerBrick::responds()
{
    finishTransfer();
    dropReadAhead();
    if (!m_link.isOpen())
        return false;
    // Two tries: a brick that is switched off makes the window wait half a
    // second, not more; garbled replies are tried again within that half second.
    TowerLink::Request alive = TowerLink::request(op::Alive);
    alive.attempts = 2;
    alive.budgetMs = kRespondsBudgetMs;
    if (!exchange(alive, callActivity(calllink::id::BrickResponds)))
        return false;
    m_needAlive = false;
    return true;
}

void TowerBrick::dropReadAhead()
{
    m_ahead.clear();
    m_aheadFirst = 0;
    m_fill = -1;
}

Result<bool> TowerBrick::command(std::uint8_t dispid, const std::vector<std::int16_t>& args)
{
    finishTransfer();
    dropReadAhead();
    auto arg = [&](std::size_t i) -> int { return i < args.size() ? args[i] : 0; };
    if (dispid == calllink::id::BeginTaskDefinition) {
        m_compiler.begin(arg(0));
        m_defining = true;
        return true;
    }
    if (m_defining && bytecode::TaskCompiler::collects(dispid)) {
        m_compiler.add(dispid, args);
        return true;
    }
    return commandOutsideTask(dispid, args);
}

Result<bool> TowerBrick::commandOutsideTask(std::uint8_t dispid, const std::vector<std::int16_t>& args)
{
    auto arg = [&](std::size_t i) -> int { return i < args.size() ? args[i] : 0; };
    auto byte = [](int v) { return static_cast<std::uint8_t>(v); };
    const QString activity = callActivity(dispid);
    // Values the brick's request cannot carry are answered no without a request.
    switch (dispid) {
    case calllink::id::SetLogSize: {
        std::vector<std::uint8_t> p;
        putShort(p, arg(0));
        const auto r = request(TowerLink::request(op::SetLogSize, p), activity);
        if (!r)
            return r.failure();
        // A log of n entries besides entry 0, empty now: the program that
        // fills it is what a download reads next.
        if (r.value()[0] == wire::status::Ok && arg(0) >= 0)
            m_fillHint = arg(0) + 1;
        return r.value()[0] == wire::status::Ok;
    }
    case calllink::id::SelectProgramSlot: {
        m_slot = arg(0);
        if (arg(0) < 0 || arg(0) >= bytecode::kSlots)
            return false;
        const auto r = request(TowerLink::request(op::SelectProgram, {byte(arg(0))}), activity);
        return r ? Result<bool>(true) : Result<bool>(r.failure());
    }
    case calllink::id::SignalOnBrick: {
        if (!wire::sound::valid(arg(0)))
            return false;
        const auto r = request(TowerLink::request(op::PlaySound, {byte(arg(0))}), activity);
        return r ? Result<bool>(true) : Result<bool>(r.failure());
    }
    case calllink::id::Beep: {
        std::vector<std::uint8_t> p;
        putShort(p, arg(0));
        p.push_back(byte(std::clamp(arg(1), 0, 255)));
        const auto r = request(TowerLink::request(op::PlayTone, p), activity);
        return r ? Result<bool>(true) : Result<bool>(r.failure());
    }
    case calllink::id::SetInputType: {
        if (!wire::sensor::validInput(arg(0)) || !wire::sensor::validType(arg(1)))
            return false;
        const auto r = request(TowerLink::request(op::SetSensorType, {byte(arg(0)), byte(arg(1))}), activity);
        return r ? Result<bool>(true) : Result<bool>(r.failure());
    }
    case calllink::id::SetInputMode: {
        if (!wire::sensor::validInput(arg(0)) || !wire::sensor::validMode(arg(1)) || !wire::sensor::validSlope(arg(2)))
            return false;
        const auto r = request(
            TowerLink::request(op::SetSensorMode, {byte(arg(0)), wire::sensor::modeCode(arg(1), arg(2))}), activity);
        return r ? Result<bool>(true) : Result<bool>(r.failure());
    }
    case calllink::id::LogSample: {
        if (!wire::recordKind(arg(0), arg(1)))
            return false;
        const auto r = request(TowerLink::request(op::LogValue, {byte(arg(0)), byte(arg(1))}), activity);
        if (!r)
            return r.failure();
        return r.value()[0] == wire::status::Ok;
    }
    default:
        // BeginRepeat, WaitFor and EndRepeat mean nothing outside a task.
        return false;
    }
}

Result<std::vector<LogRecord>> TowerBrick::readLog(int first, int count)
{
    finishTransfer();
    const QString activity = callActivity(calllink::id::ReadLogEntries);
    // Entry 0 (the log's fill) can change any moment a program runs: never
    // from what was read ahead.
    if (first <= 0)
        dropReadAhead();
    std::vector<LogRecord> out;
    if (count <= 0)
        return out;
    auto noEntries = [&](int from) {
        dropReadAhead();
        return failure(Failure::Kind::Refused, noEntriesText(from));
    };
    if (first < 0)
        return noEntries(first);
    out.reserve(static_cast<std::size_t>(std::min(count, 10000)));
    int pos = first;
    while (static_cast<int>(out.size()) < count) {
        const int aheadEnd = m_aheadFirst + static_cast<int>(m_ahead.size());
        if (pos >= 1 && pos >= m_aheadFirst && pos < aheadEnd) {
            const auto from = m_ahead.begin() + (pos - m_aheadFirst);
            const int take = std::min(count - static_cast<int>(out.size()), aheadEnd - pos);
            out.insert(out.end(), from, from + take);
            pos += take;
            continue;
        }
        const int want = std::min(count - static_cast<int>(out.size()), kReadAhead);
        const auto reply = readPiece(pos, want, activity);
        if (!reply) {
            dropReadAhead();
            return reply.failure();
        }
        const int got = static_cast<int>(reply.value().size() / wire::record::kSize);
        if (got == 0)
            return noEntries(pos);
        const std::uint8_t* d = reply.value().data();
        const int use = std::min(got, want);
        for (int i = 0; i < use; ++i)
            out.push_back(toRecord(d + i * wire::record::kSize));
        if (pos == 0) {
            m_fill = out.front().value;
            m_fillHint = m_fill;
        }
        // Read to the log's end: the next entry 0 is most likely a look at
        // the count alone (before an upload), which a read ahead would only
        // make slower.
        if (m_fill > 0 && pos + got >= m_fill)
            m_fillHint = -1;
        m_ahead.clear();
        for (int i = use; i < got; ++i)
            m_ahead.push_back(toRecord(d + i * wire::record::kSize));
        m_aheadFirst = pos + use;
        pos += use;
    }
    return out;
}

int TowerBrick::pieceSize(int pos, int want) const
{
    int piece = std::min(want, m_readSize);
    // As many as the log holds from here, as far as the light lets them
    // through: entry 0 by the fill the brick last told (or the log it was
    // given), the rest by the fill the download's entry 0 said.
    const int fill = pos == 0 ? m_fillHint : m_fill;
    if (fill > pos)
        piece = std::max(piece, std::min(m_readSize, fill - pos));
    return piece;
}

Result<std::vector<std::uint8_t>> TowerBrick::askPiece(int pos, int piece, int attempts, const QString& activity)
{
    std::vector<std::uint8_t> p;
    putShort(p, pos);
    putShort(p, piece);
    TowerLink::Request r = TowerLink::request(op::ReadLog, p);
    r.shorterOk = true;
    if (piece > 1) {
        // One try: what the light garbles is asked for again in smaller pieces.
        r.attempts = 1;
        r.garbledRetryMs = 0;
    } else {
        r.attempts = attempts;
    }
    const std::uint64_t retriesBefore = m_link.counters().retries;
    // A piece that fails is no sign of a brick switched off: a smaller
    // one follows at once.
    auto reply = request(r, activity, piece > 1);
    if (reply)
        growReadSize(piece, static_cast<int>(reply.value().size() / wire::record::kSize),
                     m_link.counters().retries != retriesBefore);
    return reply;
}

void TowerBrick::growReadSize(int piece, int got, bool retried)
{
    // Whole at the first try at the size the light allows: try more next time.
    if (got == piece && piece == m_readSize && !retried)
        m_readSize = std::min(m_readCeiling, m_readSize + std::max(1, m_readSize / 4));
}

Result<std::vector<std::uint8_t>> TowerBrick::readPiece(int pos, int want, const QString& activity)
{
    // Read ahead, in smaller pieces after each one the light garbled, until
    // a piece comes or only the caller's records are left to ask for.
    for (int piece = pieceSize(pos, want); piece > 1; piece = pieceSize(pos, want)) {
        auto reply = askPiece(pos, piece, 1, activity);
        const int got = reply ? static_cast<int>(reply.value().size() / wire::record::kSize) : 0;
        const bool silent = !reply && reply.failure().kind == Failure::Kind::NoReply;
        const bool garbled = !reply && reply.failure().kind == Failure::Kind::Garbled;
        if (!reply && !silent && !garbled)
            return reply;
        if (piece > kKnownReadAhead && got < piece) {
            // Silence, garble, a refusal or a reply cut short past the known
            // size: perhaps the brick's or the tower's limit, not the light.
            // (What did come checked, so its records are right.)
            m_readCeiling = kKnownReadAhead;
            m_readSize = std::min(m_readSize, m_readCeiling);
            if ((reply && got == 0) || garbled)
                continue;
        }
        if (reply) {
            // A read ahead past the log's end brings none: the caller's records alone, then.
            if (piece <= want || got >= want)
                return reply;
            break;
        }
        if (silent)
            // Silence is no light noise: the size stays, the caller's record comes alone.
            return askPiece(pos, 1, TowerLink::kAttempts - 1, activity);
        m_readSize = std::max(1, piece / 2);
    }
    return askPiece(pos, 1, TowerLink::kAttempts, activity);
}

Result<std::int16_t> TowerBrick::endTaskDefinition()
{
    finishTransfer();
    dropReadAhead();
    const bytecode::TaskCompiler::Result compiled = m_compiler.finish(m_slot.value_or(0));
    m_compiler = bytecode::TaskCompiler();
    m_defining = false;
    m_downloads = bytecode::nextDownloadNo(m_downloads);
    const std::int16_t no = m_downloads;
    if (compiled.code != bytecode::TransferOk) {
        raiseLater(compiled.code, no);
        return no;
    }
    m_transfer.emplace(no, m_slot, compiled.task, compiled.code_bytes);
    scheduleTransferStep();
    return no;
}

void TowerBrick::scheduleTransferStep()
{
    // A zero timer, not a posted call: it comes once a turn of the event
    // loop, after what the window has to do, and never inside a call's wait
    // (which runs no timers).
    m_stepTimer.start();
}

void TowerBrick::transferTurn()
{
    if (CallWait::waiting()) {
        m_stepTimer.start();
        return;
    }
    if (m_transfer && transferStep())
        scheduleTransferStep();
}

void TowerBrick::finishTransfer()
{
    // Bounded: the prepare steps fail or pass, and the transfer itself ends
    // within its bounds of time without an answer or without a block stored.
    while (m_transfer)
        transferStep();
}

std::int16_t TowerBrick::transferCode(const Failure& f) const
{
    switch (f.kind) {
    case Failure::Kind::Lost:
    case Failure::Kind::Unavailable: return bytecode::LinkLost;
    case Failure::Kind::Refused:
        return m_firmware == Firmware::Missing ? kTransferNoFirmware : kTransferRefused;
    case Failure::Kind::NoReply:
    case Failure::Kind::Garbled: return kTransferNoReply;
    case Failure::Kind::Invalid: return kTransferRefused;
    }
    return kTransferRefused;
}

std::int16_t TowerBrick::transferCode(const TowerTransfer::Step& s)
{
    using Why = TowerTransfer::Step::Failure;
    switch (s.failure) {
    case Why::NoProgress: return kTransferNoReply;
    case Why::BadBlock: return kTransferBadBlock;
    case Why::Start:
        if (s.status == wire::status::NoMemory)
            return kTransferNoMemory;
        if (s.status == wire::status::BadTask)
            return kTransferBadTask;
        return kTransferRefused;
    case Why::Refused:
    case Why::None: break;
    }
    return kTransferRefused;
}

bool TowerBrick::transferStep()
{
    Transfer& t = *m_transfer;
    const QString activity = callActivity(calllink::id::EndTaskDefinition);
    auto failed = [&](const Failure& f) {
        endTransfer(transferCode(f));
        return false;
    };
    if (!t.run) {
        // The session's greeting and firmware check, one exchange a turn.
        if (!m_link.isOpen())
            return failed(failure(Failure::Kind::Lost, {}));
        if (m_needAlive) {
            const Result<> r = greet(activity);
            return r ? true : failed(r.failure());
        }
        if (m_firmware == Firmware::Unknown) {
            const Result<> r = askVersions(activity);
            return r ? true : failed(r.failure());
        }
        if (const Result<> r = firmwareLoaded(activity); !r)
            return failed(r.failure());
        std::vector<std::uint8_t> p{0};
        putShort(p, t.task);
        putShort(p, static_cast<int>(t.code.size()));
        t.run.emplace(m_link, protocol::transfer::Blocks::program(t.code),
                      TowerTransfer::once(op::StartTaskDownload, p), activity);
        return true;
    }
    if (t.slot && !t.selected && t.run->step().kind == TowerTransfer::Step::Kind::Start) {
        // The slot again before every start, in case the brick was switched
        // off since SelectProgramSlot (or during the download). A lost reply
        // is harmless: the retry gets the reply from the brick's memory.
        const auto r = exchange(TowerLink::request(op::SelectProgram, {static_cast<std::uint8_t>(*t.slot)}), activity);
        if (!r)
            return failed(r.failure());
        t.selected = true;
        return true;
    }
    t.selected = false;
    std::optional<Result<TowerTransfer::Step>> advanced;
    CallWait::run([&] { advanced.emplace(t.run->advance()); });
    const Result<TowerTransfer::Step> r = std::move(*advanced);
    if (!r) {
        if (!m_link.isOpen())
            emit lost();
        return failed(r.failure());
    }
    if (r.value().kind == TowerTransfer::Step::Kind::Done) {
        endTransfer(bytecode::TransferOk);
        return false;
    }
    if (r.value().kind == TowerTransfer::Step::Kind::Failed) {
        // A brick that fell silent may come back switched off and on.
        if (r.value().failure == TowerTransfer::Step::Failure::NoProgress) {
            m_needAlive = true;
            m_firmware = Firmware::Unknown;
        }
        endTransfer(transferCode(r.value()));
        return false;
    }
    return true;
}

void TowerBrick::endTransfer(std::int16_t code)
{
    const std::int16_t no = m_transfer->no;
    m_transfer.reset();
    raiseLater(code, no);
}

void TowerBrick::raiseLater(std::int16_t code, std::int16_t no)
{
    CallWait::later(this, [this, code, no] { emit downloadDone(code, no); });
}

}  // namespace spirit
