/*
 * Runs one check or load at a time on a worker thread and hands its progress, questions and result
 * back to this object's thread as queued calls. The worker's closure and m_loader share the
 * loader, so cancel() can reach it while it works. The queued end joins the thread before it emits
 * the result, so a slot may start the next job at once.
 */
#include "load_job.h"

#include <chrono>
#include <future>

namespace firmware {

LoadJob::LoadJob(QObject* parent) : QObject(parent) {}

LoadJob::~LoadJob()
{
    // Cancel before waiting: a worker that waits for the delete answer would never get it while
    // this thread is blocked here.
    if (m_loader)
        m_loader->cancel();
    if (m_thread)
        m_thread->wait();
}

void LoadJob::cancel()
{
    if (m_loader)
        m_loader->cancel();
}

void LoadJob::run(std::function<void()> work)
{
    m_thread.reset(QThread::create(std::move(work)));
    m_thread->start();
}

void LoadJob::joined()
{
    // The result is queued before the worker's function returns, so the thread may still be
    // running, and a running QThread must not be destroyed.
    if (m_thread)
        m_thread->wait();
    m_thread.reset();
    m_loader.reset();
}

// The worker's results come back queued, to this object: should it be gone
// by then, Qt drops them.
void LoadJob::check(const tower::TowerDevice& device)
{
    if (running())
        return;
    auto loader = std::make_shared<Loader>(device);
    m_loader = loader;
    run([this, loader] {
        const Result<BrickState> r = loader->check();
        QMetaObject::invokeMethod(
            this,
            [this, r] {
                joined();
                emit checked(r.ok(), r ? r.value() : BrickState{}, r ? QString() : tower::errorText(r.failure()));
            },
            Qt::QueuedConnection);
    });
}

void LoadJob::load(const tower::TowerDevice& device, const Image& image)
{
    if (running())
        return;
    auto loader = std::make_shared<Loader>(device);
    m_loader = loader;
    loader->onProgress([this](const Progress& p) {
        QMetaObject::invokeMethod(this, [this, p] { emit progress(p); }, Qt::QueuedConnection);
    });
    loader->onBefore([this](const BrickState& s) {
        QMetaObject::invokeMethod(this, [this, s] { emit before(s); }, Qt::QueuedConnection);
    });
    if (m_confirmDelete) {
        // The question runs on this object's thread; the loader waits for
        // the answer, and a cancel (the window closed) ends the wait as a no.
        Loader* raw = loader.get();
        // The loader keeps this callback, so a shared_ptr in it would make the loader own itself
        // and never be freed.
        std::weak_ptr<Loader> weak = loader;
        loader->onConfirmDelete([this, raw, weak](const BrickState& s) {
            auto answer = std::make_shared<std::promise<bool>>();
            std::future<bool> answered = answer->get_future();
            QMetaObject::invokeMethod(
                this,
                [this, s, answer, weak] {
                    const std::shared_ptr<Loader> l = weak.lock();
                    // A load cancelled while the question was still queued is answered no without
                    // asking.
                    answer->set_value(l && !l->cancelled() && m_confirmDelete(s));
                },
                Qt::QueuedConnection);
            // Waits in steps of 50 ms, so a cancel is noticed even when the answer never comes.
            while (answered.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
                if (raw->cancelled())
                    return false;
            try {
                return answered.get();
            } catch (const std::future_error&) {
                return false;  // the question was dropped with this object: nothing is deleted
            }
        });
    }
    run([this, loader, image] {
        const Result<Outcome> r = loader->load(image);
        QMetaObject::invokeMethod(
            this,
            [this, r] {
                joined();
                if (!r)
                    emit loaded(false, Outcome{}, tower::errorText(r.failure()));
                else if (r.value().cancelled)
                    emit loaded(false, r.value(), Loader::cancelledText(r.value()));
                else
                    emit loaded(true, r.value(), Loader::doneText(r.value()));
            },
            Qt::QueuedConnection);
    });
}

}  // namespace firmware
