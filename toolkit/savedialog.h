#pragma once
// TSaveDialog: the toolkit's file save dialog as a non-visual component of
// the window. It remembers the name last chosen and offers it next time.

#include <QObject>
#include <QString>
#include <functional>

class TSaveDialog : public QObject {
    Q_OBJECT
public:
    explicit TSaveDialog(QObject* owner) : QObject(owner) {}

    QString Title;
    QString DefaultExt;  // without the dot; added to a name typed without extension
    QString FileName;    // in: offered at the start; out: the chosen full path
    // A sentence about a chosen file that exists, put into the question
    // before it is replaced (e.g. who has it open); none when empty.
    std::function<QString(const QString& path)> ExistingFileNote;

    // Shows the dialog modally (through ui::modal()); true when a file was
    // chosen, false when cancelled. A cancel leaves FileName as it was.
    // While FileName is empty the dialog opens in startFolder(). A chosen
    // file that exists is replaced only after a "Ja" to the question;
    // "Nein" returns to the dialog.
    bool Execute();

    // ui::documentsFolder().
    static QString startFolder();

private:
    // The full path a choice stands for, with the default extension.
    QString completed(const QString& chosen) const;
    // True unless the file exists and the user answers "Nein".
    bool mayReplace(const QString& path) const;
};

namespace ui {
// The user's documents folder as the desktop names it (XDG), else the home
// folder: not the program's working folder, which is "/" when it was
// started from a menu.
QString documentsFolder();
}  // namespace ui
