/*
 * Turns fault texts such as "tower-drop:3" into settings in Faults and TowerFaults, and builds the
 * German help from the same table. Each row of kFaultForms holds a syntax, its help text, whether
 * it may be repeated and a parse function that writes the setting. readFaults() splits a text at
 * its colons and tries the rows of that name in order until one takes the parts. faultHelp() and
 * faultList() walk the same rows, so a new row shows up in the parser, the help and the error text
 * alike.
 */
#include "fault_forms.h"

#include "protocol/tower.h"

#include <QRegularExpression>

#include <optional>
#include <set>

namespace vbrick {

namespace {

constexpr bool kOnce = false;
constexpr bool kRepeatable = true;

// A form's parse gets the parts after the name (the text split at ':') and
// says whether they fit; the first form of a name that takes them wins.
struct FaultForm {
    const char* syntax;  // as the help shows it; the name is its part before ':' or '['
    const char* help;    // lines after the first are indented under it
    // Whether the form may be given more than once: it adds to a set of
    // faults, instead of setting the one value a later one would replace.
    bool repeatable;
    // Gets both targets, though a form writes to one of them. Returning false lets readFaults()
    // try the next row of the same name.
    bool (*parse)(const QStringList& args, Faults* f, TowerFaults* t);
};

// A whole number >= least, or nothing.
std::optional<int> number(const QString& text, int least)
{
    // toInt() needs the whole text to be a number, so an empty text, "3x" and "2.5" all fail. With
    // least 1, "0" fails as well.
    bool ok = false;
    const int n = text.toInt(&ok);
    return ok && n >= least ? std::optional<int>(n) : std::nullopt;
}

// P[:SEED]: a probability in percent and the seed of its chance.
bool noise(const QStringList& a, double* percent, std::uint32_t* seed)
{
    // "5:7" sets 5 percent and seed 7; "5" alone leaves the seed at the value it already had.
    if (a.size() != 1 && a.size() != 2)
        return false;
    bool ok = false;
    *percent = a[0].toDouble(&ok);
    if (!ok || !(*percent >= 0 && *percent <= 100))
        return false;
    if (a.size() == 2)
        *seed = a[1].toUInt(&ok);
    return ok;
}

// A request as the trace names it ("TransferData"), or nothing.
const protocol::tower::RequestInfo* requestNamed(const QString& name)
{
    // The name must match exactly, upper and lower case included.
    for (const protocol::tower::RequestInfo& r : protocol::tower::kRequests)
        if (name == QLatin1String(r.name))
            return &r;
    return nullptr;
}

// The order of rows is the order in the help and the order of matching. Rows may share a name, as
// the two of tower-drop and the three of tower-silent do, and are told apart by their number of
// parts. A new row with a shared name must not accept parts an earlier one already takes, or it
// would never be reached.
const FaultForm kFaultForms[] = {
    {"drop:K", "schließt die Verbindung statt der Antwort K+1 zu senden",
     kOnce,
     [](const QStringList& a, Faults* f, TowerFaults*) {
         // 0 is allowed here, unlike for tower-drop, because K is the number of answers sent
         // before the closing, not the position of a request.
         const auto k = a.size() == 1 ? number(a[0], 0) : std::nullopt;
         if (k)
             f->dropAfter = *k;
         return k.has_value();
     }},
    {"delay:MS", "hält jede Antwort MS Millisekunden zurück",
     kOnce,
     [](const QStringList& a, Faults* f, TowerFaults*) {
         const auto ms = a.size() == 1 ? number(a[0], 0) : std::nullopt;
         if (ms)
             f->delayMs = *ms;
         return ms.has_value();
     }},
    {"malformed", "beantwortet die nächste Anfrage einmal mit einem unlesbaren Rahmen",
     kOnce,
     [](const QStringList& a, Faults* f, TowerFaults*) {
         // The form takes no parts, so "malformed:1" matches nothing and ends in an error.
         if (a.isEmpty())
             f->malformedOnce = true;
         return a.isEmpty();
     }},
    {"tower-drop:K", "führt die K-te Anfrage am Tower (ab 1) aus, sendet aber keine Antwort",
     kRepeatable,
     [](const QStringList& a, Faults*, TowerFaults* t) {
         // With two parts this row declines and the search goes on to the tower-drop:KIND:K row.
         const auto k = a.size() == 1 ? number(a[0], 1) : std::nullopt;
         if (k)
             t->dropRequests.insert(*k);
         return k.has_value();
     }},
    {"tower-drop:KIND:K", "dasselbe für die K-te Anfrage einer Art, benannt wie in der\n"
     "Spur von --trace (tower-drop:TransferData:3)",
     kRepeatable,
     [](const QStringList& a, Faults*, TowerFaults* t) {
         // The kind stays null for a wrong number of parts or an unknown name. Only when it is set
         // is a[1] read, so the index is known to exist.
         const protocol::tower::RequestInfo* kind = a.size() == 2 ? requestNamed(a[0]) : nullptr;
         const auto k = kind ? number(a[1], 1) : std::nullopt;
         if (k)
             t->dropOfKind.insert({kind->op, *k});
         return k.has_value();
     }},
    {"tower-garble:K", "sendet die Antwort auf die K-te Anfrage am Tower mit falscher Prüfsumme",
     kRepeatable,
     [](const QStringList& a, Faults*, TowerFaults* t) {
         const auto k = a.size() == 1 ? number(a[0], 1) : std::nullopt;
         if (k)
             t->garbleRequests.insert(*k);
         return k.has_value();
     }},
    {"tower-delay:MS", "beginnt jede Antwort am Tower MS Millisekunden später",
     kOnce,
     [](const QStringList& a, Faults*, TowerFaults* t) {
         const auto ms = a.size() == 1 ? number(a[0], 0) : std::nullopt;
         if (ms)
             t->delayMs = *ms;
         return ms.has_value();
     }},
    {"tower-lose-lead", "jeder Antwort am Tower fehlt die führende 55, wie durch den USB-Tower",
     kOnce,
     [](const QStringList& a, Faults*, TowerFaults* t) {
         if (a.isEmpty())
             t->loseLead = true;
         return a.isEmpty();
     }},
    {"tower-lose-step", "ein verhörtes Byte bringt den Empfänger des Bricks aus dem Tritt: er\n"
     "sucht FF 00, nimmt das Folgende als Paket der Länge, die er liest, und\n"
     "verwirft es erst bei zwei gebrochenen Komplementpaaren hintereinander",
     kOnce,
     [](const QStringList& a, Faults*, TowerFaults* t) {
         if (a.isEmpty())
             t->loseStep = true;
         return a.isEmpty();
     }},
    {"tower-noise:P[:SEED]", "ändert jedes Byte der Antworten am Tower mit der Wahrscheinlichkeit\n"
     "P Prozent (derselbe SEED, Vorgabe 1, dieselben Bytes)",
     kOnce,
     [](const QStringList& a, Faults*, TowerFaults* t) {
         // The percentage is written before its range is checked, so a refused text can leave a
         // value behind; readFaults() then fails as a whole.
         return noise(a, &t->noisePercent, &t->noiseSeed);
     }},
    {"tower-hear-noise:P[:SEED]", "der Brick verhört sich bei jedem Byte, das ihm gesendet wird,\n"
     "mit der Wahrscheinlichkeit P Prozent (das Echo bleibt sauber; SEED wie oben)",
     kOnce,
     [](const QStringList& a, Faults*, TowerFaults* t) {
         return noise(a, &t->hearNoisePercent, &t->hearNoiseSeed);
     }},
    {"tower-silent", "der Brick hört am Tower nichts (das Echo bleibt)",
     kOnce,
     [](const QStringList& a, Faults*, TowerFaults* t) {
         // The same setting as tower-silent:1, silent from the first request on.
         if (a.isEmpty())
             t->silentFrom = 1;
         return a.isEmpty();
     }},
    {"tower-silent:K", "dasselbe ab der K-ten Anfrage am Tower",
     kOnce,
     [](const QStringList& a, Faults*, TowerFaults* t) {
         const auto k = a.size() == 1 ? number(a[0], 1) : std::nullopt;
         if (k)
             t->silentFrom = *k;
         return k.has_value();
     }},
    {"tower-silent:K:MS", "dasselbe für MS Millisekunden (echte Zeit), dann hört er wieder",
     kRepeatable,
     [](const QStringList& a, Faults*, TowerFaults* t) {
         const auto k = a.size() == 2 ? number(a[0], 1) : std::nullopt;
         const auto ms = a.size() == 2 ? number(a[1], 0) : std::nullopt;
         // Nothing is stored unless both parts fit. The time is kept under its request number, so
         // tower-silent:4:500 stores 500 under 4, and a later value for request 4 replaces it.
         if (k && ms)
             t->silentFor[*k] = *ms;
         return k && ms;
     }},
    {"tower-powercut:K", "schaltet den Brick bei der K-ten Anfrage am Tower aus und ein: keine\n"
     "Antwort, der laufende Download und der letzte Befehl vergessen",
     kRepeatable,
     [](const QStringList& a, Faults*, TowerFaults* t) {
         const auto k = a.size() == 1 ? number(a[0], 1) : std::nullopt;
         if (k)
             t->powerCuts.insert(*k);
         return k.has_value();
     }},
    {"tower-read-limit:N[:ART]", "Lesen des Logs mit mehr als N Messwerten auf einmal scheitert; ART\n"
     "silent (Vorgabe): keine Antwort, refuse: eine Antwort ohne Messwerte,\n"
     "cut: die Antwort bricht nach N Messwerten ab",
     kOnce,
     [](const QStringList& a, Faults*, TowerFaults* t) {
         const auto n = a.size() == 1 || a.size() == 2 ? number(a[0], 1) : std::nullopt;
         if (!n)
             return false;
         using Kind = TowerFaults::ReadLimit;
         // Without a second part the kind is silent; "tower-read-limit:8:cut" gives limit 8 and
         // Cut.
         const QString kind = a.size() == 2 ? a[1] : QStringLiteral("silent");
         if (kind == QLatin1String("silent"))
             t->readLimitKind = Kind::Silent;
         else if (kind == QLatin1String("refuse"))
             t->readLimitKind = Kind::Refuse;
         else if (kind == QLatin1String("cut"))
             t->readLimitKind = Kind::Cut;
         else
             return false;
         // Written last, so an unknown kind leaves both the limit and its kind untouched.
         t->readLimit = *n;
         return true;
     }},
    {"tower-damage:K", "speichert den K-ten Datenblock mit einem geänderten Byte, nachdem\n"
     "seine Prüfungen bestanden sind (eine Firmware scheitert dann beim Freigeben)",
     kRepeatable,
     [](const QStringList& a, Faults*, TowerFaults* t) {
         const auto k = a.size() == 1 ? number(a[0], 1) : std::nullopt;
         if (k)
             t->damageBlocks.insert(*k);
         return k.has_value();
     }},
};

// Cuts the syntax at the first ':' or '[', so "tower-noise:P[:SEED]" gives "tower-noise". Where
// neither occurs, as in "malformed", indexOf() gives -1 and left() returns the whole text.
QString faultName(const FaultForm& form)
{
    const QString syntax = QLatin1String(form.syntax);
    return syntax.left(syntax.indexOf(QRegularExpression(QStringLiteral("[:\\[]"))));
}

// "a, b oder c" ("a und b" with the other word).
QString listed(QStringList items, const QString& lastWord)
{
    // An empty list gives an empty text and a single item stands alone, without the joining word.
    if (items.size() < 2)
        return items.join(QString());
    // The list was passed by value, so taking its last item does not change the caller's.
    const QString last = items.takeLast();
    return items.join(QStringLiteral(", ")) + QLatin1Char(' ') + lastWord + QLatin1Char(' ') + last;
}

}  // namespace

// Stops at the first text that fails. What earlier texts set stays in f and t, so after a failure
// they hold a partial result.
protocol::Result<> readFaults(const QStringList& texts, Faults* f, TowerFaults* t)
{
    // A row is identified by its address in the table, so two forms of the same name count
    // separately.
    std::set<const FaultForm*> given;
    for (const QString& text : texts) {
        // "tower-drop:TransferData:3" gives the name "tower-drop" and the parts "TransferData" and
        // "3". Splitting yields at least one part even for an empty text, so takeFirst() has
        // something to take.
        QStringList args = text.split(QLatin1Char(':'));
        const QString name = args.takeFirst();
        const FaultForm* taken = nullptr;
        for (const FaultForm& form : kFaultForms) {
            // The name is compared first, so a parse function never sees, or stores, parts meant
            // for another fault.
            if (faultName(form) == name && form.parse(args, f, t)) {
                taken = &form;
                break;
            }
        }
        // arg() with both texts at once replaces the two markers in one pass, so a "%2" typed by
        // the user is not itself replaced.
        if (!taken)
            return protocol::Failure{protocol::Failure::Kind::Invalid,
                                     QStringLiteral("Den Fehler „%1“ gibt es nicht; möglich sind %2")
                                         .arg(text, faultList())
                                         .toStdString()};
        // insert() reports false when the row was there already: drop:1 followed by drop:2 fails
        // here, while tower-drop:1 and tower-drop:2 both stand.
        if (!given.insert(taken).second && !taken->repeatable)
            return protocol::Failure{protocol::Failure::Kind::Invalid,
                                     QStringLiteral("Den Fehler %1 gibt es nur einmal, „%2“ ist schon der zweite")
                                         .arg(QLatin1String(taken->syntax), text)
                                         .toStdString()};
    }
    return {};
}

QString faultHelp()
{
    constexpr int kColumn = 19;
    QString out;
    QStringList repeatable;
    for (const FaultForm& form : kFaultForms) {
        QString line = QStringLiteral("  ") + QLatin1String(form.syntax);
        // Pads to the column where the help begins: "  drop:K" has 8 characters and gets 11
        // spaces. "  tower-silent:K:MS" already fills 19, so it gets two spaces and its help
        // starts further right.
        line += line.size() + 2 <= kColumn ? QString(kColumn - line.size(), QLatin1Char(' ')) : QStringLiteral("  ");
        // The help texts hold umlauts and need UTF-8, while the syntax is plain ASCII.
        // Continuation lines are indented to the same column.
        line += QString::fromUtf8(form.help).replace(QLatin1Char('\n'), QLatin1Char('\n') + QString(kColumn, QLatin1Char(' ')));
        out += line + QLatin1Char('\n');
        if (form.repeatable)
            repeatable << QLatin1String(form.syntax);
    }
    const QString note = QStringLiteral("Mehrfach angeben lassen sich %1; jeder andere Fehler nur einmal.")
                             .arg(listed(repeatable, QStringLiteral("und")));
    // Wrapped as the lines above it.
    constexpr int kWidth = 95;
    QString line;
    for (const QString& word : note.split(QLatin1Char(' '))) {
        // The 1 is the space before the word. The check for an empty line keeps a word longer than
        // the width from producing a blank line; it then stands whole on its own.
        if (!line.isEmpty() && line.size() + 1 + word.size() > kWidth) {
            out += line + QLatin1Char('\n');
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    // The loop writes a line only when the next word does not fit, so the last one is still
    // pending here.
    return out + line + QLatin1Char('\n');
}

QString faultList()
{
    QStringList forms;
    for (const FaultForm& form : kFaultForms)
        forms << QLatin1String(form.syntax);
    return listed(forms, QStringLiteral("oder"));
}

}  // namespace vbrick
