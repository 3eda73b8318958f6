/*
 * Turns a kept file and its settings file into a Run ready to show, and writes the user's changes
 * back to the settings file. readRun() reads the records, checks whether the stored settings fit
 * them, and from that derives axis positions, values, labels and the data behind the format
 * methods. saveNotes() and saveCorrection() each read the settings, change their own fields and
 * write the whole back. They leave the Run in memory as it was, so a changed program shows only
 * after another readRun(). Errors come back as text, in the Run's reason or through the error
 * pointer, which must not be null.
 */
#include "runs.h"

#include "measure/measurement.h"
#include "measure/sensors.h"
#include "measure/settings.h"
#include "measure/units.h"

#include <QFileInfo>

namespace viewer {

namespace {

const QString kTakenFormat = QStringLiteral("dd.MM.yyyy HH:mm:ss");
// Places of a slope: its size has nothing to do with the unit's steps.
constexpr int kSlopeDecimals = 3;
// Milliseconds a second.
constexpr double kMsPerSecond = 1000;

// Parts that are absent or have no name are skipped: with only input 1 set the text is "Eingang
// 1", with nothing set "unbekannt".
QString sensorText(const measure::RunSettings& s)
{
    QStringList parts;
    if (s.sensorType && !measure::sensorTypeName(*s.sensorType).isEmpty())
        parts << measure::sensorTypeName(*s.sensorType);
    if (s.mode && !measure::sensorModeName(*s.mode).isEmpty())
        parts << measure::sensorModeName(*s.mode);
    if (s.input)
        parts << QStringLiteral("Eingang %1").arg(*s.input);
    return parts.isEmpty() ? QStringLiteral("unbekannt") : parts.join(QStringLiteral(", "));
}

}  // namespace

// v is in seconds when the interval is known, otherwise a record's number, rounded to a whole one:
// 10.6 gives 11.
QString Run::xNumber(double v) const
{
    return timeKnown ? measure::formatSeconds(v) : QString::number(qRound64(v));
}

QString Run::valueNumber(double v) const { return measure::germanNumber(v, valueDecimals); }

QString Run::formatX(double v) const
{
    return timeKnown ? measure::formatSeconds(v) + QStringLiteral(" s") : QStringLiteral("Nr. %1").arg(qRound64(v));
}

QString Run::formatDX(double dx) const
{
    return timeKnown ? measure::formatSeconds(dx) + QStringLiteral(" s")
                     : QStringLiteral("%1 Messwerte").arg(qRound64(dx));
}

QString Run::formatSlope(double slope) const
{
    const QString number = measure::germanNumber(slope, kSlopeDecimals);
    const QString per = timeKnown ? QStringLiteral("/s") : QStringLiteral(" je Messwert");
    return unit.isEmpty() ? number + per : QStringLiteral("%1 %2%3").arg(number, unit, per);
}

QString Run::name() const
{
    // simplified() also folds line breaks and runs of spaces, so the name fits on one line. A
    // title of blanks counts as none.
    if (!title.trimmed().isEmpty())
        return title.simplified();
    return taken.isValid() ? taken.toString(kTakenFormat) : QFileInfo(path).fileName();
}

QString keptFolder() { return measure::keptFolder(); }

QStringList keptFiles(const QString& folder) { return measure::keptFiles(folder); }

Run readRun(const QString& path)
{
    Run r;
    r.path = path;
    r.taken = measure::takenFromName(QFileInfo(path).fileName());
    const protocol::Result<measure::Measurement> kept = measure::readKept(path);
    if (!kept) {
        r.reason = QString::fromStdString(kept.error());
        return r;
    }
    const std::vector<measure::Record>& records = kept->records;
    measure::RunSettings settings;
    const auto read = measure::readSettings(measure::settingsPathFor(path));
    // Settings that cannot be read are treated like absent ones: the run is still shown, with the
    // defaults.
    if (read && read.value())
        settings = *read.value();
    r.title = settings.title;
    r.note = settings.note;
    r.settings = settings;
    for (const measure::Record& record : records) {
        // valuesInput ends up set only if all records are sensor values from one input. Inputs 1,
        // 1, 2 clear it at the third record and stop there; no records leave it empty.
        if (record.sourceType != protocol::tower::source::SensorValue ||
            (r.valuesInput && *r.valuesInput != record.sourceNumber)) {
            r.valuesInput.reset();
            break;
        }
        r.valuesInput = record.sourceNumber;
    }
    // A program that does not fit the records did not take them: the run's
    // settings are then unknown, and nothing is guessed.
    const bool fits = !settings.programUnknown() && measure::fits(settings, records);
    // Title and note above are kept either way, but mode and interval count only if the program
    // fits. Left empty, they make the lines below fall back to "Wert" as the quantity, no unit,
    // and a time that is not known.
    const std::optional<int> mode = fits ? settings.mode : std::nullopt;
    const std::optional<int> interval = fits ? settings.intervalMs : std::nullopt;
    const std::optional<measure::Unit> unit = measure::unitOf(mode);
    r.programKnown = unit.has_value();
    r.timeKnown = measure::hasTime(interval);
    r.quantity = unit ? unit->quantity : QStringLiteral("Wert");
    r.unit = unit ? unit->symbol : QString();
    r.valueDecimals = unit ? unit->decimals : 0;
    r.valueLabel = measure::valueAxisLabel(mode);
    r.xLabel = measure::timeAxisLabel(r.timeKnown ? interval : std::nullopt);
    r.sensorText = fits ? sensorText(settings) : QStringLiteral("unbekannt");
    r.intervalText = r.timeKnown ? measure::formatSeconds(*interval / kMsPerSecond) + QStringLiteral(" s")
                                 : QStringLiteral("unbekannt");
    r.count = int(records.size());
    r.x.reserve(r.count);
    r.values.reserve(r.count);
    // k counts from 1 for the axis position but records are indexed from 0, so k = 1 reads
    // records[0]. Each pass adds to both x and values, which must stay equally long.
    for (int k = 1; k <= r.count; ++k) {
        r.x << measure::axisPosition(k, r.timeKnown ? interval : std::nullopt);
        r.values << measure::valueOf(mode, records[std::size_t(k - 1)].value);
    }
    const QString symbol = unit ? unit->symbol : QString();
    const QString gap = unit && unit->spaced ? QStringLiteral(" ") : QString();
    const int decimals = r.valueDecimals;
    // Captures copies rather than r, so the function stays valid after the Run is returned, copied
    // or moved.
    r.formatValue = [symbol, gap, decimals](double v) {
        const QString number = measure::germanNumber(v, decimals);
        return symbol.isEmpty() ? number : number + gap + symbol;
    };
    return r;
}

bool saveNotes(const Run& run, const QString& title, const QString& note, QString* error)
{
    const QString path = measure::settingsPathFor(run.path);
    const auto read = measure::readSettings(path);
    // Stops before writing, so a settings file that could not be read is not overwritten.
    if (!read) {
        *error = QString::fromStdString(read.error());
        return false;
    }
    // The rest of the file stays as it was read: only title and note change.
    measure::RunSettings settings = read.value().value_or(measure::RunSettings{});
    settings.title = title.trimmed();
    settings.note = note;
    const protocol::Result<> written = measure::writeSettings(path, settings, QFileInfo(run.path).fileName());
    if (!written) {
        *error = QString::fromStdString(written.error());
        return false;
    }
    return true;
}

// Blank text and "unbekannt" succeed with an empty interval; a failure leaves *intervalMs
// untouched. "1,5", "0" and "3000000000", which overflows int, are refused.
bool readInterval(const QString& text, std::optional<int>* intervalMs, QString* error)
{
    const QString t = text.trimmed();
    if (t.isEmpty() || t.compare(QLatin1String("unbekannt"), Qt::CaseInsensitive) == 0) {
        intervalMs->reset();
        return true;
    }
    bool ok = false;
    const int ms = t.toInt(&ok);
    if (!ok || ms <= 0) {
        *error = QStringLiteral("„%1“ ist kein Zeitintervall. Bitte eine ganze Zahl von Millisekunden über 0 "
                                "eingeben, etwa 1000 für eine Sekunde, oder das Feld leer lassen, wenn es "
                                "unbekannt ist. Nichts wurde geändert.")
                     .arg(t);
        return false;
    }
    *intervalMs = ms;
    return true;
}

// A correction with all four fields empty is allowed and clears them in the file. With an input
// given, a stored sampleCount that is absent or below the run's count is raised to it: for 80
// records 50 becomes 80, while 100 stays.
bool saveCorrection(const Run& run, const Correction& c, QString* error)
{
    const bool anything = c.input || c.sensorType || c.mode || c.intervalMs;
    if (anything && !c.input) {
        *error = QStringLiteral("Bitte den Eingang angeben, an dem gemessen wurde: ohne ihn gelten die "
                                "Einstellungen nicht. Nichts wurde geändert.");
        return false;
    }
    // An empty valuesInput differs from every given input, so a run of mixed sources refuses them
    // all; the second text is for that case.
    if (c.input && c.input != run.valuesInput) {
        *error = run.valuesInput
                     ? QStringLiteral("Die Messwerte dieser Datei kamen von Eingang %1, nicht von Eingang %2. "
                                      "Nichts wurde geändert.")
                           .arg(*run.valuesInput)
                           .arg(*c.input)
                     : QStringLiteral("Die Werte dieser Datei kamen nicht alle von einem Sensoreingang; "
                                      "Einstellungen eines Messprogramms passen nicht zu ihnen. Nichts wurde "
                                      "geändert.");
        return false;
    }
    const QString path = measure::settingsPathFor(run.path);
    const auto read = measure::readSettings(path);
    if (!read) {
        *error = QString::fromStdString(read.error());
        return false;
    }
    measure::RunSettings settings = read.value().value_or(measure::RunSettings{});
    // Assigned even when empty, so a field left blank in c erases the stored value; title and note
    // stay.
    settings.input = c.input;
    settings.sensorType = c.sensorType;
    settings.mode = c.mode;
    settings.intervalMs = c.intervalMs;
    // A program takes at least the values the brick logged for it.
    if (c.input && (!settings.sampleCount || *settings.sampleCount < run.count))
        settings.sampleCount = run.count;
    const protocol::Result<> written = measure::writeSettings(path, settings, QFileInfo(run.path).fileName());
    if (!written) {
        *error = QString::fromStdString(written.error());
        return false;
    }
    return true;
}

}  // namespace viewer
