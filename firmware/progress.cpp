/*
 * Turns a Progress into German text without keeping state; stepText() hands a repeated download to
 * againText(), and timeLeftText() stands alone.
 */
#include "progress.h"

#include <algorithm>
#include <cmath>

namespace firmware {

QString stepText(const Progress& p)
{
    switch (p.step) {
    case Progress::Step::Connecting: return QStringLiteral("Verbinde mit dem Brick …");
    case Progress::Step::Deleting: return QStringLiteral("Lösche die alte Firmware …");
    case Progress::Step::Loading:
        return p.restarts > 0 ? againText(p.restarts) : QStringLiteral("Lade die Firmware in %1 Blöcken …").arg(p.blocks);
    case Progress::Step::Unlocking: return QStringLiteral("Gebe die Firmware frei …");
    case Progress::Step::Checking: return QStringLiteral("Frage die Versionen ab …");
    }
    return {};
}

QString againText(int restarts)
{
    // The number counts repeats, so 1 reads as try 2.
    return QStringLiteral("Lade die Firmware noch einmal von vorn (Anlauf %1): der Brick hatte das Laden verloren oder "
                          "die Firmware abgelehnt …")
        .arg(restarts + 1);
}

QString timeLeftText(double seconds)
{
    // Rounds before splitting, so 59.6 becomes 60 and reads 1:00 rather than 0:60; negative input
    // counts as 0.
    const int s = static_cast<int>(std::lround(std::max(0.0, seconds)));
    return QStringLiteral("noch etwa %1:%2 min").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace firmware
