#pragma once
// How long the window's thread keeps a question waiting, as a screen reader
// meets it: its questions come from the accessibility bus's own thread as
// events posted to the window's thread. A thread of the watch posts such a
// question every few milliseconds and the window's thread notes, when it
// answers, how long the question waited; each answer also asks a small
// window of the watch to repaint, and its paint notes how long after the
// question it came.
// Unlike a zero timer (LoopWatch), this sees the window answer while a call
// of the brick control turns the event loop without timers.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

class AnswerWatch {
public:
    AnswerWatch()
    {
        m_clock.start();
        m_paint.resize(60, 20);
        m_paint.show();
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                const qint64 asked = m_clock.nsecsElapsed();
                QMetaObject::invokeMethod(&m_paint, [this, asked] { answer(asked); }, Qt::QueuedConnection);
                std::this_thread::sleep_for(std::chrono::milliseconds(kEveryMs));
            }
        });
    }
    ~AnswerWatch() { stop(); }
    AnswerWatch(const AnswerWatch&) = delete;
    AnswerWatch& operator=(const AnswerWatch&) = delete;

    double seconds() const { return m_clock.nsecsElapsed() / 1e9; }
    // Stops asking; the questions still on their way are answered first.
    void stop()
    {
        if (!m_thread.joinable())
            return;
        m_stop = true;
        m_thread.join();
        QCoreApplication::sendPostedEvents(&m_paint);
        m_paint.hide();
    }
    // The longest a question waited for its answer, and a repaint for its paint, in milliseconds.
    double longestAnswerMs() const { return m_longestAnswer / 1e6; }
    double longestPaintMs() const { return m_paint.longest / 1e6; }

private:
    static constexpr int kEveryMs = 10;

    struct PaintProbe : QWidget {
        explicit PaintProbe(const QElapsedTimer& clock) : clock(clock) {}
        void paintEvent(QPaintEvent*) override
        {
            QPainter(this).fillRect(rect(), (++paints & 1) ? Qt::darkGray : Qt::lightGray);
            if (wanted >= 0)
                longest = std::max(longest, clock.nsecsElapsed() - wanted);
            wanted = -1;
        }
        const QElapsedTimer& clock;
        qint64 wanted = -1;
        qint64 longest = 0;
        int paints = 0;
    };

    void answer(qint64 asked)
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_longestAnswer = std::max(m_longestAnswer, now - asked);
        // The paint is timed from the oldest question it answers.
        if (m_paint.wanted < 0)
            m_paint.wanted = asked;
        m_paint.update();
    }

    QElapsedTimer m_clock;
    PaintProbe m_paint{m_clock};
    std::atomic<bool> m_stop{false};
    qint64 m_longestAnswer = 0;
    std::thread m_thread;
};
