#pragma once
// How long the event loop stood still: a zero timer runs at every turn of
// the loop, and the longest time between two turns is the longest the
// window could not answer the user.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

class LoopWatch {
public:
    LoopWatch()
    {
        m_turn.setInterval(0);
        QObject::connect(&m_turn, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_lastTurn);
            m_lastTurn = now;
        });
        m_clock.start();
        m_turn.start();
    }
    qint64 elapsedMs() const { return m_clock.elapsed(); }
    double seconds() const { return m_clock.nsecsElapsed() / 1e9; }
    // Stops watching; the longest stall in milliseconds, the last one included.
    double stop()
    {
        m_turn.stop();
        return std::max(m_longest, m_clock.nsecsElapsed() - m_lastTurn) / 1e6;
    }

private:
    QElapsedTimer m_clock;
    QTimer m_turn;
    qint64 m_lastTurn = 0;
    qint64 m_longest = 0;
};
