#pragma once
// What the brick holds, as its versions and its data log say: the state
// before a load, which the window and the terminal show and the question
// before deleting names, and the state after.

#include "protocol/tower.h"

#include <QString>

namespace firmware {

// The versions (and whether they mean a firmware) as the protocol reads them.
struct BrickState : protocol::tower::Versions {
    // The records in the data log, which deleting the firmware deletes too;
    // -1 without firmware or when the brick did not say.
    int logRecords = -1;
    // "nur ROM 3.1" or "Firmware 3.9".
    QString text() const;
    // "12 Messwerte", "er ist leer", or that the brick did not say.
    QString logRecordsText() const;
};

}  // namespace firmware
