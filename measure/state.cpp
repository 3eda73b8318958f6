/*
 * Keeps one small file with the last transferred program and the count of the last complete
 * download, and tells from them whether a log may hold unkept values. Both keep functions go
 * through write, which replaces the whole file: keepTransfer starts a new state without a count,
 * keepCompleteDownload reads the old state first so that the program survives.
 */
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
    // QSaveFile does not create folders, so the folder has to exist before the file is opened;
    // mkpath also succeeds when it is already there.
    if (!QDir().mkpath(folder))
        return protocol::Failure{protocol::Failure::Kind::Unavailable,
                                 QStringLiteral("Der Ordner %1 konnte nicht angelegt werden.").arg(folder).toStdString()};
    // The settings' own lines, so the file reads as a run's settings do;
    // a heading of its own, and no title or note, which belong to runs.
    QStringList lines{QStringLiteral("# Quorvel: das zuletzt in den Brick übertragene Messprogramm")};
    // Without a transfer the default settings are written, each as "unbekannt"; readBrickState
    // then finds the program unknown and leaves lastTransfer empty.
    const QStringList settings = QString::fromUtf8(settingsText(state.lastTransfer.value_or(RunSettings{})))
                                     .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The note's line has to go for another reason too: parseSettings would take the count line
    // below it as part of the note.
    for (const QString& line : settings.mid(1))
        if (!line.startsWith(QLatin1Char('#')) && !line.startsWith(QStringLiteral("Titel:")) &&
            !line.startsWith(QStringLiteral("Versuch:")))
            lines << line;
    lines << kDownloaded + QStringLiteral(": ") +
                 (state.completeDownload ? QString::number(*state.completeDownload) : QStringLiteral("nichts"));
    const QByteArray text = (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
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
    // A second pass for the count, whose name parseSettings does not know and passes over.
    // "nichts" is no number, so completeDownload stays empty.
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

// The old count belonged to the previous program's values, so it is dropped here.
protocol::Result<> keepTransfer(const RunSettings& program) { return write(BrickState{program, std::nullopt}); }

protocol::Result<> keepCompleteDownload(int count)
{
    BrickState state = readBrickState();
    state.completeDownload = count;
    return write(state);
}

bool holdsUnkeptValues(const BrickState& state, int logCount)
{
    // An empty completeDownload differs from any number. With 20 kept, a log of 20 gives false and
    // one of 25 true; with nothing kept, 20 gives true.
    return logCount > 0 && state.completeDownload != logCount;
}

}  // namespace measure
