// quorvel-brick: the virtual brick, with its panel or --headless.

#include "vbrick/brick.h"
#include "vbrick/panel.h"
#include "vbrick/server.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QScreen>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

int g_quitPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(g_quitPipe[1], &c, 1);
}

// SIGTERM and SIGINT end the event loop, so the socket is removed.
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
    std::fprintf(stderr, "quorvel-brick: %s (see --help)\n", qPrintable(text));
    std::exit(2);
}

bool parseFault(const QString& text, vbrick::Faults* f)
{
    const QStringList p = text.split(QLatin1Char(':'));
    bool ok = false;
    if (p.size() == 2 && p[0] == QLatin1String("drop")) {
        f->dropAfter = p[1].toInt(&ok);
        return ok && f->dropAfter >= 0;
    }
    if (p.size() == 2 && p[0] == QLatin1String("delay")) {
        f->delayMs = p[1].toInt(&ok);
        return ok && f->delayMs >= 0;
    }
    if (p.size() == 1 && p[0] == QLatin1String("malformed")) {
        f->malformedOnce = true;
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    bool headless = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--headless") == 0 || std::strcmp(argv[i], "--probe") == 0 || std::strcmp(argv[i], "--help") == 0 ||
            std::strcmp(argv[i], "-h") == 0)
            headless = true;
    std::unique_ptr<QCoreApplication> app(headless ? new QCoreApplication(argc, argv) : new QApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("quorvel-brick"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The virtual brick for Quorvel: three sensor inputs, five program slots and a data log,\n"
        "reached by the brick control over the Unix socket $XDG_RUNTIME_DIR/quorvel/brick-N.\n"
        "\n"
        "Sources (levels in percent of the input's range, periods in s or ms):\n"
        "  const:L  manual:L  sine:LOW:HIGH:PERIOD  ramp:LOW:HIGH:PERIOD\n"
        "  noise:LOW:HIGH  step:LOW:HIGH:PERIOD\n"
        "Faults:\n"
        "  drop:K       close the link instead of sending reply K+1\n"
        "  delay:MS     hold every reply back MS milliseconds\n"
        "  malformed    answer the next request with an unreadable frame, once"));
    parser.addHelpOption();
    const QCommandLineOption headlessOpt(QStringLiteral("headless"), QStringLiteral("Run without the panel window."));
    const QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("Listen on port N (default 1)."),
                                     QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption speedOpt(QStringLiteral("speed"), QStringLiteral("Run simulated time F times faster."),
                                      QStringLiteral("F"), QStringLiteral("1"));
    const QCommandLineOption autorunOpt(QStringLiteral("autorun"),
                                        QStringLiteral("Run a program as soon as its transfer ended with code 0."));
    const QCommandLineOption sensorOpt(QStringLiteral("sensor"),
                                       QStringLiteral("Source of input I (1-3), e.g. 1=const:57, 2=sine:20:80:5s."),
                                       QStringLiteral("I=SOURCE"));
    const QCommandLineOption presetOpt(QStringLiteral("log-preset"),
                                       QStringLiteral("Start with N samples of input 1 in the log."), QStringLiteral("N"));
    const QCommandLineOption traceOpt(QStringLiteral("trace"),
                                      QStringLiteral("Append one line per call received and event sent to FILE."),
                                      QStringLiteral("FILE"));
    const QCommandLineOption faultOpt(QStringLiteral("fault"),
                                      QStringLiteral("Inject a fault: drop:K, delay:MS or malformed (repeatable)."),
                                      QStringLiteral("WHAT"));
    const QCommandLineOption probeOpt(QStringLiteral("probe"),
                                      QStringLiteral("Only check: exit 0 when a brick answers on the port, else 1."));
    parser.addOptions({probeOpt, headlessOpt, portOpt, speedOpt, autorunOpt, sensorOpt, presetOpt, traceOpt, faultOpt});
    parser.process(*app);

    bool ok = false;
    const int port = parser.value(portOpt).toInt(&ok);
    if (!ok || port < 0)
        usageError(QStringLiteral("bad port '%1'").arg(parser.value(portOpt)));
    if (parser.isSet(probeOpt))
        return vbrick::LinkServer::answers(port) ? 0 : 1;
    const double speed = parser.value(speedOpt).toDouble(&ok);
    if (!ok || speed <= 0)
        usageError(QStringLiteral("bad speed '%1'").arg(parser.value(speedOpt)));

    vbrick::Brick brick;
    brick.setSpeed(speed);
    brick.setAutorun(parser.isSet(autorunOpt));
    for (const QString& s : parser.values(sensorOpt)) {
        const int eq = s.indexOf(QLatin1Char('='));
        const int input = s.left(eq).toInt(&ok);
        if (eq < 0 || !ok || input < 1 || input > 3)
            usageError(QStringLiteral("bad sensor '%1', expected I=SOURCE with I 1 to 3").arg(s));
        std::string error;
        const auto source = vbrick::Source::parse(s.mid(eq + 1).toStdString(), &error);
        if (!source)
            usageError(QString::fromStdString(error));
        brick.input(input - 1).source = *source;
    }
    if (parser.isSet(presetOpt)) {
        const int n = parser.value(presetOpt).toInt(&ok);
        if (!ok || n < 0 || n > vbrick::Brick::kMaxLogSize)
            usageError(QStringLiteral("bad log preset '%1'").arg(parser.value(presetOpt)));
        brick.presetLog(n);
    }
    vbrick::Faults faults;
    for (const QString& f : parser.values(faultOpt))
        if (!parseFault(f, &faults))
            usageError(QStringLiteral("bad fault '%1'").arg(f));

    vbrick::LinkServer server(&brick);
    server.setFaults(faults);
    server.setLog([](const QString& line) {
        std::fprintf(stderr, "quorvel-brick: %s\n", qPrintable(line));
        std::fflush(stderr);
    });
    std::FILE* trace = nullptr;
    if (parser.isSet(traceOpt)) {
        trace = std::fopen(QFile::encodeName(parser.value(traceOpt)).constData(), "a");
        if (!trace)
            usageError(QStringLiteral("cannot open trace file '%1'").arg(parser.value(traceOpt)));
        server.setTrace([trace](const std::string& line) {
            std::fprintf(trace, "%s\n", line.c_str());
            std::fflush(trace);
        });
    }
    QString error;
    if (!server.listen(port, &error)) {
        std::fprintf(stderr, "quorvel-brick: %s\n", qPrintable(error));
        return 1;
    }
    quitOnSignals(app.get());
    std::printf("quorvel-brick: ready on %s\n", qPrintable(server.path()));
    std::fflush(stdout);

    std::unique_ptr<vbrick::Panel> panel;
    if (!headless) {
        panel = std::make_unique<vbrick::Panel>(&brick, &server);
        // The tool opens in the middle of the screen; the brick keeps to the
        // left edge so its Run button stays in view beside it.
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            panel->move(area.left() + 8, area.top() + std::max(0, (area.height() - panel->height()) / 2));
        }
        panel->show();
    }
    const int rc = app->exec();
    panel.reset();
    if (trace)
        std::fclose(trace);
    return rc;
}
