// quorvel-brick: the virtual brick, with its panel or --headless.

#include "vbrick/brick.h"
#include "vbrick/fault_forms.h"
#include "vbrick/panel_call.h"
#include "vbrick/panel.h"
#include "vbrick/placement.h"
#include "vbrick/server.h"
#include "vbrick/tower_port.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QScreen>
#include <QTranslator>
#include <QSocketNotifier>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>
#include <unistd.h>

namespace {

// The tool's window from outside, as it opens centred on the screen.
const QSize kToolWindow(621, 573);
// What a window manager's frame adds around a window, about.
const QSize kFrame(4, 30);

int g_quitPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(g_quitPipe[1], &c, 1);
}

// SIGTERM and SIGINT end the event loop, so the socket and the tower's link are removed.
void quitOnSignals(QCoreApplication* app)
{
    if (::pipe(g_quitPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_quitPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, &QCoreApplication::quit);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

[[noreturn]] void usageError(const QString& text)
{
    std::fprintf(stderr, "quorvel-brick: %s (siehe --help)\n", qPrintable(text));
    std::exit(2);
}

// Whether the program runs without a window: --headless, or a run that only
// answers (--probe, --help), which needs no display.
bool headlessRequested(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--headless") == 0 || std::strcmp(argv[i], "--probe") == 0 || std::strcmp(argv[i], "--help") == 0 ||
            std::strcmp(argv[i], "--help-all") == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    return false;
}

// The ports a brick answers on, as the firmware loader offers them.
constexpr int kFirstPort = 1;
constexpr int kLastPort = 9;

// The command line's options, as --help lists them.
struct Options {
    const QCommandLineOption headless{QStringLiteral("headless"), QStringLiteral("Ohne das Fenster des Bricks laufen.")};
    const QCommandLineOption port{QStringLiteral("port"),
                                  QStringLiteral("Auf Port N antworten, %1 bis %2 (Vorgabe 1).").arg(kFirstPort).arg(kLastPort),
                                  QStringLiteral("N"), QStringLiteral("1")};
    const QCommandLineOption speed{QStringLiteral("speed"),
                                   QStringLiteral("Die simulierte Zeit F-mal so schnell laufen lassen (eine Zahl über 0)."),
                                   QStringLiteral("F"), QStringLiteral("1")};
    const QCommandLineOption autorun{QStringLiteral("autorun"),
                                     QStringLiteral("Ein Programm starten, sobald seine Übertragung mit Code 0 endete.")};
    const QCommandLineOption sensor{QStringLiteral("sensor"),
                                    QStringLiteral("Quelle des Eingangs I (1-3), z. B. 1=const:57, 2=sine:20:80:5s."),
                                    QStringLiteral("I=QUELLE")};
    const QCommandLineOption preset{QStringLiteral("log-preset"),
                                    QStringLiteral("Mit N Messwerten von Eingang 1 im Datenspeicher beginnen."),
                                    QStringLiteral("N")};
    const QCommandLineOption trace{QStringLiteral("trace"),
                                   QStringLiteral("Je empfangenen Aufruf und gesendetes Ereignis eine Zeile an DATEI anhängen."),
                                   QStringLiteral("DATEI")};
    const QCommandLineOption fault{QStringLiteral("fault"),
                                   QStringLiteral("Einen Fehler einbauen: %1 (siehe oben).").arg(vbrick::faultList()),
                                   QStringLiteral("WAS")};
    const QCommandLineOption tower{QStringLiteral("tower"),
                                   QStringLiteral("Auch für den Tower einspringen, auf einem Pseudo-Terminal, verlinkt als "
                                                  "$XDG_RUNTIME_DIR/quorvel/tower-N.")};
    const QCommandLineOption noEcho{QStringLiteral("no-echo"),
                                    QStringLiteral("Der Tower sendet kein Echo, wie der USB-Tower.")};
    const QCommandLineOption noFirmware{QStringLiteral("no-firmware"),
                                        QStringLiteral("Der Brick hat keine Firmware: am Tower antwortet sein ROM auf Alive, "
                                                       "die Versionen (Firmware 0.0) und die Anfragen, die eine Firmware "
                                                       "laden, auf nichts sonst; über den Socket nimmt er kein Programm "
                                                       "an und gibt keinen Datenspeicher heraus.")};
    const QCommandLineOption repeatedLast{
        QStringLiteral("repeated-last"),
        QStringLiteral("Was das ROM mit einem letzten Block (Index 0) tut, der nach dem Ende seines Downloads noch "
                       "einmal kommt: no-download antwortet mit Status 6 (Vorgabe), takes-again schreibt ihn hinter "
                       "das Abbild und antwortet 0. Die Antwort des echten ROMs ist nicht bekannt."),
        QStringLiteral("WAS"), QStringLiteral("no-download")};
    const QCommandLineOption probe{QStringLiteral("probe"),
                                   QStringLiteral("Nur prüfen: Rückgabewert 0, wenn auf dem Port ein Brick antwortet, sonst 1.")};
};

QCommandLineOption describeOptions(QCommandLineParser& parser, const Options& o)
{
    parser.setApplicationDescription(QStringLiteral(
        "Der virtuelle Brick für Quorvel: drei Sensoreingänge, fünf Programmplätze und ein Datenspeicher,\n"
        "für die Brick-Steuerung erreichbar über den Unix-Socket $XDG_RUNTIME_DIR/quorvel/brick-N.\n"
        "Mit --tower springt er auch für den Infrarot-Tower und den Brick auf Byte-Ebene ein, auf einem\n"
        "Pseudo-Terminal, verlinkt als $XDG_RUNTIME_DIR/quorvel/tower-N (QUORVEL_TOWER_N darauf zeigen\n"
        "lassen): Echo, 2400 Baud (mit --speed skaliert), die Anfragen und Antworten des Bricks.\n"
        "Läuft auf dem Port schon ein virtueller Brick, holt ein zweiter Start dessen Fenster nach vorn.\n"
        "\n"
        "Quellen (Pegel in Prozent des Eingangsbereichs, 0 bis 100; Perioden in s oder ms):\n"
        "  const:L  manual:L  sine:LOW:HIGH:PERIOD  ramp:LOW:HIGH:PERIOD\n"
        "  noise:LOW:HIGH  step:LOW:HIGH:PERIOD\n"
        "Fehler (--fault):\n") + vbrick::faultHelp().chopped(1));
    const QCommandLineOption help = parser.addHelpOption();
    parser.addOptions({o.probe, o.headless, o.port, o.speed, o.autorun, o.sensor, o.preset, o.trace, o.fault, o.tower,
                       o.noEcho, o.noFirmware, o.repeatedLast});
    return help;
}

// The command line read; a mistake ends the program with its reason and
// exit code 2, --help with the help.
void readCommandLine(QCommandLineParser& parser, const QCommandLineOption& help)
{
    if (!parser.parse(QCoreApplication::arguments())) {
        QString why = parser.errorText();
        if (why.endsWith(QLatin1Char('.')))
            why.chop(1);
        usageError(why);
    }
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        std::printf("%s", qPrintable(parser.helpText()));
        std::exit(0);
    }
}

int portFrom(const QCommandLineParser& parser, const Options& o)
{
    bool ok = false;
    const int port = parser.value(o.port).toInt(&ok);
    if (!ok || port < kFirstPort || port > kLastPort)
        usageError(QStringLiteral("Der Port „%1“ ist keine Zahl von %2 bis %3").arg(parser.value(o.port)).arg(kFirstPort).arg(kLastPort));
    return port;
}

// What the rest of the command line asks of the brick, checked; a bad
// value ends the program with its reason.
struct Settings {
    double speed = 1;
    std::vector<std::pair<int, vbrick::Source>> sensors;  // input 0-2 and its source, in order
    std::optional<int> logPreset;
    vbrick::Rom::RepeatedLast repeatedLast = vbrick::Rom::RepeatedLast::NoDownload;
    vbrick::Faults faults;
    vbrick::TowerFaults towerFaults;
};

Settings settingsFrom(const QCommandLineParser& parser, const Options& o)
{
    Settings s;
    bool ok = false;
    s.speed = parser.value(o.speed).toDouble(&ok);
    // nan compares false to everything: it would make every wait zero.
    if (!ok || !std::isfinite(s.speed) || !(s.speed > 0))
        usageError(QStringLiteral("Die Geschwindigkeit „%1“ ist keine Zahl über 0").arg(parser.value(o.speed)));
    for (const QString& text : parser.values(o.sensor)) {
        const int eq = text.indexOf(QLatin1Char('='));
        const int input = text.left(eq).toInt(&ok);
        if (eq < 0 || !ok || input < 1 || input > vbrick::Brick::kInputs)
            usageError(QStringLiteral("Der Sensor „%1“ passt nicht; erwartet ist I=QUELLE mit I von 1 bis 3").arg(text));
        const auto source = vbrick::Source::parse(text.mid(eq + 1).toStdString());
        if (!source)
            usageError(QString::fromStdString(source.error()));
        s.sensors.emplace_back(input - 1, source.value());
    }
    if (parser.isSet(o.preset)) {
        const int n = parser.value(o.preset).toInt(&ok);
        if (!ok || n < 0 || n > vbrick::Brick::kMaxLogSize)
            usageError(QStringLiteral("Die Zahl der Messwerte „%1“ für --log-preset liegt nicht zwischen 0 und %2")
                           .arg(parser.value(o.preset))
                           .arg(vbrick::Brick::kMaxLogSize));
        s.logPreset = n;
    }
    const QString repeatedLast = parser.value(o.repeatedLast);
    if (repeatedLast != QLatin1String("no-download") && repeatedLast != QLatin1String("takes-again"))
        usageError(QStringLiteral("„%1“ passt nicht zu --repeated-last; erwartet ist no-download oder takes-again").arg(repeatedLast));
    if (repeatedLast == QLatin1String("takes-again"))
        s.repeatedLast = vbrick::Rom::RepeatedLast::TakesAgain;
    if (const protocol::Result<> faults = vbrick::readFaults(parser.values(o.fault), &s.faults, &s.towerFaults); !faults)
        usageError(QString::fromStdString(faults.error()));
    return s;
}

void setUpBrick(vbrick::Brick& brick, const Settings& s, bool autorun)
{
    brick.setSpeed(s.speed);
    brick.setAutorun(autorun);
    for (const auto& [input, source] : s.sensors)
        brick.input(input).source = source;
    if (s.logPreset)
        brick.presetLog(*s.logPreset);
}

// The trace file, appended to and flushed per line; null without --trace.
std::FILE* openTrace(const QCommandLineParser& parser, const Options& o)
{
    if (!parser.isSet(o.trace))
        return nullptr;
    std::FILE* trace = std::fopen(QFile::encodeName(parser.value(o.trace)).constData(), "a");
    if (!trace)
        usageError(QStringLiteral("Die Datei „%1“ für --trace lässt sich nicht öffnen: %2")
                       .arg(parser.value(o.trace), QString::fromLocal8Bit(std::strerror(errno))));
    return trace;
}

// The tower stand-in on its pseudo-terminal, published for port N.
protocol::Result<std::unique_ptr<vbrick::TowerPort>> openTower(vbrick::Brick& brick, int port, const Settings& s,
                                                              const QCommandLineParser& parser, const Options& o,
                                                              const std::function<void(const std::string&)>& traceLine)
{
    auto tower = std::make_unique<vbrick::TowerPort>(&brick);
    tower->setSpeed(s.speed);
    tower->setEcho(!parser.isSet(o.noEcho));
    tower->setFaults(s.towerFaults);
    tower->requests().setRepeatedLast(s.repeatedLast);
    tower->setTrace(traceLine);
    if (const protocol::Result<> opened = tower->open(port); !opened)
        return opened.failure();
    return tower;
}

// The panel window, placed where it leaves the tool's window free.
std::unique_ptr<vbrick::Panel> showPanel(vbrick::Brick& brick, vbrick::LinkServer& server, vbrick::TowerPort* tower)
{
    auto panel = std::make_unique<vbrick::Panel>(&brick, &server, tower);
    // The tool opens in the middle of the screen; the panel goes where it
    // leaves the tool's window free, so both stay in view.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect place = vbrick::placePanel(screen->availableGeometry(), panel->size() + kFrame,
                                               panel->minimumSizeHint() + kFrame, kToolWindow);
        panel->resize(place.size() - kFrame);
        panel->move(place.topLeft());
    }
    panel->show();
    return panel;
}

// Qt's own texts of the command line ("Aufruf:", "Unbekannte Option") in
// German, as every other line of the program.
void useGermanTexts()
{
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

// A start from the desktop's menu has no terminal: what stops it is said in
// a box as well.
void tellInABox(const QString& text)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Quorvel-Brick"), text, QMessageBox::NoButton);
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.exec();
}

void toFront(QWidget* panel)
{
    panel->setWindowState((panel->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    panel->show();
    panel->raise();
    panel->activateWindow();
}

// A second start on a port whose brick runs: its panel to the front, or
// why there is none to show.
int toFrontOfRunning(int port)
{
    if (vbrick::PanelCall::callToFront(port)) {
        std::printf("quorvel-brick: Auf Port %d läuft schon ein virtueller Brick; sein Fenster ist jetzt vorn.\n", port);
        return 0;
    }
    tellInABox(QStringLiteral("Auf Port %1 läuft schon ein virtueller Brick, aber ohne Fenster (etwa von einem "
                              "Skript gestartet). Beenden Sie ihn, damit hier einer mit Fenster starten kann, oder "
                              "starten Sie diesen auf einem anderen Port, etwa mit „quorvel-brick --port 2“.")
                   .arg(port));
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool headless = headlessRequested(argc, argv);
    std::unique_ptr<QCoreApplication> app(headless ? new QCoreApplication(argc, argv) : new QApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("quorvel-brick"));
    useGermanTexts();

    const Options options;
    QCommandLineParser parser;
    readCommandLine(parser, describeOptions(parser, options));
    const int port = portFrom(parser, options);
    if (parser.isSet(options.probe))
        return vbrick::LinkServer::answers(port) ? 0 : 1;
    const Settings settings = settingsFrom(parser, options);

    vbrick::Brick brick;
    setUpBrick(brick, settings, parser.isSet(options.autorun));
    vbrick::LinkServer server(&brick);
    server.setFaults(settings.faults);
    brick.setFirmware(!parser.isSet(options.noFirmware));
    server.setLog([](const QString& line) {
        std::fprintf(stderr, "quorvel-brick: %s\n", qPrintable(line));
        std::fflush(stderr);
    });
    std::FILE* trace = openTrace(parser, options);
    std::function<void(const std::string&)> traceLine;
    if (trace) {
        traceLine = [trace](const std::string& line) {
            std::fprintf(trace, "%s\n", line.c_str());
            std::fflush(trace);
        };
        server.setTrace(traceLine);
    }
    if (const protocol::Result<> listening = server.listen(port); !listening) {
        std::fprintf(stderr, "quorvel-brick: %s\n", listening.error().c_str());
        if (!headless && vbrick::LinkServer::answers(port))
            return toFrontOfRunning(port);
        if (!headless)
            tellInABox(QString::fromStdString(listening.error()));
        return 1;
    }
    // Handlers first, so a signal arriving from here on still removes what we publish.
    quitOnSignals(app.get());
    std::unique_ptr<vbrick::TowerPort> tower;
    if (parser.isSet(options.tower)) {
        auto opened = openTower(brick, port, settings, parser, options, traceLine);
        if (!opened) {
            std::fprintf(stderr, "quorvel-brick: %s\n", opened.error().c_str());
            if (!headless)
                tellInABox(QString::fromStdString(opened.error()));
            return 1;
        }
        tower = std::move(opened.value());
        std::printf("quorvel-brick: Tower %s, Terminal %s\n", qPrintable(tower->linkPath()), qPrintable(tower->terminalPath()));
    }
    std::printf("quorvel-brick: bereit auf %s\n", qPrintable(server.path()));
    std::fflush(stdout);

    std::unique_ptr<vbrick::Panel> panel;
    std::unique_ptr<vbrick::PanelCall> call;
    if (!headless) {
        panel = showPanel(brick, server, tower.get());
        call = std::make_unique<vbrick::PanelCall>([p = panel.get()] { toFront(p); });
        // Without it a second start says the port is taken instead of
        // showing this panel: worth a line, not the brick's end.
        if (const protocol::Result<> listening = call->listen(port); !listening)
            std::fprintf(stderr, "quorvel-brick: %s\n", listening.error().c_str());
    }
    const int rc = app->exec();
    call.reset();
    panel.reset();
    tower.reset();
    if (trace)
        std::fclose(trace);
    return rc;
}
