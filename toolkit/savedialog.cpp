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

bool TSaveDialog::Execute()
{
    const std::optional<QString> chosen = ui::modal().getSaveFileName(
        ui::SaveDialogRequest{Title, DefaultExt, FileName, FileName.isEmpty() ? startFolder() : QString()});
    // What follows may hold the event loop for a while (the office takes
    // about 1.5 s to start), so the window is painted anew at once: the
    // closed dialog and its completion list do not stay on it, to be typed
    // into. A paint only: no queued input, timer or handler runs.
    if (auto* owner = qobject_cast<QWidget*>(parent()); owner && owner->isVisible())
        ui::paintNow(*owner->window());
    if (!chosen || chosen->isEmpty())
        return false;
    QString path = *chosen;
    // A name typed without an extension gets the default one; "Messung Nr. 1"
    // has none: an extension holds no blanks.
    const QString suffix = QFileInfo(path).suffix();
    const bool hasExtension = !suffix.isEmpty() && !suffix.contains(QLatin1Char(' '));
    if (!DefaultExt.isEmpty() && !hasExtension)
        path += QLatin1Char('.') + DefaultExt;
    FileName = QFileInfo(path).absoluteFilePath();
    return true;
}
