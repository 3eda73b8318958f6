#pragma once
// The chosen runs as a CSV file with time: side by side, two columns a run
// (its time, or its entry number where the interval is unknown, and its
// values in their unit), so a spreadsheet charts each pair at once and runs
// of different intervals or lengths still line up by row. Semicolons, the
// decimal comma and UTF-8 with a byte order mark: what a German office reads
// right on a double-click.

#include "viewer/runs.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace viewer {

QByteArray exportText(const QList<Run>& runs);
// Writes the text into path, replacing it whole or not at all; false with a
// German reason.
bool exportCsv(const QString& path, const QList<Run>& runs, QString* error);

}  // namespace viewer
