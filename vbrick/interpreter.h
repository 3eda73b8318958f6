#pragma once
// Runs one task's byte code on the virtual brick in simulated time. The
// commands and their bytes are those of protocol/bytecode.h; the effects (the
// inputs, the log, the variables, the sounds) are the brick's.
//
// A bad command byte, an operand the brick cannot take, a jump out of the
// code or a fifth loop counter stops the task; fault() then says why. A
// stop-task command of the task's own number ends it normally, and so does
// running past the last byte.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <vector>

namespace vbrick {

class Brick;

class Interpreter : public QObject {
    Q_OBJECT
public:
    explicit Interpreter(Brick& brick, QObject* parent = nullptr);

    // Starts the task from its first byte; a running one is stopped first.
    void start(std::vector<std::uint8_t> code, int task);
    void stop();
    bool running() const { return m_running; }
    int task() const { return m_task; }
    // Why the last run stopped early; empty when it ended by itself or was stopped.
    QString fault() const { return m_fault; }
    std::size_t pc() const { return m_pc; }

signals:
    // The task ended: by itself, by a fault or by stop().
    void ended();

private:
    enum class Next { Go, Wait, End };
    void slice();
    Next execute();
    Next jumpTo(long target);
    Next fail(const QString& why);
    void finish();

    Brick& m_brick;
    std::vector<std::uint8_t> m_code;
    std::size_t m_pc = 0;
    int m_task = 0;
    bool m_running = false;
    std::vector<int> m_counters;  // the loop counter stack, top at the back
    QString m_fault;
    // Where the task's simulated clock stands: each wait ends at its due time
    // measured from the previous one, so a late timer does not stretch the
    // intervals that follow.
    double m_due = 0;
    QTimer m_timer;
};

}  // namespace vbrick
