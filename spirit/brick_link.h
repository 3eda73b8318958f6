#pragma once
// What the control speaks to, whichever way port N reaches the brick: the
// call link (CallLink, the virtual brick's Unix socket) or the tower (TowerBrick,
// the brick's own requests). The control asks the link for the calls'
// results as values or failures, each failure a German sentence for the
// window; only the control turns one into an error.
//
// A QObject base, so that both links hand out the transfer's end and their
// loss as signals from the event loop, never from inside a call.
//
// Opening is not part of it: what a link opens (a socket path, a tower
// device) is what tells the links apart, and the control's openLink is
// where it chooses between them.

#include "protocol/calllink.h"
#include "spirit/call_words.h"
#include "tower/result.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <vector>

namespace spirit {

// The control's links report as the tower layer below them does.
using tower::Done;
using tower::errorText;
using tower::Failure;
using tower::failure;
using tower::Result;

namespace calllink = protocol::calllink;

// One entry of the brick's data log as ReadLogEntries hands it out: the
// source type, its number and the value.
struct LogRecord {
    std::int16_t type;
    std::int16_t number;
    std::int16_t value;
    bool operator==(const LogRecord&) const = default;
};

// The texts both links give for the same fault.
inline QString notOpenText(std::uint8_t id)
{
    return QStringLiteral("Die Verbindung zum Brick ist nicht geöffnet, darum ist das %1 nicht möglich; stellen Sie "
                          "sie zuerst her (Connect Brick)")
        .arg(callActivity(id));
}
inline QString noFirmwareText(int romMajor, int romMinor, const QString& activity)
{
    return QStringLiteral("Auf dem Brick ist keine Firmware geladen (nur ROM %1.%2), darum ist das %3 nicht "
                          "möglich. Laden Sie die Firmware mit Quorvel-Firmware")
        .arg(romMajor)
        .arg(romMinor)
        .arg(activity);
}
inline QString noEntriesText(int from)
{
    return QStringLiteral("Der Datenlog des Bricks hat keine Einträge ab Nummer %1").arg(from);
}

class BrickLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // False when the open link can no longer reach the brick although it has
    // not noticed yet (a tower pulled out): the control then opens it afresh.
    virtual bool stillThere() const { return true; }

    // BrickResponds: a plain yes or no, never a failure.
    virtual bool responds() = 0;
    // A call that answers true or false (DISPIDs of calllink::id): the
    // direct commands and those of a task definition.
    virtual Result<bool> command(std::uint8_t id, const std::vector<std::int16_t>& args) = 0;
    // ReadLogEntries(first, count): entry 0 is the log's fill.
    virtual Result<std::vector<LogRecord>> readLog(int first, int count) = 0;
    // The transfer's number; its end comes as downloadDone.
    virtual Result<std::int16_t> endTaskDefinition() = 0;
    // CloseLink: tells the brick, when the link has a way to, and closes.
    virtual void hangUp() { close(); }

signals:
    // A transfer ended with this code (0 good, else why not).
    void downloadDone(std::int16_t code, std::int16_t downloadNo);
    // The link broke by itself (the peer or the device went away).
    void lost();
};

}  // namespace spirit
