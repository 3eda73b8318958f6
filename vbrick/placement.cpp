#include "placement.h"

#include <algorithm>

namespace vbrick {

QRect placePanel(const QRect& screen, const QSize& panel, const QSize& panelMinimum, const QSize& tool)
{
    constexpr int m = kPlacementMargin;
    // The tool centres its window as QWidget::move(centre - size / 2) does.
    const QRect toolRect(screen.center() - QPoint(tool.width() / 2, tool.height() / 2), tool);
    const int left = toolRect.left() - screen.left() - 2 * m;
    const int right = screen.right() - toolRect.right() - 2 * m;
    const int above = toolRect.top() - screen.top() - 2 * m;
    const int below = screen.bottom() - toolRect.bottom() - 2 * m;
    const int fullWidth = screen.width() - 2 * m;
    const int fullHeight = screen.height() - 2 * m;
    auto centredY = [&](int h) { return screen.top() + std::max(m, (screen.height() - h) / 2); };
    auto centredX = [&](int w) { return screen.left() + std::max(m, (screen.width() - w) / 2); };

    if (panel.width() <= left && panel.height() <= fullHeight)
        return {QPoint(screen.left() + m, centredY(panel.height())), panel};
    if (panel.width() <= right && panel.height() <= fullHeight)
        return {QPoint(toolRect.right() + 1 + m, centredY(panel.height())), panel};
    if (panel.height() <= below && panel.width() <= fullWidth)
        return {QPoint(centredX(panel.width()), toolRect.bottom() + 1 + m), panel};
    if (panel.height() <= above && panel.width() <= fullWidth)
        return {QPoint(centredX(panel.width()), screen.top() + m), panel};

    // Narrower, left of the tool where it can be (where the panel always was), else right.
    const bool onLeft = left >= panelMinimum.width();
    const int side = onLeft ? left : right;
    if (side >= panelMinimum.width() && panelMinimum.height() <= fullHeight) {
        // Taller by about as much as it lost in width, for the rows that
        // wrap, but not a tower of a window: half as tall again at most.
        const long area = static_cast<long>(panel.width()) * panel.height();
        const int taller = std::min(static_cast<int>(area / side), panel.height() * 3 / 2);
        const int height = std::min(fullHeight, std::max({taller, panelMinimum.height(), panel.height()}));
        const int x = onLeft ? screen.left() + m : toolRect.right() + 1 + m;
        return {QPoint(x, centredY(height)), QSize(side, height)};
    }
    // No room anywhere: the left edge, as before, over part of the tool.
    const QSize size(std::min(panel.width(), fullWidth), std::min(panel.height(), fullHeight));
    return {QPoint(screen.left() + m, centredY(size.height())), size};
}

}  // namespace vbrick
