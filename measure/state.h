#pragma once
// What Quorvel remembers of the brick between its runs, in the user's
// state folder ($XDG_STATE_HOME/quorvel, else ~/.local/state/quorvel):
// the settings of the last program transferred, so that a download after
// the next start still knows what took its values, and the count of the
// last complete download since that transfer, so that an upload knows
// whether the brick's log holds values that were never kept. One small
// text file, "brick.txt", in the settings file's form (settings.h) with
// one line more ("Vollständig geladen: 20"); written in one step.

#include "settings.h"

#include <QString>
#include <optional>

namespace measure {

// "$XDG_STATE_HOME/quorvel", or "~/.local/state/quorvel" when that is unset
// or not an absolute path.
QString stateFolder();
// The file in it.
QString brickStatePath();

struct BrickState {
    std::optional<RunSettings> lastTransfer;  // the program of the last successful transfer
    std::optional<int> completeDownload;      // values of the last complete download since then
    bool operator==(const BrickState&) const = default;
};

// What is remembered; empty when nothing is (or the file does not read).
BrickState readBrickState();
// A successful transfer: its settings, and no complete download since.
protocol::Result<> keepTransfer(const RunSettings& program);
// A download that read the whole log of `count` values.
protocol::Result<> keepCompleteDownload(int count);

// Whether the brick's log may hold values this Quorvel has not kept: any
// count above 0, unless it is the count of the last complete download
// since the last transfer.
bool holdsUnkeptValues(const BrickState& state, int logCount);

}  // namespace measure
