#pragma once
// Loading a firmware into the brick through its tower, in the brick's own
// protocol on a tower::TowerLink: the versions; delete firmware when one is
// loaded; start firmware download with the image's checksum; the image in
// 200-byte blocks (1, 2, ... and the last as 0); unlock; the versions again.
// Only a brick that then reports a firmware version counts as loaded.
//
// The image goes as a tower::TowerTransfer, which resumes at the block
// after a lost or garbled reply and starts over only when the brick lost
// the download. "Geladen" rests on the versions after unlock alone; a ROM
// that refused the image gets it once more (kLoads). Unlock and delete keep
// the brick's memory of the last packet, so their retries are answered
// from it.
//
// Blocking, with the link's bounds; meant for a thread of its own (the
// window) or a program without an event loop (the command line). cancel()
// may be called from any thread and is honoured between blocks.

#include "firmware/brick_state.h"
#include "firmware/firmware_file.h"
#include "firmware/port.h"
#include "firmware/progress.h"
#include "tower/tower_link.h"
#include "tower/tower_transfer.h"

#include <atomic>
#include <functional>

namespace firmware {

// What a load did: for its sentences, the window's state after, and the benchmark.
struct Outcome {
    BrickState before, after;
    bool cancelled = false;
    bool brickChanged = false;  // the brick's firmware was deleted or a download begun
    int blocks = 0;
    int restarts = 0;
    double seconds = 0;
    tower::TowerLink::Counters counters;
};

class Loader {
public:
    // Whole downloads a load may take: a second when the ROM refused the first.
    static constexpr int kLoads = 2;

    explicit Loader(const tower::TowerDevice& device);

    void onProgress(std::function<void(const Progress&)> f) { m_onProgress = std::move(f); }
    // The brick's state as the load found it, before it changes anything.
    void onBefore(std::function<void(const BrickState&)> f) { m_onBefore = std::move(f); }
    // Asked right before a loaded firmware is deleted (on the loader's
    // thread): false ends the load as cancelled, with nothing changed.
    void onConfirmDelete(std::function<bool(const BrickState&)> f) { m_confirmDelete = std::move(f); }
    // Safe in a signal handler.
    void cancel() { m_cancel = true; }
    bool cancelled() const { return m_cancel; }

    // The brick's versions, nothing changed.
    Result<BrickState> check();
    // The whole load. A cancelled load is an Outcome with `cancelled`.
    Result<Outcome> load(const Image& image);

    // The sentence for a cancelled load.
    static QString cancelledText(const Outcome& o);
    // The sentence for a load that went through.
    static QString doneText(const Outcome& o);

private:
    // The brick's ROM and firmware versions.
    Result<BrickState> versions();
    Result<> greet();
    // The data log's fill from its entry 0, which counts itself.
    int logRecords();
    void report(Progress::Step step, int block, int blocks, int restarts, double secondsLeft = -1);
    // One download of the image: true when the brick holds it, false when cancelled.
    Result<bool> download(const protocol::transfer::Blocks& blocks, const Image& image, Outcome& out);
    // The sentence of a transfer that failed at `block` of `blocks`.
    static tower::Failure transferFailure(const tower::TowerTransfer::Step& step, int block, int blocks);
    // The failure's sentence with what the brick holds now, once it changed.
    tower::Failure afterBrickChanged(const tower::Failure& f) const;

    tower::TowerDevice m_device;
    tower::TowerLink m_link;
    std::function<void(const Progress&)> m_onProgress;
    std::function<void(const BrickState&)> m_onBefore;
    std::function<bool(const BrickState&)> m_confirmDelete;
    std::atomic<bool> m_cancel{false};
};

}  // namespace firmware
