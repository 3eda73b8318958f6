// Export of 1,000 and 10,000 rows through TExcel (four cells a row, one by
// one, as the window does it) into .xls, against the office's own
// "--convert-to xls" of the same table as CSV with a warm private profile.
// Prints the times, their ratios, the office start time and peak memory.

#include "calc/office.h"
#include "calc/register.h"
#include "export/Excel.h"
#include "export/dataexport.h"
#include "ole/registry.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

QString cellText(int column, int row)
{
    switch (column) {
    case 0: return QString::number(row);
    case 1: return QStringLiteral("Sensor Value");
    case 2: return QString::number(row % 3);
    default: return QString::number(row * 7 % 1000) + QStringLiteral(",5");
    }
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double exportThroughComponent(int rows, const QString& target)
{
    QElapsedTimer clock;
    clock.start();
    TExcel excel;
    excel.oeffnen(QString());
    for (int r = 1; r <= rows; ++r)
        for (int j = 0; j <= 3; ++j)
            excel.setze(QStringLiteral("Tabelle1"), r + 3, j + 1, CommaToPoint(cellText(j, r)));
    excel.speichern(target);
    excel.schliessen();
    return clock.elapsed() / 1000.0;
}

double convertByOffice(const QString& csv, const QString& outDir, const QString& profile)
{
    QElapsedTimer clock;
    clock.start();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(calc::Office::launcherPath(),
            {QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--nolockcheck"),
             QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile).toString(),
             QStringLiteral("--convert-to"), QStringLiteral("xls"), QStringLiteral("--outdir"), outDir, csv});
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        std::fprintf(stderr, "convert-to failed: %s\n", p.readAll().constData());
    return clock.elapsed() / 1000.0;
}

void writeCsv(const QString& file, int rows)
{
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return;
    f.write(",,,\n,,,\n,,,\n");
    for (int r = 1; r <= rows; ++r) {
        QStringList cells;
        for (int j = 0; j <= 3; ++j)
            cells << CommaToPoint(cellText(j, r));
        f.write(cells.join(u',').toUtf8() + '\n');
    }
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("DISPLAY");
    QApplication app(argc, argv);
    ole::Scope com;
    calc::registerExcelApplication();
    const int repeats = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

    QTemporaryDir dir;
    const QString profile = dir.filePath(QStringLiteral("profile"));

    std::vector<double> starts;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer clock;
        clock.start();
        auto office = std::make_unique<calc::Office>(true);
        starts.push_back(clock.elapsed() / 1000.0);
        office->shutdown();
    }
    std::printf("office start (fresh private profile, connected): %.2f s\n", median(starts));

    // Warm the conversion's profile once.
    writeCsv(dir.filePath(QStringLiteral("warm.csv")), 10);
    convertByOffice(dir.filePath(QStringLiteral("warm.csv")), dir.path(), profile);

    for (int rows : {1000, 10000}) {
        const QString csv = dir.filePath(QStringLiteral("table%1.csv").arg(rows));
        writeCsv(csv, rows);
        std::vector<double> ours, theirs;
        for (int i = 0; i < repeats; ++i) {
            ours.push_back(exportThroughComponent(rows, dir.filePath(QStringLiteral("export%1.xls").arg(rows))));
            theirs.push_back(convertByOffice(csv, dir.path(), profile));
        }
        const double a = median(ours), b = median(theirs);
        std::printf("%5d rows: TExcel export %.2f s, office --convert-to %.2f s, ratio %.2f (goal at 10000 rows: <= 2)\n",
                    rows, a, b, a / b);
    }
    rusage self {};
    rusage children {};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    std::printf("peak memory: tool %.1f MB, largest office process %.1f MB\n", self.ru_maxrss / 1024.0,
                children.ru_maxrss / 1024.0);
    return 0;
}
