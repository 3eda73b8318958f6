/*
 * Turns runs into one table in memory and then writes it in a single go. exportText builds
 * headings and rows in the same order of runs, which keeps each value under its heading, and field
 * guards the headings' free text. exportCsv only adds the file handling.
 */
#include "csvexport.h"

#include <QSaveFile>
#include <QStringList>
#include <algorithm>

namespace viewer {

namespace {

// A field as a spreadsheet splits it back: quoted where it holds the
// separator, a quote or a line break; a free title keeps its line on one.
QString field(QString text)
{
    // Line breaks go first, then quotes are doubled: A;"B" becomes "A;""B""".
    text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    if (text.contains(QLatin1Char(';')) || text.contains(QLatin1Char('"')))
        return QLatin1Char('"') + text.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    return text;
}

}  // namespace

QByteArray exportText(const QList<Run>& runs)
{
    QStringList headings;
    qsizetype rows = 0;
    for (const Run& run : runs) {
        headings << field(run.name() + QStringLiteral(": ") + run.xTitle())
                 << field(run.name() + QStringLiteral(": ") + run.valueTitle());
        rows = std::max(rows, run.values.size());
    }
    QString text = headings.join(QLatin1Char(';')) + QLatin1Char('\n');
    for (qsizetype i = 0; i < rows; ++i) {
        QStringList fields;
        for (const Run& run : runs) {
            // A run that has ended still fills its two columns with empty fields, or the runs
            // after it would slip left.
            if (i < run.values.size())
                fields << run.xNumber(run.x[i]) << run.valueNumber(run.values[i]);
            else
                fields << QString() << QString();
        }
        text += fields.join(QLatin1Char(';')) + QLatin1Char('\n');
    }
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

bool exportCsv(const QString& path, const QList<Run>& runs, QString* error)
{
    const QByteArray bytes = exportText(runs);
    QSaveFile file(path);
    // The chain stops at the first failure, and without commit a file already at the path stays
    // untouched.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("Die Datei %1 konnte nicht geschrieben werden: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

}  // namespace viewer
