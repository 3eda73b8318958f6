// quorvel-messungen: the viewer of the kept measurements. Without arguments
// it shows the runs of the kept folder, the newest chosen; kept files given
// on the command line are shown and chosen.

#include "viewer/runs.h"
#include "viewer/window.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>

namespace {

// Turns the command line into one window and runs Qt's event loop until it quits. The application
// object and its names come first, then the translation of Qt's own texts, then the parser, whose
// outcome decides whether a window opens at all. A usage error, a help request or a version
// request ends the program before that, with output on the console only.
constexpr int kExitUsage = 2;

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvel-messungen"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quorvel-Messungen"));
    // QUORVEL_VERSION must be a string literal: it goes into QStringLiteral here and to printf's
    // %s below.
    QApplication::setApplicationVersion(QStringLiteral(QUORVEL_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("org.quorvel.QuorvelMessungen"));
    QTranslator translator;
    if (translator.load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&translator);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Zeigt die bei jedem Data-Download behaltenen Messungen: die Liste der Messungen (die neueste zuerst),\n"
        "ihren Graphen mit Zeit und Einheit, Cursor, Marken, Zoom, Kennzahlen und die Werte als Tabelle.\n"
        "Ohne DATEI ist die neueste Messung gewählt; mit DATEI die genannten."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption folderOpt(QStringLiteral("folder"),
                                       QStringLiteral("Der Ordner der Messungen (Vorgabe: %1).").arg(viewer::keptFolder()),
                                       QStringLiteral("ORDNER"), viewer::keptFolder());
    parser.addOption(folderOpt);
    parser.addPositionalArgument(QStringLiteral("DATEI"), QStringLiteral("Eine behaltene Messung (CSV)."),
                                 QStringLiteral("[DATEI …]"));
    // parse() only reports an error and leaves the rest to the caller, where process() would print
    // and exit itself. So help and version need their own checks below, and an error goes to
    // stderr with exit code 2.
    if (!parser.parse(QApplication::arguments())) {
        std::fprintf(stderr, "quorvel-messungen: %s\n\n%s", qPrintable(parser.errorText()), qPrintable(parser.helpText()));
        return kExitUsage;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::printf("%s", qPrintable(parser.helpText()));
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("quorvel-messungen %s\n", QUORVEL_VERSION);
        return 0;
    }
    viewer::Window window(parser.value(folderOpt), parser.positionalArguments());
    window.show();
    return app.exec();
}
