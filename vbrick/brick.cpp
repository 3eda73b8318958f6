/*
 * Keeps the state of one simulated brick and carries out what the links and the running task ask
 * of it. A call-link request enters at handle(), which checks it and then answers it, acts on it
 * or hands it to the task compiler while a definition is open. The end of a definition starts a
 * timer, and finishTransfer() later stores the byte code and reports the result. run() gives the
 * selected slot's code to the interpreter, which calls back into this same object for inputs,
 * variables, the log and sounds. Timers, inputs and the clock source share the simulated time of
 * now().
 */
#include "brick.h"

#include <QTimer>
#include <algorithm>
#include <cmath>

namespace vbrick {

namespace calllink = protocol::calllink;
namespace sensor = protocol::tower::sensor;
namespace source = protocol::tower::source;
using protocol::bytecode::TaskCompiler;

namespace {

using protocol::tower::sensor::validInput;

// Converting a double outside the target's range is undefined in C++, so the clamp comes first:
// 40000.0 gives 32767. The fraction is cut off, not rounded, so 39.9 gives 39.
std::int16_t clamp16(double v)
{
    return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
}

}  // namespace

Brick::Brick(QObject* parent) : QObject(parent)
{
    // now() reads this clock, so it starts before anything can ask for the time.
    m_clock.start();
    connect(&m_interpreter, &Interpreter::ended, this, &Brick::changed);
    // With size 0 the log counts as full, so logValue() drops each sample until a size is set.
    setLogSize(0);
    // Something to see on each input until the user or --sensor says otherwise.
    m_inputs[0].source = Source::parse("sine:20:80:10s").value();
    m_inputs[1].source = Source::parse("const:50").value();
    m_inputs[2].source = Source::parse("ramp:0:100:20s").value();
}

// The time banked in m_simBase plus the real time since the last speed change, scaled. With base
// 10, speed 4 and 2500 ms elapsed this gives 10 + 2.5 * 4 = 20 seconds.
double Brick::now() const { return m_simBase + m_clock.elapsed() / 1000.0 * m_speed; }

void Brick::setSpeed(double factor)
{
    // The time passed at the old speed is banked before the clock restarts; otherwise simulated
    // time would jump. Going from speed 1 to 10 after 30 seconds gives 30 at once and 40 one real
    // second later.
    m_simBase = now();
    m_clock.restart();
    // Zero, a negative factor and NaN all become 1, because endTaskDefinition() and the
    // interpreter's waits divide by the speed.
    m_speed = factor > 0 ? factor : 1;
}

void Brick::scanInputs()
{
    // One time for the whole scan, so the inputs are all advanced to the same moment.
    const double t = now();
    for (Input& in : m_inputs)
        in.advanceTo(t, m_rng);
}

void Brick::setPowered(bool on)
{
    if (on == m_powered)
        return;
    if (!on) {
        stop();
        // A transfer still on its timer compares this count. The m_powered flag alone would miss a
        // brick switched off and on again before the timer fires.
        ++m_powerCycle;
    }
    m_powered = on;
    emit changed();
}

void Brick::selectSlot(int slot)
{
    // A bad number is ignored, and so is any change while a task runs.
    if (slot >= 0 && slot < kSlots && !running()) {
        m_slot = slot;
        emit changed();
    }
}

bool Brick::slotHasProgram(int slot) const
{
    return slot >= 0 && slot < kSlots && !m_slots[static_cast<std::size_t>(slot)].empty();
}

void Brick::storeTask(int slot, int task, ByteCode code)
{
    // Replaces a task of the same number. A slot out of range, negative ones included, makes at()
    // throw.
    m_slots.at(static_cast<std::size_t>(slot))[task] = std::move(code);
    emit changed();
}

void Brick::programStored(int slot)
{
    // A running task is left alone, and the selected slot then stays as it was.
    if (m_autorun && !running()) {
        m_slot = slot;
        run();
    }
}

void Brick::setInputType(int i, int type)
{
    input(i).setType(type);
    emit changed();
}

void Brick::setInputMode(int i, int mode, int slope)
{
    input(i).setMode(mode, slope);
    emit changed();
}

void Brick::deleteTask(int slot, int task)
{
    if (m_slots.at(static_cast<std::size_t>(slot)).erase(task) > 0)
        emit changed();
}

void Brick::deleteAllTasks(int slot)
{
    m_slots.at(static_cast<std::size_t>(slot)).clear();
    emit changed();
}

int Brick::programBytes() const
{
    int bytes = 0;
    for (const auto& slot : m_slots)
        for (const auto& [task, code] : slot)
            bytes += static_cast<int>(code.size());
    return bytes;
}

// The log counts with its allocated size, not with the samples taken. With 500 bytes of programs
// and a log of 1000 entries, 6000 - 500 - 1000 * 3 leaves 2500.
int Brick::freeMemory() const { return kMemoryBytes - programBytes() - m_logSize * kLogEntryBytes; }

void Brick::setLogSize(int n)
{
    m_logSize = std::clamp(n, 0, kMaxLogSize);
    // Setting a size discards the samples even when the size stays the same.
    m_log.clear();
    m_log.reserve(static_cast<std::size_t>(m_logSize));
    m_logOverflow = false;
    emit changed();
}

void Brick::presetLog(int n)
{
    setLogSize(n);
    for (int i = 0; i < n; ++i)
        logValue(source::SensorValue, 0);
}

LogEntry Brick::logEntry(int n) const
{
    // With three samples this gives {0, 0, 4}. At kMaxLogSize samples the count is 32767, the
    // largest value 16 bits signed can hold.
    if (n == 0)
        return {0, 0, static_cast<std::int16_t>(m_log.size() + 1)};
    // Sample n sits at index n - 1. at() throws past the end, so readLogEntries() checks its range
    // first.
    return m_log.at(static_cast<std::size_t>(n - 1));
}

Brick::LogResult Brick::logValue(int type, int number)
{
    // What the log can take is what a read-log record can name, and an
    // entry keeps the number its record gives back (the clock has just one).
    const std::optional<std::uint8_t> kind = protocol::tower::recordKind(type, number);
    if (!kind)
        return LogResult::BadSource;
    number = protocol::tower::recordSource(*kind)->number;
    LogResult result = LogResult::Logged;
    if (static_cast<int>(m_log.size()) >= m_logSize) {
        // A full log drops the sample; the panel tells.
        m_logOverflow = true;
        result = LogResult::Full;
    } else {
        m_log.push_back({static_cast<std::int16_t>(type), static_cast<std::int16_t>(number), sourceValue(type, number)});
    }
    // Emitted for a dropped sample too, since the overflow flag may have changed.
    emit changed();
    return result;
}

void Brick::setVariable(int i, std::int16_t value)
{
    if (source::validVariable(i))
        m_variables[static_cast<std::size_t>(i)] = value;
}

std::int16_t Brick::sourceValue(int type, int number)
{
    // The number is checked once here, because input() indexes its array without a check. The
    // sensor sources are scanned first, so that what the switch reads is current.
    const bool inputOk = validInput(number);
    if (type >= source::SensorValue && type <= source::SensorBoolean && inputOk)
        scanInputs();
    switch (type) {
    case source::Variable: return source::validVariable(number) ? variable(number) : 0;
    // Counts from the start of the run, whatever the timer's number: 12.34 seconds give 123. It
    // stops at 32767 and is 0 while no task runs.
    case source::Timer: return clamp16(running() ? (now() - m_runStart) * 10 : 0);  // tenths of a second
    case source::Constant: return static_cast<std::int16_t>(number);
    // Both ends are included, so 5 draws from 0 to 5. A negative number is raised to 0, because
    // the distribution must not get an upper bound below its lower one.
    case source::Random: return static_cast<std::int16_t>(std::uniform_int_distribution<int>(0, std::max(number, 0))(m_rng));
    // The slot the run began in, which the call link's requested slot does not change; -1 while
    // idle.
    case source::ProgramSlot: return static_cast<std::int16_t>(running() ? m_runSlot : -1);
    case source::SensorValue: return inputOk ? clamp16(input(number).value()) : 0;
    case source::SensorType: return inputOk ? static_cast<std::int16_t>(input(number).type) : 0;
    case source::SensorMode: return inputOk ? static_cast<std::int16_t>(input(number).mode) : 0;
    case source::SensorRaw: return inputOk ? static_cast<std::int16_t>(input(number).raw()) : 0;
    case source::SensorBoolean: return inputOk ? static_cast<std::int16_t>(input(number).boolean()) : 0;
    case source::Clock: return clamp16(now() / 60);  // minutes
    default: return 0;                               // motors, messages: none here
    }
}

void Brick::signal(const QString& what)
{
    // Stored before the signals go out, so a slot connected to them already finds the new text in
    // lastSignal().
    m_lastSignal = what;
    emit sounded(what);
    emit changed();
}

void Brick::playTone(int frequency, int) { signal(QStringLiteral("Piep %1 Hz").arg(frequency)); }

void Brick::playSound(int sound) { signal(QStringLiteral("Signal %1").arg(sound)); }

void Brick::setFirmware(bool loaded)
{
    m_firmware = loaded;
    emit changed();
}

// What a brick with its ROM alone takes over the call link: the link's own
// calls, and what a control gathers into a task definition without the
// brick (its end, the transfer, is where the ROM refuses).
bool Brick::answersWithoutFirmware(std::uint8_t id) const
{
    switch (id) {
    case calllink::id::OpenLink:
    case calllink::id::BrickResponds:
    case calllink::id::CloseLink:
    case calllink::id::BeginTaskDefinition:
    case calllink::id::EndTaskDefinition: return true;
    default: return m_defining && TaskCompiler::collects(id);
    }
}

// The checks run in a fixed order: unknown call, wrong number of arguments, missing firmware. A
// known call with the wrong argument count is therefore BadArguments even on a brick without
// firmware.
Brick::Answer Brick::handle(const calllink::Message& request, int client)
{
    Answer answer;
    const calllink::CallInfo* call = calllink::findCall(request.id);
    if (!call) {
        answer.status = calllink::Status::UnknownCall;
        return answer;
    }
    if (static_cast<int>(request.values.size()) != call->argc) {
        answer.status = calllink::Status::BadArguments;
        return answer;
    }
    if (!m_firmware && !answersWithoutFirmware(request.id)) {
        answer.status = calllink::Status::NoFirmware;
        answer.values = {kRomMajor, kRomMinor};
        return answer;
    }
    const auto& v = request.values;
    auto arg = [&](std::size_t i) -> std::int16_t { return i < v.size() ? v[i] : 0; };
    bool ok = true;
    switch (request.id) {
    case calllink::id::OpenLink:
    case calllink::id::BrickResponds:
    case calllink::id::CloseLink: break;
    case calllink::id::SetLogSize:
        setLogSize(arg(0));
        ok = arg(0) >= 0 && arg(0) <= kMaxLogSize;
        break;
    case calllink::id::SelectProgramSlot:
        // Kept as sent, even when it is out of range or a task is running. A definition goes to
        // this slot, while m_slot follows only when the number is valid and nothing runs.
        m_requestedSlot = arg(0);
        ok = arg(0) >= 0 && arg(0) < kSlots;
        if (ok && !running())
            m_slot = arg(0);
        emit changed();
        break;
    case calllink::id::BeginTaskDefinition:
        m_compiler.begin(arg(0));
        // From here taskCall() passes the calls it collects to the compiler, until
        // EndTaskDefinition clears the flag.
        m_defining = true;
        break;
    case calllink::id::EndTaskDefinition: return endTaskDefinition(client);
    case calllink::id::SignalOnBrick: signal(QStringLiteral("Signal %1").arg(arg(0))); break;
    case calllink::id::ReadLogEntries: return readLogEntries(arg(0), arg(1));
    default: ok = taskCall(request.id, v); break;
    }
    // A refused call still has Status::Ok; the refusal is the 0 in the single value.
    answer.values = {static_cast<std::int16_t>(ok ? 1 : 0)};
    return answer;
}

// The transfer's number at once; its end later, as downloadDone.
Brick::Answer Brick::endTaskDefinition(int client)
{
    if (!m_defining)
        m_compiler.begin(0);  // an empty definition: a task that only ends
    m_defining = false;
    // Copied now, because another SelectProgramSlot may arrive before the transfer ends.
    const int slot = m_requestedSlot;
    TaskCompiler::Result result = m_compiler.finish(slot);
    // The control finds a definition's own faults before it sends; a sound
    // one the ROM refuses.
    if (!m_firmware && result.code == protocol::bytecode::TransferOk) {
        result.code = protocol::bytecode::NoFirmware;
        result.code_bytes.clear();
    }
    m_downloads = protocol::bytecode::nextDownloadNo(m_downloads);
    const std::int16_t no = m_downloads;
    // Simulated speed shortens the transfer: 150 ms at speed 10 take 15. At speed 1000 the
    // quotient truncates to 0 and is raised to 1.
    const int ms = std::max(1, static_cast<int>(m_transferMs / m_speed));
    // The lambda runs after this function has returned, so it holds copies of the locals and of
    // the power cycle at the start. With this as the timer's context, Qt drops the call if the
    // brick is destroyed first.
    QTimer::singleShot(ms, this, [this, client, result, no, slot, cycle = m_powerCycle] {
        finishTransfer(client, result, no, slot, cycle);
    });
    Answer answer;
    answer.values = {no};
    return answer;
}

Brick::Answer Brick::readLogEntries(int first, int count)
{
    Answer answer;
    // Entry 0, the count, is readable too, so three samples make four entries.
    const int total = logCount() + 1;
    if (count > calllink::kMaxLogEntriesPerReply) {
        answer.status = calllink::Status::BadArguments;
        return answer;
    }
    // With four entries, first 2 and count 2 pass while count 3 is refused. A count of 0 passes up
    // to first 4 and gives an empty answer.
    if (first < 0 || count < 0 || first + count > total) {
        answer.status = calllink::Status::NoSuchEntry;
        return answer;
    }
    answer.values.reserve(static_cast<std::size_t>(count) * std::tuple_size_v<LogEntry>);
    for (int e = first; e < first + count; ++e) {
        const LogEntry entry = logEntry(e);
        answer.values.insert(answer.values.end(), entry.begin(), entry.end());
    }
    return answer;
}

// A call a task definition collects: compiled inside one, carried out at
// once outside where it makes sense alone. False for the others.
bool Brick::taskCall(std::uint8_t id, const std::vector<std::int16_t>& v)
{
    if (!TaskCompiler::collects(id))
        return false;
    // Inside a definition nothing is carried out and the answer is true; the argument checks below
    // apply only to calls that act at once.
    if (m_defining) {
        m_compiler.add(id, v);
        return true;
    }
    auto arg = [&](std::size_t i) -> std::int16_t { return i < v.size() ? v[i] : 0; };
    // For LogSample a full log still counts as done; only a source the log cannot record gives
    // false.
    bool ok = true;
    if (id == calllink::id::SetInputType && validInput(arg(0)) && sensor::validType(arg(1)))
        input(arg(0)).setType(arg(1));
    else if (id == calllink::id::SetInputMode && validInput(arg(0)) && sensor::validMode(arg(1)) &&
             sensor::validSlope(arg(2)))
        input(arg(0)).setMode(arg(1), arg(2));
    else if (id == calllink::id::LogSample)
        ok = logValue(arg(0), arg(1)) != LogResult::BadSource;
    else if (id == calllink::id::Beep)
        playTone(arg(0), arg(1));
    else
        ok = false;
    emit changed();
    return ok;
}

void Brick::finishTransfer(int client, const TaskCompiler::Result& result, std::int16_t no, int slot, int powerCycle)
{
    if (!m_powered || powerCycle != m_powerCycle)
        return;  // switched off during the transfer: nothing is reported
    // The code is stored before downloadDone goes out, and autorun comes last. The client thus
    // hears of its transfer before the new task starts, and run() finds the code in place.
    if (result.code == protocol::bytecode::TransferOk)
        storeTask(slot, result.task, result.code_bytes);
    emit changed();
    emit downloadDone(client, result.code, no);
    if (result.code == protocol::bytecode::TransferOk)
        programStored(slot);
}

void Brick::run()
{
    if (!m_powered || !m_firmware || running())
        return;
    const auto& slot = m_slots[static_cast<std::size_t>(m_slot)];
    if (slot.empty())
        return;
    // Set before start(), which runs the first commands before it returns; these may already read
    // the timer or the program slot.
    m_runSlot = m_slot;
    m_runStart = now();
    emit changed();
    // The map is ordered by task number, so begin() is the lowest. start() takes the code by
    // value, so storing or deleting tasks during the run does not touch the code being executed.
    m_interpreter.start(slot.begin()->second, slot.begin()->first);
}

void Brick::stop() { m_interpreter.stop(); }

void Brick::stopTask(int task)
{
    if (running() && m_interpreter.task() == task)
        stop();
}

}  // namespace vbrick
