// Export of 100, 1,000 and 10,000 rows through TExcel (four cells a row, one by
// one, as the window does it) into .xls, against the office's own
// "--convert-to xls" of the same table as CSV with a warm private profile.
// Prints the times, their ratios, where the export's time goes, the office
// start time and peak memory.

#include "bench/export/office_baseline.h"
#include "calc/office.h"
#include "calc/officeprofile.h"
#include "calc/register.h"
#include "export/Excel.h"
#include "export/dataexport.h"
#include "ole/registry.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

using exportbench::cellText;
using exportbench::convertByOffice;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Where an export's time goes, in seconds.
struct Phases {
    double open = 0, cells = 0, save = 0, close = 0;
    double total() const { return open + cells + save + close; }
};

Phases exportThroughComponent(int rows, const QString& target)
{
    Phases p;
    QElapsedTimer clock;
    clock.start();
    const auto lap = [&clock](double& phase) { phase = clock.nsecsElapsed() / 1e9; clock.restart(); };
    TExcel excel;
    excel.oeffnen(QString());
    lap(p.open);
    for (int r = 1; r <= rows; ++r)
        for (int j = 0; j <= 3; ++j)
            excel.setze(QStringLiteral("Tabelle1"), r + 3, j + 1, CommaToPoint(cellText(j, r)));
    lap(p.cells);
    excel.speichern(target);
    lap(p.save);
    excel.schliessen();
    lap(p.close);
    return p;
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
    // Two profiles for the office's own conversion, each warmed by one
    // conversion: one as only a headless office has used it, which runs the
    // office's render tests at every start, and one that records the
    // office's version, as every profile does that has shown a document
    // window (a user's own).
    const QString headlessProfile = dir.filePath(QStringLiteral("headless-profile"));
    const QString userProfile = dir.filePath(QStringLiteral("user-profile"));
    calc::profile::writeSettings(userProfile, calc::profile::officeVersion(calc::Office::launcherPath()));
    writeCsv(dir.filePath(QStringLiteral("warm.csv")), 10);
    for (const QString& profile : {headlessProfile, userProfile})
        convertByOffice(dir.filePath(QStringLiteral("warm.csv")), dir.path(), profile);

    // The first office of a session makes the profile seed the later ones copy.
    std::vector<double> starts;
    for (int i = 0; i <= repeats; ++i) {
        QElapsedTimer clock;
        clock.start();
        auto office = std::make_unique<calc::Office>(true);
        starts.push_back(clock.elapsed() / 1000.0);
        office->shutdown();
    }
    std::printf("office start, connected: first of the session %.2f s, later ones %.2f s\n", starts.front(),
                median(std::vector<double>(starts.begin() + 1, starts.end())));

    double goalRatio = 0;
    for (int rows : {100, 1000, 10000}) {
        const QString csv = dir.filePath(QStringLiteral("table%1.csv").arg(rows));
        writeCsv(csv, rows);
        std::vector<double> ours, headless, user, open, cells, save, close;
        for (int i = 0; i < repeats; ++i) {
            const Phases p = exportThroughComponent(rows, dir.filePath(QStringLiteral("export%1.xls").arg(rows)));
            ours.push_back(p.total());
            open.push_back(p.open);
            cells.push_back(p.cells);
            save.push_back(p.save);
            close.push_back(p.close);
            headless.push_back(convertByOffice(csv, dir.path(), headlessProfile));
            user.push_back(convertByOffice(csv, dir.path(), userProfile));
        }
        const double a = median(ours), h = median(headless), u = median(user);
        std::printf("%5d rows: TExcel export %.3f s; office --convert-to, headless-used profile %.3f s, ratio %.2f; "
                    "user's profile %.3f s, ratio %.2f\n",
                    rows, a, h, a / h, u, a / u);
        goalRatio = a / u;
        std::printf("           export's parts: start and new workbook %.3f s, cells %.3f s, save %.3f s, close %.3f s\n",
                    median(open), median(cells), median(save), median(close));
    }
    std::printf("goal: export / the office's own conversion with the user's profile, 10000 rows: %.2f (at most 1.25)\n",
                goalRatio);
    rusage self {};
    rusage children {};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    std::printf("peak memory: tool %.1f MB, largest office process %.1f MB\n", self.ru_maxrss / 1024.0,
                children.ru_maxrss / 1024.0);
    return 0;
}
