#pragma once
// Where the brick's panel opens: out of the way of the tool's window, which
// opens centred on the screen. All sizes are outer sizes, frames included.

#include <QRect>
#include <QSize>

namespace vbrick {

// The room left between the panel, the tool's window and the screen's edges.
inline constexpr int kPlacementMargin = 8;

// The panel's place and size on `screen` (the available area), given the
// size it would like, the smallest it can be and the tool's window size:
// beside the tool (left, then right) or below or above it at the size it
// likes; else narrower beside it (left where it can), taller; and only
// when even that does not fit, at the left edge over the tool.
QRect placePanel(const QRect& screen, const QSize& panel, const QSize& panelMinimum, const QSize& tool);

}  // namespace vbrick
