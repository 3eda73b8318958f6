#include "savedialog.h"

#include "modal.h"

#include <QFileInfo>

bool TSaveDialog::Execute()
{
    const std::optional<QString> chosen = ui::modal().getSaveFileName(ui::SaveDialogRequest{Title, DefaultExt, FileName});
    if (!chosen || chosen->isEmpty())
        return false;
    QString path = *chosen;
    // A name typed without an extension gets the default one.
    if (!DefaultExt.isEmpty() && QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + DefaultExt;
    FileName = QFileInfo(path).absoluteFilePath();
    return true;
}
