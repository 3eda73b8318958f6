#include "savedialog.h"

#include "dialogframes.h"
#include "modal.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWidget>

QString ui::documentsFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

QString TSaveDialog::startFolder() { return ui::documentsFolder(); }

QString TSaveDialog::completed(const QString& chosen) const
{
    QString path = chosen;
    // A name typed without an extension gets the default one; "Messung Nr. 1"
    // has none: an extension holds no blanks.
    const QString suffix = QFileInfo(path).suffix();
    const bool hasExtension = !suffix.isEmpty() && !suffix.contains(QLatin1Char(' '));
    if (!DefaultExt.isEmpty() && !hasExtension)
        path += QLatin1Char('.') + DefaultExt;
    return QFileInfo(path).absoluteFilePath();
}

bool TSaveDialog::mayReplace(const QString& path) const
{
    const QFileInfo target(path);
    if (!target.exists() || target.isDir())
        return true;
    // The question a German desktop asks; "Nein" is the answer of a habitual Enter.
    const QString note = ExistingFileNote ? ExistingFileNote(target.absoluteFilePath()) : QString();
    return ui::askYesNo(Title, QStringLiteral("Die Datei „%1“ existiert bereits. %2Möchten Sie sie ersetzen?")
                                   .arg(target.fileName(), note.isEmpty() ? QString() : note + u' '));
}

bool TSaveDialog::Execute()
{
    ui::SaveDialogRequest request{Title, DefaultExt, FileName, FileName.isEmpty() ? startFolder() : QString(), {}};
    request.acceptChoice = [this](const QString& chosen) { return mayReplace(completed(chosen)); };
    const std::optional<QString> chosen = ui::modal().getSaveFileName(request);
    // What follows may hold the event loop for a while (the office takes
    // about 1.5 s to start), so the window is painted anew at once: the
    // closed dialog and its completion list do not stay on it, to be typed
    // into. A paint only: no queued input, timer or handler runs.
    if (auto* owner = qobject_cast<QWidget*>(parent()); owner && owner->isVisible())
        ui::paintNow(*owner->window());
    if (!chosen || chosen->isEmpty())
        return false;
    FileName = completed(*chosen);
    return true;
}
