/*
 * Scans the arguments for the help and version options and, when one is present, prints its text
 * to standard output and returns exit code 0; otherwise it prints nothing and returns nullopt. The
 * help text is filled in at run time with the guide's path and the folder of kept downloads.
 */
#include "commandline.h"

#include "app/guide.h"
#include "measure/measurement.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>
#include <cstring>

namespace {

// Compares the whole argument, case included: "-hv" and "--help=x" match neither name.
bool isOption(const char* arg, const char* shortName, const char* longName)
{
    return std::strcmp(arg, shortName) == 0 || std::strcmp(arg, longName) == 0;
}

QString helpText(const QString& programFolder)
{
    QString guidePath = guide::find(programFolder);
    // Empty when no guide file exists; the help then names the expected path and marks it as not
    // installed.
    if (guidePath.isEmpty())
        guidePath = guide::installedPath(programFolder) + QStringLiteral(" (dort nicht installiert)");
    // Both values go in with one arg call, so a "%2" inside the guide's path is not taken for a
    // placeholder.
    return QStringLiteral(
               "Aufruf: quorvel [-h | --help | -v | --version]\n"
               "\n"
               "Quorvel misst mit dem Brick: Es überträgt ein Messprogramm in den Brick, lädt dessen\n"
               "Datenlog in eine Tabelle und exportiert die Tabelle in eine Arbeitsmappe (.xls).\n"
               "Ohne Optionen öffnet es sein Fenster. Dazu gehören zwei Programme:\n"
               "  quorvel-brick     der virtuelle Brick, zum Üben ohne Brick (quorvel-brick --help)\n"
               "  quorvel-firmware  lädt die Firmware in einen Brick, der sie verloren hat\n"
               "                    (quorvel-firmware --help)\n"
               "\n"
               "Die Anleitung „Erste Schritte mit Quorvel“ (F1 im Fenster öffnet sie):\n"
               "  %1\n"
               "Jeder Download wird aufbewahrt, eine Datei je Download, im Ordner:\n"
               "  %2\n"
               "„man quorvel“ beschreibt das Fenster ebenfalls.\n"
               "\n"
               "Optionen:\n"
               "  -h, --help     zeigt diese Hilfe\n"
               "  -v, --version  zeigt die Version von Quorvel\n")
        .arg(guidePath, measure::keptFolder());
}

}  // namespace

std::optional<int> answerCommandLine(int argc, char** argv)
{
    bool help = false;
    bool version = false;
    for (int i = 1; i < argc; ++i) {
        help = help || isOption(argv[i], "-h", "--help");
        version = version || isOption(argv[i], "-v", "--version");
    }
    // Returns before an application object exists, because Qt allows one at a time and the window
    // needs its own.
    if (!help && !version)
        return std::nullopt;
    // For the program's folder and the user's folders; no display is opened.
    QCoreApplication app(argc, argv);
    // Help wins when both options are given.
    const QString text = help ? helpText(QCoreApplication::applicationDirPath())
                              : QStringLiteral("quorvel %1\n").arg(QStringLiteral(QUORVEL_VERSION));
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
    return 0;
}
