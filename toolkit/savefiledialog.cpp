/*
 * Takes over the moment of acceptance: accept() works out one path, by hand if the typed name
 * holds a double quote and from Qt's selection otherwise, puts it to the callback, and only then
 * records it and closes.
 */
#include "savefiledialog.h"

#include <QFileInfo>
#include <QLineEdit>

namespace ui {

SaveFileDialog::SaveFileDialog(QWidget* parent, const QString& title, std::function<bool(const QString&)> acceptChoice)
    : QFileDialog(parent, title), m_acceptChoice(std::move(acceptChoice))
{
}

void SaveFileDialog::accept()
{
    auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    const QString typed = edit ? edit->text() : QString();
    const bool quoted = typed.contains(QLatin1Char('"'));
    QString path;
    if (quoted) {
        // An absolute typed path stays as it is; a relative one is taken from the folder shown.
        path = directory().absoluteFilePath(typed);
        if (QFileInfo(path).isDir()) {
            setDirectory(path);
            edit->clear();
            return;
        }
        if (QFileInfo(path).suffix().isEmpty() && !defaultSuffix().isEmpty())
            path += QLatin1Char('.') + defaultSuffix();
    } else {
        path = selectedFiles().value(0);
        // Folders, "..", and an empty name: Qt's own handling.
        if (path.isEmpty() || typed == QStringLiteral("..") || QFileInfo(path).isDir()) {
            QFileDialog::accept();
            return;
        }
    }
    // A refusal returns before anything is stored or closed, so chosen() keeps its old value.
    if (m_acceptChoice && !m_acceptChoice(path))
        return;
    m_chosen = path;
    if (quoted) {
        // QFileDialog::accept() would parse the quotes, so it is bypassed and its signal sent
        // here, before closing, while listeners still find the dialog shown.
        emit fileSelected(path);
        QDialog::accept();
    } else {
        QFileDialog::accept();
    }
}

}  // namespace ui
