#pragma once
// The faults quorvel-brick --fault takes, as one table: its parser and both
// of the help's texts are made from it, so a form, its meaning and whether
// it may be given more than once are written in one place.

#include "protocol/result.h"
#include "vbrick/server.h"
#include "vbrick/tower_port.h"

#include <QString>
#include <QStringList>

namespace vbrick {

// Reads the --fault values in order into f and t. A value that fits no
// form, or a second one of a form that holds a single value, fails with a
// German sentence that names it.
protocol::Result<> readFaults(const QStringList& texts, Faults* f, TowerFaults* t);

// The forms as the help lists them, one a line (and its continuations),
// then the line that names the forms that may be given more than once.
QString faultHelp();

// The forms as the --fault option names them: "drop:K, … oder tower-damage:K".
QString faultList();

}  // namespace vbrick
