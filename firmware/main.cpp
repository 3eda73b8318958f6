// quorvel-firmware: loads the brick's firmware through its tower. With a
// file on the command line it loads it and reports on the terminal; without
// one it opens its window.

#include "firmware/loader.h"
#include "firmware/window.h"

#include <QApplication>
#include <QCommandLineParser>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCancelled = 3;

std::atomic<firmware::Loader*> g_loader{nullptr};

// Ctrl+C: the load stops between blocks and says what the brick holds.
void onInterrupt(int)
{
    if (firmware::Loader* l = g_loader.load())
        l->cancel();
}

void fail(const QString& text)
{
    std::fprintf(stderr, "%s.\n", qPrintable(text));
}

// Whether argv holds a file: the command line then runs without a window.
bool hasFileArgument(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 || std::strcmp(argv[i], "-p") == 0) {
            ++i;
            continue;
        }
        if (argv[i][0] != '-' || std::strcmp(argv[i], "-") == 0)
            return true;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 ||
            std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0)
            return true;  // answered on the terminal too
    }
    return false;
}

class Terminal {
public:
    explicit Terminal(bool tty) : m_tty(tty) {}
    void show(const firmware::Progress& p)
    {
        using Step = firmware::Progress::Step;
        if (p.step != Step::Loading || p.block == 0) {
            if (p.step != m_step || p.restarts != m_restarts)
                line(stepLine(p));
            m_step = p.step;
            m_restarts = p.restarts;
            return;
        }
        const int percent = p.blocks > 0 ? p.block * 100 / p.blocks : 0;
        QString text = QStringLiteral("Block %1 von %2 (%3 %)").arg(p.block).arg(p.blocks).arg(percent);
        if (p.secondsLeft >= 0) {
            const int s = static_cast<int>(p.secondsLeft + 0.5);
            text += QStringLiteral(", noch etwa %1:%2 min").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
        }
        if (m_tty) {
            std::printf("\r%s\033[K", qPrintable(text));
            std::fflush(stdout);
            m_open = true;
        } else if (percent / 10 != m_lastTenth || p.block == p.blocks) {
            m_lastTenth = percent / 10;
            line(text);
        }
    }
    void line(const QString& text)
    {
        if (m_open)
            std::printf("\n");
        m_open = false;
        std::printf("%s\n", qPrintable(text));
        std::fflush(stdout);
    }

private:
    static QString stepLine(const firmware::Progress& p)
    {
        using Step = firmware::Progress::Step;
        switch (p.step) {
        case Step::Connecting: return QStringLiteral("Verbinde mit dem Brick …");
        case Step::Deleting: return QStringLiteral("Lösche die alte Firmware …");
        case Step::Loading:
            return p.restarts > 0 ? QStringLiteral("Eine Antwort ging verloren: lade die Firmware noch einmal von vorn "
                                                   "(Anlauf %1) …")
                                        .arg(p.restarts + 1)
                                  : QStringLiteral("Lade %1 Blöcke …").arg(p.blocks);
        case Step::Unlocking: return QStringLiteral("Gebe die Firmware frei …");
        case Step::Checking: return QStringLiteral("Frage die Versionen ab …");
        }
        return {};
    }

    bool m_tty;
    bool m_open = false;
    int m_lastTenth = -1;
    int m_restarts = 0;
    firmware::Progress::Step m_step = firmware::Progress::Step::Unlocking;
};

int loadFromTerminal(int port, const QString& path)
{
    const auto image = firmware::readFirmwareFile(path);
    if (!image) {
        fail(spirit::errorText(image.failure()));
        return kExitFailed;
    }
    const auto found = firmware::findTower(port);
    if (!found) {
        fail(spirit::errorText(found.failure()));
        return kExitFailed;
    }
    Terminal terminal(::isatty(STDOUT_FILENO) == 1);
    terminal.line(QStringLiteral("Firmware %1: %2").arg(path, firmware::describe(image.value())));
    terminal.line(QStringLiteral("Tower: %1").arg(found.value().description));
    firmware::Loader loader(found.value().device);
    loader.onBefore([&](const firmware::BrickState& s) { terminal.line(QStringLiteral("Brick vorher: %1").arg(s.text())); });
    loader.onProgress([&](const firmware::Progress& p) { terminal.show(p); });
    g_loader = &loader;
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    const auto outcome = loader.load(image.value());
    g_loader = nullptr;
    if (!outcome) {
        terminal.line({});
        fail(spirit::errorText(outcome.failure()));
        return kExitFailed;
    }
    if (outcome.value().cancelled) {
        terminal.line({});
        fail(firmware::Loader::cancelledText(outcome.value()));
        return kExitCancelled;
    }
    terminal.line(firmware::Loader::doneText(outcome.value()) + QLatin1Char('.'));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool terminal = hasFileArgument(argc, argv);
    std::unique_ptr<QCoreApplication> app(terminal ? new QCoreApplication(argc, argv) : new QApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("quorvel-firmware"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORVEL_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Lädt die Firmware in den Brick, über den Tower auf Port N (Vorgabe 1): das Gerät aus QUORVEL_TOWER_N,\n"
        "sonst den Tower des virtuellen Bricks (quorvel-brick --tower), sonst den N-ten USB-Tower.\n"
        "Mit DATEI lädt es die Datei und meldet den Fortschritt hier; ohne DATEI öffnet es sein Fenster.\n"
        "Die Datei (S-Records) wird ganz geprüft, bevor der Brick etwas davon erfährt.\n"
        "Rückgabewert: 0 geladen, 1 Fehler, 2 falscher Aufruf, 3 abgebrochen."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption portOpt(QStringList{QStringLiteral("p"), QStringLiteral("port")},
                                     QStringLiteral("Der Port N des Towers (1 bis 9, Vorgabe 1)."), QStringLiteral("N"),
                                     QStringLiteral("1"));
    parser.addOption(portOpt);
    parser.addPositionalArgument(QStringLiteral("DATEI"), QStringLiteral("Die Firmware-Datei (S-Records)."),
                                 QStringLiteral("[DATEI]"));
    parser.process(*app);

    bool ok = false;
    const int port = parser.value(portOpt).toInt(&ok);
    if (!ok || port < 1 || port > 9) {
        fail(QStringLiteral("quorvel-firmware: Der Port „%1“ ist keine Zahl von 1 bis 9 (siehe --help)").arg(parser.value(portOpt)));
        return kExitUsage;
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        fail(QStringLiteral("quorvel-firmware: Geben Sie höchstens eine Firmware-Datei an (siehe --help)"));
        return kExitUsage;
    }
    if (!files.isEmpty())
        return loadFromTerminal(port, files.front());

    firmware::FirmwareWindow window(port);
    window.show();
    return app->exec();
}
