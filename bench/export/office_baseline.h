#pragma once
// What both export benchmarks share: the rows they export, and the
// office's own conversion of a file they are held against.

#include "calc/office.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QUrl>
#include <cstdio>

namespace exportbench {

// The grid's cell text of a row: number, kind, input, a value with a decimal comma.
inline QString cellText(int column, int row)
{
    switch (column) {
    case 0: return QString::number(row);
    case 1: return QStringLiteral("Sensor Value");
    case 2: return QString::number(row % 3);
    default: return QString::number(row * 7 % 1000) + QStringLiteral(",5");
    }
}

// Seconds the office takes to convert `file` to .xls into outDir, started
// headless with the given profile.
inline double convertByOffice(const QString& file, const QString& outDir, const QString& profile)
{
    QElapsedTimer clock;
    clock.start();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(calc::Office::launcherPath(),
            {QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--nolockcheck"),
             QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile).toString(),
             QStringLiteral("--convert-to"), QStringLiteral("xls"), QStringLiteral("--outdir"), outDir, file});
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        std::fprintf(stderr, "convert-to failed: %s\n", p.readAll().constData());
    return clock.elapsed() / 1000.0;
}

}  // namespace exportbench
