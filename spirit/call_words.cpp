/*
 * Turns a call's number into a German noun phrase through a single switch; CallLink sets it after
 * "beim" or "das" in its failure sentences. It keeps no state, and each path returns a text.
 */
#include "call_words.h"

#include "protocol/calllink.h"

namespace spirit {

namespace id = protocol::calllink::id;

QString callActivity(std::uint8_t dispid)
{
    switch (dispid) {
    case id::OpenLink: return QStringLiteral("Verbinden mit dem Brick");
    case id::CloseLink: return QStringLiteral("Trennen der Verbindung");
    case id::BrickResponds: return QStringLiteral("Prüfen, ob der Brick antwortet");
    case id::SetLogSize: return QStringLiteral("Einstellen der Anzahl der Messwerte");
    case id::ReadLogEntries: return QStringLiteral("Lesen der Messwerte");
    case id::SelectProgramSlot: return QStringLiteral("Wählen des Programmplatzes");
    case id::SignalOnBrick: return QStringLiteral("Abspielen des Signals");
    case id::Beep: return QStringLiteral("Abspielen des Tons");
    case id::SetInputType: return QStringLiteral("Einstellen des Sensortyps");
    case id::SetInputMode: return QStringLiteral("Einstellen der Sensorart");
    case id::LogSample: return QStringLiteral("Speichern eines Messwerts");
    // The calls of a task definition: they make up the program.
    case id::BeginTaskDefinition:
    case id::EndTaskDefinition:
    case id::BeginRepeat:
    case id::EndRepeat:
    case id::WaitFor: return QStringLiteral("Übertragen des Programms");
    // Keeps the sentence whole for a number without a case, at the price of showing the bare
    // number. A new call therefore needs its own case, with a neuter noun that fits both "das" and
    // "beim".
    default: return QStringLiteral("Ausführen des Aufrufs %1").arg(dispid);
    }
}

}  // namespace spirit
