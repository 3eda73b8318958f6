#pragma once
// A call of the control that waits for the tower: the wait itself (one
// exchange on the link) runs on a thread of its own, while the window's
// thread turns the event loop without user input and without timers until
// it has ended. So the window paints (exposures, repaints asked for) and
// answers a screen reader (whose questions come from the bus's thread as
// posted calls), but no handler of the window runs inside the call:
//
// - clicks, keys and the window's close wait in the window system's queue
//   (user input is left there, not dropped);
// - timers wait: a screen reader's press of a button is such a timer, as
//   are the window's own; they fire at the next full turn of the loop;
// - the control's own events (the end of a transfer, its next step) go
//   through later(), which holds them while a call waits.
//
// Everything held comes at the next full turn of the event loop: for a
// download that is the message processing after its row, where the window
// has always let other handlers run.
//
// Off the application's thread, or without an application, run() simply
// carries out the job.

#include <QObject>
#include <functional>

namespace spirit {

class CallWait {
public:
    // Carries out `job` to its end, the window answering meanwhile. A job
    // runs on the other thread alone: it touches nothing the window's
    // thread touches while it runs (the tower link, its buffers).
    static void run(const std::function<void()>& job);
    // True while run() waits on the window's thread.
    static bool waiting();
    // Runs `fn` on `context`'s thread from the event loop, never inside a
    // call's wait: posted at once, and when it comes while a call waits,
    // posted again once the call has ended (in the order they came).
    static void later(QObject* context, std::function<void()> fn);
};

}  // namespace spirit
