/*
 * Executes the byte code of one task, command by command, against the brick that owns it. start()
 * runs the first slice at once; slice() calls execute() until the task waits, ends, fails or has
 * used its budget, and the single timer brings it back in the first and last case. m_pc holds the
 * address of the next command and is the only position kept between slices. Whether by its end, a
 * fault or stop(), a running task leaves through finish(), which emits ended().
 */
#include "interpreter.h"

#include "protocol/bytecode.h"
#include "protocol/bytes.h"
#include "protocol/tower.h"
#include "vbrick/brick.h"

#include <algorithm>
#include <cmath>

namespace vbrick {

namespace cmd = protocol::bytecode::cmd;
namespace source = protocol::tower::source;
namespace sensor = protocol::tower::sensor;

namespace {

// Commands executed in one go before the event loop gets its turn, so a
// program without waits cannot starve the links and the panel.
constexpr int kSliceBudget = 10000;

// The sources a wait, a loop counter or a variable's argument may name.
bool countSource(int s) { return s == source::Variable || s == source::Constant || s == source::Random; }

// Two digits at least, in capitals: 10 becomes "0A".
QString hex(int byte) { return QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper(); }

}  // namespace

Interpreter::Interpreter(Brick& brick, QObject* parent) : QObject(parent), m_brick(brick)
{
    m_timer.setSingleShot(true);
    // Qt's default coarse timer may be off by about five percent, which would show in a program's
    // waits.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Interpreter::slice);
}

void Interpreter::start(std::vector<std::uint8_t> code, int task)
{
    // A wait of the previous program may still be pending; its timeout would otherwise run a slice
    // of the new code too early.
    m_timer.stop();
    m_code = std::move(code);
    m_task = task;
    m_pc = 0;
    m_counters.clear();
    m_fault.clear();
    m_running = true;
    m_due = m_brick.now();
    // Runs before start() returns, so a short program without waits may already have ended, and
    // ended() been emitted, by then.
    slice();
}

void Interpreter::stop()
{
    if (m_running)
        finish();
}

void Interpreter::finish()
{
    m_timer.stop();
    // Cleared before the signal, so whoever reacts to ended() sees running() as false.
    m_running = false;
    emit ended();
}

void Interpreter::slice()
{
    for (int budget = kSliceBudget; budget > 0; --budget) {
        // Asked before each command, because a command makes the brick emit signals, and a slot
        // connected to them may call stop().
        if (!m_running)
            return;
        switch (execute()) {
        case Next::Go: break;
        case Next::Wait: return;
        case Next::End: finish(); return;
        }
    }
    // A timeout of 0 lets pending events go first, then continues at m_pc.
    m_timer.start(0);
}

Interpreter::Next Interpreter::fail(const QString& why)
{
    // m_pc moves on only after a command has succeeded, so it still names the address of the one
    // that failed.
    m_fault = QStringLiteral("%1 an Adresse %2").arg(why).arg(m_pc);
    return Next::End;
}

Interpreter::Next Interpreter::jumpTo(long target)
{
    // Landing just past the last byte ends the task like running off its end.
    if (target < 0 || target > static_cast<long>(m_code.size()))
        return fail(QStringLiteral("Sprung nach %1 außerhalb des Programms").arg(target));
    m_pc = static_cast<std::size_t>(target);
    return Next::Go;
}

Interpreter::Next Interpreter::execute()
{
    // Running off the end is a normal end and leaves no fault text.
    if (m_pc >= m_code.size())
        return Next::End;
    const std::uint8_t* at = m_code.data() + m_pc;
    const std::size_t have = m_code.size() - m_pc;
    const std::optional<int> length = protocol::bytecode::commandLength(at, have);
    if (!length || *length <= 0)
        return fail(QStringLiteral("unbekannter Befehl %1").arg(hex(at[0])));
    // With this check the operand reads below stay inside the code.
    if (static_cast<std::size_t>(*length) > have)
        return fail(QStringLiteral("unvollständiger Befehl %1").arg(hex(at[0])));
    auto byte = [&](int i) -> int { return at[i]; };
    auto shortAt = [&](int i) -> int { return protocol::bytes::littleShort(at + i); };
    const std::size_t next = m_pc + static_cast<std::size_t>(*length);
    // Jumps count from the address of their first offset byte.
    const long offsetAddress = static_cast<long>(m_pc) + 1;

    switch (at[0]) {
    case cmd::SetSensorType:
        if (!sensor::validInput(byte(1)) || !sensor::validType(byte(2)))
            return fail(QStringLiteral("Sensortyp %1 an Eingang %2").arg(byte(2)).arg(byte(1)));
        m_brick.setInputType(byte(1), byte(2));
        break;
    case cmd::SetSensorMode:
        if (!sensor::validInput(byte(1)))
            return fail(QStringLiteral("Eingang %1").arg(byte(1)));
        m_brick.setInputMode(byte(1), sensor::modeOf(at[2]), sensor::slopeOf(at[2]));
        break;
    case cmd::PlayTone: m_brick.playTone(static_cast<std::uint16_t>(shortAt(1)), byte(3)); break;
    case cmd::PlaySound:
        if (!protocol::tower::sound::valid(byte(1)))
            return fail(QStringLiteral("Klang %1").arg(byte(1)));
        m_brick.playSound(byte(1));
        break;
    case cmd::LogValue:
        // A full log drops the sample but does not stop the task.
        if (m_brick.logValue(byte(1), byte(2)) == Brick::LogResult::BadSource)
            return fail(QStringLiteral("Quelle %1 %2 für das Log").arg(byte(1)).arg(byte(2)));
        break;
    case cmd::StopTask:
        if (byte(1) == m_task)
            return Next::End;
        break;  // no other task runs beside this one
    case cmd::SetVariable:
        if (!source::validVariable(byte(1)))
            return fail(QStringLiteral("Variable %1").arg(byte(1)));
        m_brick.setVariable(byte(1), m_brick.sourceValue(byte(2), shortAt(3)));
        break;
    case cmd::Wait: {
        if (!countSource(byte(1)))
            return fail(QStringLiteral("Quelle %1 für das Warten").arg(byte(1)));
        const int hundredths = m_brick.sourceValue(byte(1), shortAt(2));
        // Moved on before the timer starts, so the next slice continues after the wait instead of
        // repeating it.
        m_pc = next;
        if (hundredths <= 0)
            return Next::Go;
        const double now = m_brick.now();
        // Counts from when the last wait was due, so small delays do not add up. Due at 5.00,
        // reached at 5.03, a wait of 50 hundredths is due at 5.50, after 470 ms at speed 1.
        // Reached at 8.00 instead, it counts from 7.00 and is already over, so the timer gets 0.
        m_due = std::max(m_due, now - 1.0) + hundredths / 100.0;  // at most a second to catch up
        const double realMs = (m_due - now) * 1000.0 / m_brick.speed();
        // Rounded up: a wait never ends early, even by a fraction of a millisecond.
        m_timer.start(static_cast<int>(std::clamp(std::ceil(realMs), 0.0, 1e9)));
        return Next::Wait;
    }
    case cmd::SetLoopCounter:
        if (!countSource(byte(1)))
            return fail(QStringLiteral("Quelle %1 für den Schleifenzähler").arg(byte(1)));
        // Each nested loop holds one counter, so this limits the depth of nesting.
        if (static_cast<int>(m_counters.size()) >= protocol::bytecode::kLoopCounters)
            return fail(QStringLiteral("mehr als %1 Schleifenzähler").arg(protocol::bytecode::kLoopCounters));
        m_counters.push_back(m_brick.sourceValue(byte(1), byte(2)));
        break;
    case cmd::CheckLoopNear:
    case cmd::CheckLoopFar:
        if (m_counters.empty())
            return fail(QStringLiteral("Schleifenprüfung ohne Zähler"));
        // A counter of 3 passes the check at 2, 1 and 0, so the body runs three times. The fourth
        // check makes it -1, removes it and jumps out, which brings the enclosing loop's counter
        // back on top.
        if (--m_counters.back() < 0) {
            m_counters.pop_back();
            // A near check at address 10 with offset 6 goes to 11 + 6 = 17.
            return jumpTo(offsetAddress + (at[0] == cmd::CheckLoopNear ? byte(1) : shortAt(1)));
        }
        break;
    case cmd::BranchNear:
    case cmd::BranchFar: return jumpTo(offsetAddress + protocol::bytecode::branchDistance(at));
    default: return fail(QStringLiteral("unbekannter Befehl %1").arg(hex(at[0])));
    }
    // Reached by the commands that neither jump nor wait; those set m_pc themselves.
    m_pc = next;
    return Next::Go;
}

}  // namespace vbrick
