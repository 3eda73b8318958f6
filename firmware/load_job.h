#pragma once
// The loader on a thread of its own, for the window: the link blocks (up to
// about two seconds for a 200-byte block at 2400 baud), so the window's
// event loop never waits on it. Progress and the end come back as signals
// on the job's own thread.

#include "firmware/loader.h"

#include <QObject>
#include <QThread>
#include <memory>

namespace firmware {

class LoadJob : public QObject {
    Q_OBJECT
public:
    explicit LoadJob(QObject* parent = nullptr);
    // Cancels what runs and waits for it (bounded by the link's timeouts).
    ~LoadJob() override;

    bool running() const { return m_thread != nullptr; }
    // Asks the brick's versions, nothing changed.
    void check(const tower::TowerDevice& device);
    void load(const tower::TowerDevice& device, const Image& image);
    // Honoured between blocks.
    void cancel();
    // The question before a loaded firmware is deleted, asked on the job's
    // own thread while the load waits; without it the load goes ahead.
    void onConfirmDelete(std::function<bool(const BrickState&)> f) { m_confirmDelete = std::move(f); }

signals:
    void progress(const firmware::Progress& p);
    void before(const firmware::BrickState& state);
    void checked(bool ok, const firmware::BrickState& state, const QString& error);
    // ok: loaded; else `text` says why (cancelled too: outcome.cancelled).
    void loaded(bool ok, const firmware::Outcome& outcome, const QString& text);

private:
    void run(std::function<void()> work);
    void joined();

    std::unique_ptr<QThread> m_thread;
    std::shared_ptr<Loader> m_loader;
    std::function<bool(const BrickState&)> m_confirmDelete;
};

}  // namespace firmware
