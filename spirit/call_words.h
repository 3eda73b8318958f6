#pragma once
// What a call of the control does, in the user's words, for the sentences
// that say what failed: the control's callers meet "Lesen der Messwerte",
// never "ReadLogEntries". Each is a noun of action that takes "das" and
// "beim": "beim Einstellen der Anzahl der Messwerte".

#include <QString>
#include <cstdint>

namespace spirit {

QString callActivity(std::uint8_t dispid);

}  // namespace spirit
