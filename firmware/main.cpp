// quorvel-firmware: loads the brick's firmware through its tower. With a
// file on the command line it loads it and reports on the terminal; without
// one it opens its window.

#include "firmware/loader.h"
#include "firmware/window.h"

#include "toolkit/application.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <variant>

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCancelled = 3;

std::atomic<firmware::Loader*> g_loader{nullptr};
// The window's event loop hears of a signal through this pipe.
volatile std::sig_atomic_t g_wakeFd = -1;

// Ctrl+C and SIGTERM end the program with kExitCancelled whenever they
// come. Once the load has begun it stops between blocks and says what the
// brick holds; before that nothing has touched the brick, so the program
// ends at once (reading the file or searching the tower may take a while).
// The window is told through its pipe and does the same.
void onInterrupt(int)
{
    if (firmware::Loader* l = g_loader.load()) {
        l->cancel();
        return;
    }
    if (g_wakeFd >= 0) {
        const char note = 1;
        [[maybe_unused]] const ssize_t written = ::write(g_wakeFd, &note, 1);
        return;
    }
    static const char text[] = "Abgebrochen, bevor der Brick etwas erfahren hat.\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, sizeof text - 1);
    ::_exit(kExitCancelled);
}

void catchInterrupts()
{
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

void fail(const QString& text)
{
    std::fprintf(stderr, "%s.\n", qPrintable(text));
}

class Terminal {
public:
    explicit Terminal(bool tty) : m_tty(tty) {}
    void show(const firmware::Progress& p)
    {
        using Step = firmware::Progress::Step;
        if (p.step != Step::Loading || p.block == 0) {
            if (p.step != m_step || p.restarts != m_restarts)
                line(firmware::stepText(p));
            m_step = p.step;
            m_restarts = p.restarts;
            return;
        }
        const int percent = p.blocks > 0 ? p.block * 100 / p.blocks : 0;
        QString text = QStringLiteral("Block %1 von %2 (%3 %)").arg(p.block).arg(p.blocks).arg(percent);
        if (p.secondsLeft >= 0)
            text += QStringLiteral(", ") + firmware::timeLeftText(p.secondsLeft);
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
        end();
        std::printf("%s\n", qPrintable(text));
        std::fflush(stdout);
    }
    // Ends the progress line on a terminal, before a sentence on standard error.
    void end()
    {
        if (m_open)
            std::printf("\n");
        m_open = false;
        std::fflush(stdout);
    }

private:
    bool m_tty;
    bool m_open = false;
    int m_lastTenth = -1;
    int m_restarts = 0;
    firmware::Progress::Step m_step = firmware::Progress::Step::Unlocking;
};

// What the load deletes, said before it does: the teacher typed the command,
// so nothing is asked.
QString deleteLine(const firmware::BrickState& s)
{
    return QStringLiteral("Lösche %1 und mit ihr die Programme des Bricks und seinen Datenspeicher (%2)")
        .arg(s.text(), s.logRecordsText());
}

int loadFromTerminal(int port, const QString& path)
{
    const auto image = firmware::readFirmwareFile(path);
    if (!image) {
        fail(tower::errorText(image.failure()));
        return kExitFailed;
    }
    const auto found = firmware::findTower(port);
    if (!found) {
        fail(tower::errorText(found.failure()));
        return kExitFailed;
    }
    Terminal terminal(::isatty(STDOUT_FILENO) == 1);
    terminal.line(QStringLiteral("Firmware %1: %2").arg(path, firmware::describe(image.value())));
    terminal.line(QStringLiteral("Tower: %1").arg(found.value().description));
    firmware::Loader loader(found.value().device);
    loader.onBefore([&](const firmware::BrickState& s) { terminal.line(QStringLiteral("Brick vorher: %1").arg(s.text())); });
    loader.onConfirmDelete([&](const firmware::BrickState& s) {
        terminal.line(deleteLine(s) + QStringLiteral(" …"));
        return true;
    });
    loader.onProgress([&](const firmware::Progress& p) { terminal.show(p); });
    // The loader lives until the program ends: an interrupt from here on cancels.
    g_loader = &loader;
    const auto outcome = loader.load(image.value());
    terminal.end();
    if (!outcome) {
        fail(tower::errorText(outcome.failure()));
        // Interrupted while an exchange failed: the sentence says what the
        // brick holds, the code that the user stopped it.
        return loader.cancelled() ? kExitCancelled : kExitFailed;
    }
    if (outcome.value().cancelled) {
        fail(firmware::Loader::cancelledText(outcome.value()));
        return kExitCancelled;
    }
    terminal.line(firmware::Loader::doneText(outcome.value()) + QLatin1Char('.'));
    return 0;
}

struct CommandLine {
    int port = 1;
    QString file;  // empty: the window
};

// The command line, read without a display: its mistakes, --help and
// --version are answered on the terminal. An exit code, or what to run.
std::variant<int, CommandLine> parseCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Lädt die Firmware in den Brick, über den Tower auf Port N (Vorgabe 1): das Gerät aus QUORVEL_TOWER_N,\n"
        "sonst den Tower des virtuellen Bricks (quorvel-brick --tower), sonst den N-ten USB-Tower.\n"
        "Mit DATEI lädt es die Datei und meldet den Fortschritt hier; ohne DATEI öffnet es sein Fenster.\n"
        "Die Datei (S-Records) wird ganz geprüft, bevor der Brick etwas davon erfährt.\n"
        "Rückgabewert: 0 geladen, 1 Fehler, 2 falscher Aufruf, 3 abgebrochen."));
    const QCommandLineOption helpOpt = parser.addHelpOption();
    const QCommandLineOption versionOpt = parser.addVersionOption();
    const QCommandLineOption portOpt(QStringList{QStringLiteral("p"), QStringLiteral("port")},
                                     QStringLiteral("Der Port N des Towers (1 bis 9, Vorgabe 1)."), QStringLiteral("N"),
                                     QStringLiteral("1"));
    parser.addOption(portOpt);
    parser.addPositionalArgument(QStringLiteral("DATEI"), QStringLiteral("Die Firmware-Datei (S-Records)."),
                                 QStringLiteral("[DATEI]"));
    const auto usageError = [&](const QString& text) {
        std::fprintf(stderr, "quorvel-firmware: %s\n\n%s", qPrintable(text), qPrintable(parser.helpText()));
        return kExitUsage;
    };
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(helpOpt)) {
        std::printf("%s", qPrintable(parser.helpText()));
        return 0;
    }
    if (parser.isSet(versionOpt)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    CommandLine commandLine;
    bool ok = false;
    commandLine.port = parser.value(portOpt).toInt(&ok);
    if (!ok || commandLine.port < 1 || commandLine.port > 9)
        return usageError(QStringLiteral("Der Port „%1“ ist keine Zahl von 1 bis 9.").arg(parser.value(portOpt)));
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1)
        return usageError(QStringLiteral("Geben Sie höchstens eine Firmware-Datei an."));
    // An empty name is a mistake of the call (a variable that was not set),
    // not a wish for the window.
    if (!files.isEmpty() && files.front().trimmed().isEmpty())
        return usageError(QStringLiteral("Der Name der Firmware-Datei ist leer; geben Sie eine Datei an, oder "
                                         "lassen Sie den Namen weg, um das Fenster zu öffnen."));
    if (!files.isEmpty())
        commandLine.file = files.front();
    return commandLine;
}

void nameTheProgram()
{
    QCoreApplication::setApplicationName(QStringLiteral("quorvel-firmware"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORVEL_VERSION));
    Application.LoadGermanTranslations();
}

// The window; a signal stops it as a close that went ahead would, without
// asking (nobody need be at the window), and ends with kExitCancelled.
int runWindow(int argc, char** argv, int port)
{
    int wake[2] = {-1, -1};
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0)
        g_wakeFd = wake[1];
    QApplication app(argc, argv);
    nameTheProgram();
    firmware::FirmwareWindow window(port);
    bool interrupted = false;
    std::unique_ptr<QSocketNotifier> notifier;
    if (wake[0] >= 0) {
        notifier = std::make_unique<QSocketNotifier>(wake[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &window, [&] {
            char notes[16];
            while (::read(wake[0], notes, sizeof notes) > 0) {
            }
            interrupted = true;
            window.interrupt();
        });
    }
    window.show();
    const int code = app.exec();
    if (!interrupted)
        return code;
    if (!window.stoppedText().isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(window.stoppedText()));
    return kExitCancelled;
}

}  // namespace

int main(int argc, char** argv)
{
    catchInterrupts();
    CommandLine commandLine;
    {
        // The command line and the terminal's load need no display; the
        // window's application is made only once the window is wanted.
        QCoreApplication core(argc, argv);
        nameTheProgram();
        const std::variant<int, CommandLine> parsed = parseCommandLine(QCoreApplication::arguments());
        if (const int* code = std::get_if<int>(&parsed))
            return *code;
        commandLine = std::get<CommandLine>(parsed);
        if (!commandLine.file.isEmpty())
            return loadFromTerminal(commandLine.port, commandLine.file);
    }
    return runWindow(argc, argv, commandLine.port);
}
