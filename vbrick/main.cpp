// quorvel-brick: the virtual brick, with its panel or --headless.

#include "vbrick/brick.h"
#include "vbrick/panel.h"
#include "vbrick/placement.h"
#include "vbrick/server.h"
#include "vbrick/tower_port.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QRegularExpression>
#include <QScreen>
#include <QSocketNotifier>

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

// The read end is [0], the write end [1]; both stay -1 until quitOnSignals() has made the pipe. It
// is global because a signal handler is given nothing but the signal's number.
int g_quitPipe[2] = {-1, -1};

// Runs in signal context, where Qt calls and memory allocation are not allowed, so it writes one
// byte to the pipe and does nothing else. The notifier of quitOnSignals() sees the pipe become
// readable and ends the event loop from normal code.
void onSignal(int)
{
    // The value does not matter: that the pipe becomes readable is the message, and nothing reads
    // the byte back.
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(g_quitPipe[1], &c, 1);
}

// SIGTERM and SIGINT end the event loop, so the socket and the tower's link are removed.
void quitOnSignals(QCoreApplication* app)
{
    // Without a pipe the handlers are not installed, so both signals keep their default action and
    // end the process at once instead of by way of exec().
    if (::pipe(g_quitPipe) != 0)
        return;
    // A child of app, so it goes with it. The notifier works from the event loop: a signal that
    // comes before exec() waits as a byte in the pipe and ends the loop as soon as it runs.
    auto* notifier = new QSocketNotifier(g_quitPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, &QCoreApplication::quit);
    struct sigaction sa {};
    // The handler is installed after the pipe and the notifier exist, so onSignal() has a valid
    // descriptor to write to.
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

// Ends with code 2, which sets a bad command line apart from code 1 for a port that cannot be
// opened or a probe without an answer. As it does not return, the callers need no error path of
// their own after a failed check.
[[noreturn]] void usageError(const QString& text)
{
    std::fprintf(stderr, "quorvel-brick: %s (see --help)\n", qPrintable(text));
    std::exit(2);
}

// The faults --fault takes: one table, from which the parser and both help
// texts are made. A form's parse gets the parts after the name (the text
// split at ':') and says whether they fit; the first form of a name that
// takes them wins.
struct FaultForm {
    const char* syntax;  // as the help shows it; the name is its part before ':' or '['
    const char* help;    // lines after the first are indented under it
    // A plain function pointer, so the lambdas in the table can capture nothing and hand over
    // their result through f or t. Returning false lets parseFault() go on to the next form of the
    // same name.
    bool (*parse)(const QStringList& args, vbrick::Faults* f, vbrick::TowerFaults* t);
};

// A whole number >= least, or nothing.
std::optional<int> number(const QString& text, int least)
{
    // toInt() clears ok for empty text, for trailing letters and for a number that does not fit an
    // int, so "", "5x" and "99999999999" all give nothing, as does "0" when least is 1.
    bool ok = false;
    const int n = text.toInt(&ok);
    return ok && n >= least ? std::optional<int>(n) : std::nullopt;
}

// P[:SEED]: a probability in percent and the seed of its chance.
bool noise(const QStringList& a, double* percent, std::uint32_t* seed)
{
    // With one part *seed is not touched, so the default it has in TowerFaults stays.
    if (a.size() != 1 && a.size() != 2)
        return false;
    bool ok = false;
    *percent = a[0].toDouble(&ok);
    // On a refusal *percent may already hold the bad value. settingsFrom() then ends the program,
    // so it is not used.
    if (!ok || *percent < 0 || *percent > 100)
        return false;
    // The seed reuses ok, so the one return covers both parts: "5:7" gives 5 percent and seed 7,
    // "5:x" is refused.
    if (a.size() == 2)
        *seed = a[1].toUInt(&ok);
    return ok;
}

// A request as the trace names it ("TransferData"), or nothing.
const protocol::tower::RequestInfo* requestNamed(const QString& name)
{
    // The whole name must match, including its case, so "transferdata" finds nothing. The loop
    // takes references because the address of the entry is returned; the address of a copy would
    // be dead after the loop.
    for (const protocol::tower::RequestInfo& r : protocol::tower::kRequests)
        if (name == QLatin1String(r.name))
            return &r;
    return nullptr;
}

// Forms that share a name are told apart by their number of parts: tower-silent takes none,
// tower-silent:K one and tower-silent:K:MS two. A new form of an existing name needs a count of
// its own, or an earlier one may take its text. The order here is also the order in the help.
const FaultForm kFaultForms[] = {
    {"drop:K", "close the link instead of sending reply K+1",
     [](const QStringList& a, vbrick::Faults* f, vbrick::TowerFaults*) {
         // The size is checked first, so a[0] is not read when no part was given. Zero is allowed
         // because K counts the replies that still go out: drop:0 closes instead of the first
         // reply, drop:2 instead of the third.
         const auto k = a.size() == 1 ? number(a[0], 0) : std::nullopt;
         if (k)
             f->dropAfter = *k;
         return k.has_value();
     }},
    {"delay:MS", "hold every reply back MS milliseconds",
     [](const QStringList& a, vbrick::Faults* f, vbrick::TowerFaults*) {
         // A plain assignment, so when delay is given twice the last value holds.
         const auto ms = a.size() == 1 ? number(a[0], 0) : std::nullopt;
         if (ms)
             f->delayMs = *ms;
         return ms.has_value();
     }},
    {"malformed", "answer the next request with an unreadable frame, once",
     [](const QStringList& a, vbrick::Faults* f, vbrick::TowerFaults*) {
         // "malformed:" is refused too, since splitting it leaves one empty part.
         if (a.isEmpty())
             f->malformedOnce = true;
         return a.isEmpty();
     }},
    {"tower-drop:K", "carry out the K-th tower request (from 1) but send no reply",
     [](const QStringList& a, vbrick::Faults*, vbrick::TowerFaults* t) {
         // Requests count from 1, so 0 is refused. insert() adds to what earlier --fault options
         // gave, so several requests can be named.
         const auto k = a.size() == 1 ? number(a[0], 1) : std::nullopt;
         if (k)
             t->dropRequests.insert(*k);
         return k.has_value();
     }},
    {"tower-drop:KIND:K", "the same for the K-th request of one kind, named as in\n"
                          "the trace (tower-drop:TransferData:3)",
     [](const QStringList& a, vbrick::Faults*, vbrick::TowerFaults* t) {
         // kind is null for a wrong number of parts and for an unknown request name. number() is
         // then not called and k stays empty, which keeps kind->op below from being reached.
         // "tower-drop:TransferData:3" gets here because the form above refuses its two parts.
         const protocol::tower::RequestInfo* kind = a.size() == 2 ? requestNamed(a[0]) : nullptr;
         const auto k = kind ? number(a[1], 1) : std::nullopt;
         if (k)
             t->dropOfKind.insert({kind->op, *k});
         return k.has_value();
     }},
    {"tower-garble:K", "send the K-th tower request's reply with a wrong checksum",
     [](const QStringList& a, vbrick::Faults*, vbrick::TowerFaults* t) {
         const auto k = a.size() == 1 ? number(a[0], 1) : std::nullopt;
         if (k)
             t->garbleRequests.insert(*k);
         return k.has_value();
     }},
    {"tower-delay:MS", "start every tower reply MS milliseconds later",
     [](const QStringList& a, vbrick::Faults*, vbrick::TowerFaults* t) {
         const auto ms = a.size() == 1 ? number(a[0], 0) : std::nullopt;
         if (ms)
             t->delayMs = *ms;
         return ms.has_value();
     }},
    {"tower-lose-lead", "every tower reply loses its leading 55, as through the USB tower",
     [](const QStringList& a, vbrick::Faults*, vbrick::TowerFaults* t) {
         if (a.isEmpty())
             t->loseLead = true;
         return a.isEmpty();
     }},
    {"tower-noise:P[:SEED]", "change each byte of the tower's replies with probability\n"
                             "P percent (the same SEED, default 1, the same bytes)",
     [](const QStringList& a, vbrick::Faults*, vbrick::TowerFaults* t) {
         return noise(a, &t->noisePercent, &t->noiseSeed);
     }},
    {"tower-hear-noise:P[:SEED]", "the brick mishears each byte sent to it\n"
                                  "with probability P percent (the echo stays clean; SEED as above)",
     [](const QStringList& a, vbrick::Faults*, vbrick::TowerFaults* t) {
         // Hearing has a percentage and a seed of its own, so both directions can be disturbed in
         // one run with different chances.
         return noise(a, &t->hearNoisePercent, &t->hearNoiseSeed);
     }},
    {"tower-lose-step", "a misheard byte can put the brick's receiver out of step: it\n"
                        "hunts for FF 00, takes what follows as a packet of the length it\n"
                        "reads, and drops it at two broken complement pairs in a row",
     [](const QStringList& a, vbrick::Faults*, vbrick::TowerFaults* t) {
         if (a.isEmpty())
             t->loseStep = true;
         return a.isEmpty();
     }},
    {"tower-silent", "the brick hears nothing on the tower (the echo stays)",
     [](const QStringList& a, vbrick::Faults*, vbrick::TowerFaults* t) {
         // The same field as in tower-silent:K, so this is short for tower-silent:1, and the later
         // of the two on the command line holds.
         if (a.isEmpty())
             t->silentFrom = 1;
         return a.isEmpty();
     }},
    {"tower-silent:K", "the same from the K-th tower request on",
     [](const QStringList& a, vbrick::Faults*, vbrick::TowerFaults* t) {
         const auto k = a.size() == 1 ? number(a[0], 1) : std::nullopt;
         if (k)
             t->silentFrom = *k;
         return k.has_value();
     }},
    {"tower-silent:K:MS", "the same for MS milliseconds (real time), then it hears again",
     [](const QStringList& a, vbrick::Faults*, vbrick::TowerFaults* t) {
         // Both parts must be good before anything is stored. The entry is keyed by K:
         // tower-silent:3:500 and tower-silent:8:200 stand side by side, while a second one for
         // request 3 replaces the first.
         const auto k = a.size() == 2 ? number(a[0], 1) : std::nullopt;
         const auto ms = a.size() == 2 ? number(a[1], 0) : std::nullopt;
         if (k && ms)
             t->silentFor[*k] = *ms;
         return k && ms;
     }},
    {"tower-powercut:K", "switch the brick off and on at the K-th tower request: no\n"
                         "reply, the download under way and the last command forgotten",
     [](const QStringList& a, vbrick::Faults*, vbrick::TowerFaults* t) {
         const auto k = a.size() == 1 ? number(a[0], 1) : std::nullopt;
         if (k)
             t->powerCuts.insert(*k);
         return k.has_value();
     }},
    {"tower-damage:K", "store the K-th transfer data block with one byte changed\n"
                       "after its checks passed (a firmware then fails at unlock)",
     [](const QStringList& a, vbrick::Faults*, vbrick::TowerFaults* t) {
         // K counts transfer data blocks here, not requests, so tower-damage:2 and tower-garble:2
         // can hit different exchanges.
         const auto k = a.size() == 1 ? number(a[0], 1) : std::nullopt;
         if (k)
             t->damageBlocks.insert(*k);
         return k.has_value();
     }},
};

QString faultName(const FaultForm& form)
{
    const QString syntax = QLatin1String(form.syntax);
    // "tower-noise:P[:SEED]" is cut at its first colon and gives "tower-noise". "malformed" has
    // neither mark: indexOf() returns -1, and left(-1) gives the whole text.
    return syntax.left(syntax.indexOf(QRegularExpression(QStringLiteral("[:\\[]"))));
}

bool parseFault(const QString& text, vbrick::Faults* f, vbrick::TowerFaults* t)
{
    // split() gives at least one part even for empty text, so takeFirst() has something to take.
    // "tower-noise:5:7" becomes the name "tower-noise" and the parts "5" and "7".
    QStringList args = text.split(QLatin1Char(':'));
    const QString name = args.takeFirst();
    // A form that matches by name but refuses the parts does not end the search. The false at the
    // end covers both an unknown name and parts that fit no form; the caller cannot tell them
    // apart.
    for (const FaultForm& form : kFaultForms)
        if (faultName(form) == name && form.parse(args, f, t))
            return true;
    return false;
}

// The faults as --help lists them under "Faults:".
QString faultHelp()
{
    constexpr int kColumn = 19;
    QString out;
    for (const FaultForm& form : kFaultForms) {
        QString line = QStringLiteral("  ") + QLatin1String(form.syntax);
        // A syntax that leaves at least two blanks before column 19 is padded up to it: "  drop:K"
        // has 8 characters and gets 11 blanks. "  tower-drop:KIND:K" already has 19, so it gets
        // two blanks and its help starts at column 21.
        line += line.size() + 2 <= kColumn ? QString(kColumn - line.size(), QLatin1Char(' ')) : QStringLiteral("  ");
        // Each line break inside the help is followed by 19 blanks, so the later lines stand at
        // the common column even where a long syntax pushed the first line to the right.
        line += QString::fromLatin1(form.help).replace(QLatin1Char('\n'), QLatin1Char('\n') + QString(kColumn, QLatin1Char(' ')));
        out += line + QLatin1Char('\n');
    }
    return out;
}

// The faults as the --fault option names them: "drop:K, ... or tower-damage:K".
QString faultList()
{
    QStringList forms;
    for (const FaultForm& form : kFaultForms)
        forms << QLatin1String(form.syntax);
    // The last form is taken off the list because it is joined with "or" instead of a comma.
    // takeLast() needs the table to have at least one entry.
    const QString last = forms.takeLast();
    return forms.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

// Whether the program runs without a window: --headless, or a run that only
// answers (--probe, --help), which needs no display.
bool headlessRequested(int argc, char** argv)
{
    // argv is searched by hand because the kind of application object must be chosen before the
    // parser can run, and the parser needs that object. The search starts at 1 to skip the
    // program's name.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--headless") == 0 || std::strcmp(argv[i], "--probe") == 0 || std::strcmp(argv[i], "--help") == 0 ||
            std::strcmp(argv[i], "-h") == 0)
            return true;
    return false;
}

// The command line's options, as --help lists them.
struct Options {
    const QCommandLineOption headless{QStringLiteral("headless"), QStringLiteral("Run without the panel window.")};
    // The default is part of the option, so parser.value() gives "1" without --port and portFrom()
    // needs no case for it. speed and repeatedLast work the same way.
    const QCommandLineOption port{QStringLiteral("port"), QStringLiteral("Listen on port N (default 1)."),
                                  QStringLiteral("N"), QStringLiteral("1")};
    const QCommandLineOption speed{QStringLiteral("speed"), QStringLiteral("Run simulated time F times faster."),
                                   QStringLiteral("F"), QStringLiteral("1")};
    const QCommandLineOption autorun{QStringLiteral("autorun"),
                                     QStringLiteral("Run a program as soon as its transfer ended with code 0.")};
    const QCommandLineOption sensor{QStringLiteral("sensor"),
                                    QStringLiteral("Source of input I (1-3), e.g. 1=const:57, 2=sine:20:80:5s."),
                                    QStringLiteral("I=SOURCE")};
    const QCommandLineOption preset{QStringLiteral("log-preset"),
                                    QStringLiteral("Start with N samples of input 1 in the log."), QStringLiteral("N")};
    const QCommandLineOption trace{QStringLiteral("trace"),
                                   QStringLiteral("Append one line per call received and event sent to FILE."),
                                   QStringLiteral("FILE")};
    // The list is made from kFaultForms when Options is constructed, so a new form in the table
    // appears here by itself.
    const QCommandLineOption fault{QStringLiteral("fault"),
                                   QStringLiteral("Inject a fault: %1 (repeatable).").arg(faultList()),
                                   QStringLiteral("WHAT")};
    const QCommandLineOption tower{QStringLiteral("tower"),
                                   QStringLiteral("Also stand in for the tower on a pseudo-terminal, linked as "
                                                  "$XDG_RUNTIME_DIR/quorvel/tower-N.")};
    const QCommandLineOption noEcho{QStringLiteral("no-echo"),
                                    QStringLiteral("The tower echoes nothing, like the USB tower.")};
    const QCommandLineOption noFirmware{QStringLiteral("no-firmware"),
                                        QStringLiteral("The brick has no firmware: on the tower its ROM answers "
                                                       "alive, versions (firmware 0.0) and the requests that "
                                                       "load a firmware, nothing else.")};
    const QCommandLineOption repeatedLast{
        QStringLiteral("repeated-last"),
        QStringLiteral("What the ROM does with a last block (index 0) that comes again after its download "
                       "ended with one: no-download answers status 6 (the default), takes-again writes it "
                       "after the image and answers 0. The real ROM's answer is not known."),
        QStringLiteral("WHAT"), QStringLiteral("no-download")};
    const QCommandLineOption probe{QStringLiteral("probe"),
                                   QStringLiteral("Only check: exit 0 when a brick answers on the port, else 1.")};
};

void describeOptions(QCommandLineParser& parser, const Options& o)
{
    // faultHelp() ends each form with a line break, so the sentence joined on after it starts on a
    // line of its own.
    parser.setApplicationDescription(QStringLiteral(
        "The virtual brick for Quorvel: three sensor inputs, five program slots and a data log,\n"
        "reached by the brick control over the Unix socket $XDG_RUNTIME_DIR/quorvel/brick-N.\n"
        "With --tower it also stands in for the infrared tower and the brick at the byte level\n"
        "on a pseudo-terminal, linked as $XDG_RUNTIME_DIR/quorvel/tower-N (point QUORVEL_TOWER_N\n"
        "at it): echo, 2400 baud (scaled by --speed), the brick's requests and replies.\n"
        "\n"
        "Sources (levels in percent of the input's range, periods in s or ms):\n"
        "  const:L  manual:L  sine:LOW:HIGH:PERIOD  ramp:LOW:HIGH:PERIOD\n"
        "  noise:LOW:HIGH  step:LOW:HIGH:PERIOD\n"
        "Faults:\n") + faultHelp() + QStringLiteral(
        "The drop, garble, powercut, damage and timed silent faults are repeatable."));
    parser.addHelpOption();
    // The order here is the order in --help. A new member of Options must be added to this list
    // too, or the parser does not know it and rejects it on the command line.
    parser.addOptions({o.probe, o.headless, o.port, o.speed, o.autorun, o.sensor, o.preset, o.trace, o.fault, o.tower,
                       o.noEcho, o.noFirmware, o.repeatedLast});
}

int portFrom(const QCommandLineParser& parser, const Options& o)
{
    bool ok = false;
    const int port = parser.value(o.port).toInt(&ok);
    // Port 0 passes. Text that is no number, or a number too large for an int, leaves ok false.
    if (!ok || port < 0)
        usageError(QStringLiteral("bad port '%1'").arg(parser.value(o.port)));
    return port;
}

// What the rest of the command line asks of the brick, checked; a bad
// value ends the program with its reason.
struct Settings {
    double speed = 1;
    std::vector<std::pair<int, vbrick::Source>> sensors;  // input 0-2 and its source, in order
    // Empty means that the option was not given, which differs from 0: for 0 setUpBrick() still
    // calls presetLog().
    std::optional<int> logPreset;
    vbrick::Rom::RepeatedLast repeatedLast = vbrick::Rom::RepeatedLast::NoDownload;
    vbrick::Faults faults;
    vbrick::TowerFaults towerFaults;
};

// Checks each value as it reads it and stops at the first bad one through usageError(), so a
// returned Settings has passed all the checks. It touches no brick, socket or file, which lets
// main() call it before it builds anything.
Settings settingsFrom(const QCommandLineParser& parser, const Options& o)
{
    Settings s;
    bool ok = false;
    s.speed = parser.value(o.speed).toDouble(&ok);
    // Fractions pass: 0.5 is accepted, 0 and negative values are not.
    if (!ok || s.speed <= 0)
        usageError(QStringLiteral("bad speed '%1'").arg(parser.value(o.speed)));
    for (const QString& text : parser.values(o.sensor)) {
        // "2=sine:20:80:5s" gives eq 1 and input 2, stored below as index 1, and Source::parse()
        // gets "sine:20:80:5s". Without '=' eq is -1 and left() returns the whole text, so the eq
        // test is what catches "2".
        const int eq = text.indexOf(QLatin1Char('='));
        const int input = text.left(eq).toInt(&ok);
        if (eq < 0 || !ok || input < 1 || input > vbrick::Brick::kInputs)
            usageError(QStringLiteral("bad sensor '%1', expected I=SOURCE with I 1 to 3").arg(text));
        const auto source = vbrick::Source::parse(text.mid(eq + 1).toStdString());
        if (!source)
            usageError(QString::fromStdString(source.error()));
        s.sensors.emplace_back(input - 1, source.value());
    }
    if (parser.isSet(o.preset)) {
        // Both ends are allowed, 0 and kMaxLogSize itself.
        const int n = parser.value(o.preset).toInt(&ok);
        if (!ok || n < 0 || n > vbrick::Brick::kMaxLogSize)
            usageError(QStringLiteral("bad log preset '%1'").arg(parser.value(o.preset)));
        s.logPreset = n;
    }
    const QString repeatedLast = parser.value(o.repeatedLast);
    // The option's default is one of the two accepted words, so this check also passes when the
    // option is absent.
    if (repeatedLast != QLatin1String("no-download") && repeatedLast != QLatin1String("takes-again"))
        usageError(QStringLiteral("bad repeated-last '%1', expected no-download or takes-again").arg(repeatedLast));
    if (repeatedLast == QLatin1String("takes-again"))
        s.repeatedLast = vbrick::Rom::RepeatedLast::TakesAgain;
    // All --fault options fill the same two structs, so faults of the call link and of the tower
    // can be mixed in one run.
    for (const QString& f : parser.values(o.fault))
        if (!parseFault(f, &s.faults, &s.towerFaults))
            usageError(QStringLiteral("bad fault '%1'").arg(f));
    return s;
}

void setUpBrick(vbrick::Brick& brick, const Settings& s, bool autorun)
{
    brick.setSpeed(s.speed);
    brick.setAutorun(autorun);
    // Applied in command-line order, so when an input is named twice the last source holds.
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
    // Mode "a" keeps what earlier runs wrote. encodeName() turns the name into the bytes the file
    // system uses. The caller owns the file and closes it.
    std::FILE* trace = std::fopen(QFile::encodeName(parser.value(o.trace)).constData(), "a");
    if (!trace)
        usageError(QStringLiteral("cannot open trace file '%1'").arg(parser.value(o.trace)));
    return trace;
}

// The tower stand-in on its pseudo-terminal, published for port N.
protocol::Result<std::unique_ptr<vbrick::TowerPort>> openTower(vbrick::Brick& brick, int port, const Settings& s,
                                                              const QCommandLineParser& parser, const Options& o,
                                                              const std::function<void(const std::string&)>& traceLine)
{
    // Held by a unique_ptr from the start, so the return after a failed open() also destroys the
    // port.
    auto tower = std::make_unique<vbrick::TowerPort>(&brick);
    // Everything is set before open(), so the first request on the terminal already meets the
    // right speed, echo, faults and firmware state.
    tower->setSpeed(s.speed);
    tower->setEcho(!parser.isSet(o.noEcho));
    tower->setFaults(s.towerFaults);
    tower->requests().setFirmware(!parser.isSet(o.noFirmware));
    tower->requests().setRepeatedLast(s.repeatedLast);
    tower->setTrace(traceLine);
    if (const protocol::Result<> opened = tower->open(port); !opened)
        return opened.failure();
    return tower;
}

// The panel window, placed where it leaves the tool's window free.
std::unique_ptr<vbrick::Panel> showPanel(vbrick::Brick& brick, vbrick::LinkServer& server, vbrick::TowerPort* tower)
{
    // tower is null without --tower; the panel then hides its tower and firmware lines.
    auto panel = std::make_unique<vbrick::Panel>(&brick, &server, tower);
    // The tool opens in the middle of the screen; the panel goes where it
    // leaves the tool's window free, so both stay in view.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Placing works with outer sizes: the panel's 640 by 520 goes in as 644 by 550 with the
        // frame.
        const QRect place = vbrick::placePanel(screen->availableGeometry(), panel->size() + kFrame,
                                               panel->minimumSizeHint() + kFrame, kToolWindow);
        // resize() counts without the window's frame and move() with it, so the frame is taken off
        // the size but not off the position.
        panel->resize(place.size() - kFrame);
        panel->move(place.topLeft());
    }
    panel->show();
    return panel;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool headless = headlessRequested(argc, argv);
    // QApplication needs a display and QCoreApplication does not, so --headless, --probe and
    // --help also work where there is none. The widgets of the panel need the QApplication.
    std::unique_ptr<QCoreApplication> app(headless ? new QCoreApplication(argc, argv) : new QApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("quorvel-brick"));

    const Options options;
    QCommandLineParser parser;
    describeOptions(parser, options);
    // Ends the program by itself for --help and for an unknown option.
    parser.process(*app);
    const int port = portFrom(parser, options);
    // A probe needs nothing but the port, so it answers before the other values are checked and
    // before a brick or a socket is made.
    if (parser.isSet(options.probe))
        return vbrick::LinkServer::answers(port) ? 0 : 1;
    const Settings settings = settingsFrom(parser, options);

    // The server, the tower port and the panel hold pointers to the brick, so it is declared
    // before them and is destroyed after them.
    vbrick::Brick brick;
    setUpBrick(brick, settings, parser.isSet(options.autorun));
    vbrick::LinkServer server(&brick);
    server.setFaults(settings.faults);
    server.setLog([](const QString& line) {
        std::fprintf(stderr, "quorvel-brick: %s\n", qPrintable(line));
        std::fflush(stderr);
    });
    std::FILE* trace = openTrace(parser, options);
    // Stays empty without --trace. The server and the tower port get the same function, so their
    // lines go to one file in the order they happen.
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
        return 1;
    }
    // Handlers first, so a signal arriving from here on still removes what we publish.
    quitOnSignals(app.get());
    std::unique_ptr<vbrick::TowerPort> tower;
    if (parser.isSet(options.tower)) {
        auto opened = openTower(brick, port, settings, parser, options, traceLine);
        if (!opened) {
            std::fprintf(stderr, "quorvel-brick: %s\n", opened.error().c_str());
            return 1;
        }
        // Moved out of the result, which ends with this block, so that the port lives until after
        // exec().
        tower = std::move(opened.value());
        std::printf("quorvel-brick: tower %s on %s\n", qPrintable(tower->linkPath()), qPrintable(tower->terminalPath()));
    }
    // Printed once the socket and, if asked for, the tower are open, so a script can wait for this
    // line. The flush is needed because stdout into a pipe is buffered in blocks; it also pushes
    // out the tower line.
    std::printf("quorvel-brick: ready on %s\n", qPrintable(server.path()));
    std::fflush(stdout);

    // Stays null when headless; the reset after exec() then does nothing.
    std::unique_ptr<vbrick::Panel> panel;
    if (!headless)
        panel = showPanel(brick, server, tower.get());
    const int rc = app->exec();
    // The panel goes first because it holds pointers to the server and the tower port.
    panel.reset();
    // The tower port has a copy of traceLine, which writes to the trace file, so it goes before
    // the file is closed.
    tower.reset();
    if (trace)
        std::fclose(trace);
    return rc;
}
