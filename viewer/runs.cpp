#include "runs.h"

#include <QLocale>

namespace viewer {

namespace {

const QString kTakenFormat = QStringLiteral("dd.MM.yyyy HH:mm:ss");
// Digits of a slope: its size has nothing to do with the unit's steps.
constexpr int kSlopeDigits = 3;

QString withUnit(const QString& number, const QString& unit)
{
    return unit.isEmpty() ? number : number + QLatin1Char(' ') + unit;
}

QString slopeNumber(double v)
{
    QLocale german(QLocale::German, QLocale::Germany);
    german.setNumberOptions(QLocale::OmitGroupSeparator);
    return german.toString(v, 'g', kSlopeDigits);
}

}  // namespace

QString Run::valueTitle() const
{
    if (!programKnown)
        return QStringLiteral("Rohwert (Programm unbekannt)");
    return unit.isEmpty() ? quantity : QStringLiteral("%1 in %2").arg(quantity, unit);
}

QString Run::xTitle() const
{
    return timeKnown ? QStringLiteral("Zeit in s") : QStringLiteral("Nr. des Messwerts (Intervall unbekannt)");
}

QString Run::formatX(double v) const
{
    return timeKnown ? germanNumber(v, timeDecimals) + QStringLiteral(" s") : QStringLiteral("Nr. %1").arg(qRound64(v));
}

QString Run::formatDX(double dx) const
{
    return timeKnown ? germanNumber(dx, timeDecimals) + QStringLiteral(" s")
                     : QStringLiteral("%1 Messwerte").arg(qRound64(dx));
}

QString Run::formatSlope(double slope) const
{
    const QString per = timeKnown ? QStringLiteral("/s") : QStringLiteral(" je Messwert");
    return unit.isEmpty() ? slopeNumber(slope) + per : QStringLiteral("%1 %2%3").arg(slopeNumber(slope), unit, per);
}

QString Run::name() const
{
    if (!title.trimmed().isEmpty())
        return title.trimmed();
    return taken.isValid() ? taken.toString(kTakenFormat) : path.section(QLatin1Char('/'), -1);
}

}  // namespace viewer
