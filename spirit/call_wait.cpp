#include "call_wait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace spirit {

namespace {

// The window's thread alone reads and writes these.
bool g_waiting = false;
struct Held {
    QPointer<QObject> context;
    std::function<void()> fn;
};
std::vector<Held> g_held;

void post(QObject* context, std::function<void()> fn);

void runOrHold(const QPointer<QObject>& context, std::function<void()> fn)
{
    if (!context)
        return;
    if (g_waiting && context->thread() == QThread::currentThread()) {
        g_held.push_back({context, std::move(fn)});
        return;
    }
    fn();
}

void post(QObject* context, std::function<void()> fn)
{
    QPointer<QObject> guard(context);
    QMetaObject::invokeMethod(
        context, [guard, fn = std::move(fn)]() mutable { runOrHold(guard, std::move(fn)); }, Qt::QueuedConnection);
}

void releaseHeld()
{
    std::vector<Held> held;
    held.swap(g_held);
    for (Held& h : held)
        if (h.context)
            post(h.context, std::move(h.fn));
}

}  // namespace

bool CallWait::waiting() { return g_waiting; }

void CallWait::later(QObject* context, std::function<void()> fn) { post(context, std::move(fn)); }

void CallWait::run(const std::function<void()>& job)
{
    QCoreApplication* app = QCoreApplication::instance();
    // A wait inside a wait cannot come from the window (no handler runs in
    // one); should it come anyway, it simply waits.
    if (!app || QThread::currentThread() != app->thread() || g_waiting) {
        job();
        return;
    }
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    std::atomic<bool> done{false};
    std::exception_ptr thrown;
    std::thread worker;
    try {
        worker = std::thread([&] {
            try {
                job();
            } catch (...) {
                thrown = std::current_exception();  // handed to the caller below, on its own thread
            }
            done.store(true, std::memory_order_release);
            if (dispatcher)
                dispatcher->wakeUp();
        });
    } catch (const std::system_error&) {
        // No thread to be had: the call waits as it did before, the window with it.
        job();
        return;
    }
    g_waiting = true;
    // Without user input and timers: see the header. The dispatcher's
    // wake-up ends the wait for more events once the job is done.
    constexpr QEventLoop::ProcessEventsFlags kAnswering =
        QEventLoop::ExcludeUserInputEvents | QEventLoop::X11ExcludeTimers | QEventLoop::WaitForMoreEvents;
    while (!done.load(std::memory_order_acquire))
        QCoreApplication::processEvents(kAnswering);
    worker.join();
    g_waiting = false;
    releaseHeld();
    if (thrown)
        std::rethrow_exception(thrown);
}

}  // namespace spirit
