#include "state.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace measure {

namespace {

const QString kDownloaded = QStringLiteral("Vollständig geladen");

protocol::Result<> write(const BrickState& state)
{
    const QString folder = stateFolder();
    if (!QDir().mkpath(folder))
        return protocol::Failure{protocol::Failure::Kind::Unavailable,
                                 QStringLiteral("Der Ordner %1 konnte nicht angelegt werden.").arg(folder).toStdString()};
    // The settings' own form, so the file reads as a run's settings do;
    // the download's count goes before "Versuch", which would take it.
    QByteArray text = settingsText(state.lastTransfer.value_or(RunSettings{}), QStringLiteral("zuletzt übertragen"));
    const qsizetype note = text.lastIndexOf("\nVersuch:");
    const QByteArray count = (kDownloaded + QStringLiteral(": ") +
                              (state.completeDownload ? QString::number(*state.completeDownload) : QStringLiteral("nichts")))
                                 .toUtf8();
    text.insert(note + 1, count + '\n');
    // In one step, as a run's settings: the old file stays whole until
    // the new one is.
    QSaveFile file(brickStatePath());
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        return protocol::Failure{protocol::Failure::Kind::Unavailable,
                                 QStringLiteral("%1 konnte nicht geschrieben werden (%2).")
                                     .arg(brickStatePath(), file.errorString())
                                     .toStdString()};
    return {};
}

}  // namespace

QString stateFolder()
{
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    const QString base = !state.isEmpty() && QDir::isAbsolutePath(state)
                             ? state
                             : QDir(QDir::homePath()).filePath(QStringLiteral(".local/state"));
    return QDir(base).filePath(QStringLiteral("quorvel"));
}

QString brickStatePath() { return QDir(stateFolder()).filePath(QStringLiteral("brick.txt")); }

BrickState readBrickState()
{
    QFile file(brickStatePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.readAll();
    BrickState state;
    const RunSettings program = parseSettings(text);
    if (!program.programUnknown())
        state.lastTransfer = program;
    for (const QString& line : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        if (!line.startsWith(kDownloaded + QLatin1Char(':')))
            continue;
        bool ok = false;
        const int count = line.mid(kDownloaded.size() + 1).trimmed().toInt(&ok);
        if (ok)
            state.completeDownload = count;
    }
    return state;
}

protocol::Result<> keepTransfer(const RunSettings& program) { return write(BrickState{program, std::nullopt}); }

protocol::Result<> keepCompleteDownload(int count)
{
    BrickState state = readBrickState();
    state.completeDownload = count;
    return write(state);
}

bool holdsUnkeptValues(const BrickState& state, int logCount)
{
    return logCount > 0 && state.completeDownload != logCount;
}

}  // namespace measure
