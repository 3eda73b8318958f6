/*
 * Puts the brick's versions and record count into German phrases for display; both methods only
 * read the struct, and any count gets a text, a negative one standing for no answer.
 */
#include "brick_state.h"

namespace firmware {

QString BrickState::text() const
{
    return hasFirmware() ? QStringLiteral("Firmware %1.%2").arg(firmwareMajor).arg(firmwareMinor)
                         : QStringLiteral("nur ROM %1.%2").arg(romMajor).arg(romMinor);
}

QString BrickState::logRecordsText() const
{
    if (logRecords < 0)
        return QStringLiteral("wie viele Messwerte er hält, hat der Brick nicht gesagt");
    if (logRecords == 0)
        return QStringLiteral("er ist leer");
    if (logRecords == 1)
        return QStringLiteral("1 Messwert");
    return QStringLiteral("%1 Messwerte").arg(logRecords);
}

}  // namespace firmware
