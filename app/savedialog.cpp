#include "savedialog.h"

#include "modal.h"

#include <QFileInfo>

bool TSaveDialog::Execute()
{
    const std::optional<QString> chosen = ui::modal().getSaveFileName(ui::SaveDialogRequest{Title, DefaultExt, FileName});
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
