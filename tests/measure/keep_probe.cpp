// A download's keeping alone, as a program a test can kill or run on a
// full disk: keeps <count> sensor values taken at 2026-12-18 10:15:03 in
// <folder>, one record at a time, and prints a line per record written
// ("geschrieben K") or the failure ("Fehler: ..."), then, at the end, what
// the file holds when read back ("gelesen N" or "unlesbar: ...").

#include "measure/keptfile.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "Aufruf: keep_probe ORDNER ANZAHL\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int count = QByteArray(argv[2]).toInt();
    measure::KeptFile file(QDateTime(QDate(2026, 12, 18), QTime(10, 15, 3)), folder);
    for (int k = 1; k <= count; ++k) {
        const protocol::Result<> kept = file.append(measure::Record{9, 1, k % 1024});
        if (!kept) {
            std::printf("Fehler: %s\n", kept.error().c_str());
            break;
        }
        std::printf("geschrieben %d\n", k);
        std::fflush(stdout);
    }
    if (file.path().isEmpty()) {
        std::printf("keine Datei\n");
        return 0;
    }
    const protocol::Result<measure::Measurement> read = measure::readKept(file.path());
    if (read)
        std::printf("gelesen %d\n", int(read->records.size()));
    else
        std::printf("unlesbar: %s\n", read.error().c_str());
    return 0;
}
