#include "brick.h"

#include <algorithm>
#include <cmath>

namespace vbrick {

namespace proto = spirit::proto;

namespace {

bool knownSource(int type)
{
    return (type >= 0 && type <= 4) || (type >= 8 && type <= 15);
}

bool sensorSource(int type) { return type >= 9 && type <= 13; }

bool validInput(int i) { return i >= 0 && i < Brick::kInputs; }

std::int16_t clamp16(double v)
{
    return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
}

}  // namespace

std::int16_t checkProgram(Program& program, int slot)
{
    if (slot < 0 || slot >= Brick::kSlots)
        return BadSlot;
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < program.size(); ++i) {
        Instr& in = program[i];
        switch (in.op) {
        case proto::id::SetInputType:
            if (!validInput(in.a)) return BadInput;
            if (in.b < 0 || in.b > 4) return BadType;
            break;
        case proto::id::SetInputMode:
            if (!validInput(in.a)) return BadInput;
            if (in.b < 0 || in.b > 7) return BadMode;
            if (in.c < 0 || in.c > 31) return BadSlope;
            break;
        case proto::id::BeginRepeat:
        case proto::id::LogSample:
        case proto::id::WaitFor:
            if (!knownSource(in.a)) return BadSourceType;
            if (sensorSource(in.a) && !validInput(in.b)) return BadInput;
            if (in.op == proto::id::BeginRepeat) {
                if (in.a == 2 && in.b < 0) return BadCount;
                open.push_back(i);
            }
            break;
        case proto::id::EndRepeat:
            if (open.empty()) return OpenRepeat;
            in.match = static_cast<int>(open.back());
            program[open.back()].match = static_cast<int>(i);
            open.pop_back();
            break;
        default: break;
        }
    }
    return open.empty() ? TransferOk : OpenRepeat;
}

Brick::Brick(QObject* parent) : QObject(parent)
{
    m_clock.start();
    m_waitTimer.setSingleShot(true);
    connect(&m_waitTimer, &QTimer::timeout, this, &Brick::step);
    setLogSize(0);
    // Something to see on each input until the user or --sensor says otherwise.
    m_inputs[0].source = *Source::parse("sine:20:80:10s", nullptr);
    m_inputs[1].source = *Source::parse("const:50", nullptr);
    m_inputs[2].source = *Source::parse("ramp:0:100:20s", nullptr);
}

double Brick::now() const { return m_simBase + m_clock.elapsed() / 1000.0 * m_speed; }

void Brick::setSpeed(double factor)
{
    m_simBase = now();
    m_clock.restart();
    m_speed = factor > 0 ? factor : 1;
}

void Brick::scanInputs()
{
    const double t = now();
    for (Input& in : m_inputs)
        in.advanceTo(t, m_rng);
}

void Brick::setPowered(bool on)
{
    if (on == m_powered)
        return;
    if (!on)
        stop();
    m_powered = on;
    emit changed();
}

void Brick::selectSlot(int slot)
{
    if (slot >= 0 && slot < kSlots && !m_running) {
        m_slot = slot;
        emit changed();
    }
}

bool Brick::slotHasProgram(int slot) const
{
    return slot >= 0 && slot < kSlots && !m_slots[static_cast<std::size_t>(slot)].empty();
}

void Brick::setLogSize(int n)
{
    m_logSize = std::clamp(n, 0, kMaxLogSize);
    m_log.clear();
    m_log.reserve(static_cast<std::size_t>(m_logSize));
    m_logOverflow = false;
    emit changed();
}

void Brick::presetLog(int n)
{
    setLogSize(n);
    for (int i = 0; i < n; ++i) {
        scanInputs();
        logSample(9, 0);
    }
}

LogEntry Brick::logEntry(int n) const
{
    if (n == 0)
        return {0, 0, static_cast<std::int16_t>(m_log.size() + 1)};
    return m_log.at(static_cast<std::size_t>(n - 1));
}

void Brick::logSample(int type, int number)
{
    if (static_cast<int>(m_log.size()) >= m_logSize) {
        // A full log drops the sample; the panel tells.
        m_logOverflow = true;
    } else {
        m_log.push_back({static_cast<std::int16_t>(type), static_cast<std::int16_t>(number), sourceValue(type, number)});
    }
    emit changed();
}

std::int16_t Brick::sourceValue(int type, int number)
{
    const bool inputOk = validInput(number);
    switch (type) {
    case 1: return clamp16(m_running ? (now() - m_runStart) * 10 : 0);  // timer, tenths of a second
    case 2: return static_cast<std::int16_t>(number);                      // constant
    case 4: return static_cast<std::int16_t>(std::uniform_int_distribution<int>(0, std::max(number, 0))(m_rng));
    case 8: return static_cast<std::int16_t>(m_running ? m_runSlot : -1);
    case 9: return inputOk ? clamp16(input(number).value()) : 0;
    case 10: return inputOk ? static_cast<std::int16_t>(input(number).type) : 0;
    case 11: return inputOk ? static_cast<std::int16_t>(input(number).mode) : 0;
    case 12: return inputOk ? static_cast<std::int16_t>(input(number).raw()) : 0;
    case 13: return inputOk ? static_cast<std::int16_t>(input(number).boolean()) : 0;
    case 14: return clamp16(now() / 60);  // watch, minutes
    default: return 0;                    // variables, motors, messages: none here
    }
}

void Brick::signal(const QString& what)
{
    m_lastSignal = what;
    emit sounded(what);
    emit changed();
}

Brick::Answer Brick::handle(const proto::Message& request, int client)
{
    Answer answer;
    const proto::CallInfo* call = proto::findCall(request.id);
    if (!call) {
        answer.status = proto::Status::UnknownCall;
        return answer;
    }
    if (static_cast<int>(request.values.size()) != call->argc) {
        answer.status = proto::Status::BadArguments;
        return answer;
    }
    const auto& v = request.values;
    auto arg = [&](std::size_t i) -> std::int16_t { return i < v.size() ? v[i] : 0; };
    bool ok = true;
    switch (request.id) {
    case proto::id::OpenLink:
    case proto::id::BrickResponds:
    case proto::id::CloseLink: break;
    case proto::id::SetLogSize:
        setLogSize(arg(0));
        ok = arg(0) >= 0 && arg(0) <= kMaxLogSize;
        break;
    case proto::id::SelectProgramSlot:
        m_requestedSlot = arg(0);
        ok = arg(0) >= 0 && arg(0) < kSlots;
        if (ok && !m_running)
            m_slot = arg(0);
        emit changed();
        break;
    case proto::id::BeginTaskDefinition:
        m_building.clear();
        m_defining = true;
        break;
    case proto::id::SetInputType:
    case proto::id::SetInputMode:
    case proto::id::BeginRepeat:
    case proto::id::LogSample:
    case proto::id::WaitFor:
    case proto::id::Beep:
    case proto::id::EndRepeat:
        if (m_defining) {
            m_building.push_back(Instr{request.id, arg(0), arg(1), arg(2), -1});
            break;
        }
        // Outside a task definition these are direct commands.
        if (request.id == proto::id::SetInputType && validInput(arg(0)) && arg(1) >= 0 && arg(1) <= 4)
            input(arg(0)).setType(arg(1));
        else if (request.id == proto::id::SetInputMode && validInput(arg(0)) && arg(1) >= 0 && arg(1) <= 7 &&
                 arg(2) >= 0 && arg(2) <= 31)
            input(arg(0)).setMode(arg(1), arg(2));
        else if (request.id == proto::id::LogSample && knownSource(arg(0))) {
            scanInputs();
            logSample(arg(0), arg(1));
        } else if (request.id == proto::id::Beep)
            signal(QStringLiteral("Piep %1 Hz").arg(arg(0)));
        else
            ok = false;
        emit changed();
        break;
    case proto::id::EndTaskDefinition: {
        Program program = std::move(m_building);
        m_building.clear();
        m_defining = false;
        const int slot = m_requestedSlot;
        const std::int16_t code = checkProgram(program, slot);
        m_downloads = static_cast<std::int16_t>(m_downloads >= 32767 ? 1 : m_downloads + 1);
        const std::int16_t no = m_downloads;
        const int ms = std::max(1, static_cast<int>(m_transferMs / m_speed));
        QTimer::singleShot(ms, this, [this, client, code, no, slot, program] {
            finishTransfer(client, code, no, slot, program);
        });
        answer.values = {no};
        return answer;
    }
    case proto::id::SignalOnBrick: signal(QStringLiteral("Signal %1").arg(arg(0))); break;
    case proto::id::ReadLogEntries: {
        const int first = arg(0), count = arg(1);
        const int total = logCount() + 1;
        if (count > proto::kMaxLogEntriesPerReply) {
            answer.status = proto::Status::BadArguments;
            return answer;
        }
        if (first < 0 || count < 0 || first + count > total) {
            answer.status = proto::Status::NoSuchEntry;
            return answer;
        }
        answer.values.reserve(static_cast<std::size_t>(3 * count));
        for (int e = first; e < first + count; ++e) {
            const LogEntry entry = logEntry(e);
            answer.values.insert(answer.values.end(), entry.begin(), entry.end());
        }
        return answer;
    }
    default: ok = false; break;
    }
    answer.values = {static_cast<std::int16_t>(ok ? 1 : 0)};
    return answer;
}

void Brick::finishTransfer(int client, std::int16_t code, std::int16_t no, int slot, Program program)
{
    if (!m_powered)
        return;  // switched off during the transfer: nothing is reported
    if (code == TransferOk)
        m_slots[static_cast<std::size_t>(slot)] = std::move(program);
    emit changed();
    emit downloadDone(client, code, no);
    if (code == TransferOk && m_autorun && !m_running) {
        m_slot = slot;
        run();
    }
}

void Brick::run()
{
    if (!m_powered || m_running)
        return;
    m_program = m_slots[static_cast<std::size_t>(m_slot)];
    m_running = true;
    m_runSlot = m_slot;
    m_pc = 0;
    m_repeats.clear();
    m_runStart = now();
    emit changed();
    step();
}

void Brick::stop()
{
    m_waitTimer.stop();
    if (m_running) {
        m_running = false;
        emit changed();
    }
}

void Brick::step()
{
    // A slice of work at a time, so a program without waits cannot starve
    // the link and the panel.
    for (int budget = 10000; budget > 0 && m_running; --budget) {
        if (m_pc >= m_program.size()) {
            stop();
            return;
        }
        const Instr in = m_program[m_pc];
        ++m_pc;
        switch (in.op) {
        case proto::id::SetInputType: input(in.a).setType(in.b); break;
        case proto::id::SetInputMode: input(in.a).setMode(in.b, in.c); break;
        case proto::id::BeginRepeat: {
            const int n = sourceValue(in.a, in.b);
            if (n <= 0)
                m_pc = static_cast<std::size_t>(in.match) + 1;
            else
                m_repeats.emplace_back(static_cast<std::size_t>(in.match), n);
            break;
        }
        case proto::id::EndRepeat:
            if (!m_repeats.empty() && --m_repeats.back().second > 0)
                m_pc = static_cast<std::size_t>(in.match) + 1;
            else if (!m_repeats.empty())
                m_repeats.pop_back();
            break;
        case proto::id::LogSample:
            scanInputs();
            logSample(in.a, in.b);
            break;
        case proto::id::WaitFor: {
            const int hundredths = sourceValue(in.a, in.b);
            if (hundredths > 0) {
                m_waitTimer.start(std::max(0, static_cast<int>(std::lround(hundredths * 10.0 / m_speed))));
                return;
            }
            break;
        }
        case proto::id::Beep: signal(QStringLiteral("Piep %1 Hz").arg(in.a)); break;
        default: break;
        }
    }
    if (m_running)
        m_waitTimer.start(0);
}

}  // namespace vbrick
