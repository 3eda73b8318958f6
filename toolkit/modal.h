#pragma once
// The one seam for every modal thing the program shows: its own message
// boxes, the global error report, the file save dialog and its question.
// The program uses the real, modal Qt dialogs; tests install a seam that
// answers and records.

#include <QString>
#include <functional>
#include <optional>

namespace ui {

enum class MessageIcon { Information, Warning, Error };

enum class MessageKind {
    Message,      // a box of the program's own ("Warnung", "Information")
    ErrorReport,  // the application's global error report
    StartFailure, // the last-resort box before the window exists
};

struct MessageBox {
    MessageKind kind = MessageKind::Message;
    QString title;
    QString text;
    MessageIcon icon = MessageIcon::Information;
};

// A question before something that cannot be undone: "Ja" goes ahead.
struct Question {
    QString title;
    QString text;
};

struct SaveDialogRequest {
    QString title;             // "Export nach Excel"
    QString defaultSuffix;     // added when the chosen name has no extension
    QString initialFileName;   // empty the first time, then the last chosen name
    QString initialFolder;     // where the dialog opens while no name is offered
    // Called with each name the user chooses, while the dialog is still
    // open; false keeps it open, as it was, for another choice.
    std::function<bool(const QString& chosen)> acceptChoice;
};

class ModalSeam {
public:
    virtual ~ModalSeam() = default;
    // Shows a modal box with a single "OK" button and returns when it is closed.
    virtual void showMessage(const MessageBox& box) = 0;
    // Shows the save dialog; the chosen full path, or nothing when cancelled.
    // The name stands as typed: double quotes are part of it.
    virtual std::optional<QString> getSaveFileName(const SaveDialogRequest& request) = 0;
    // Shows a modal question with the buttons "Ja" and "Nein" (Alt+J and
    // Alt+N, as the desktop's own questions take them); true for "Ja". "Nein" is the default button and the answer of Escape, so a
    // habitual Enter changes nothing.
    virtual bool askYesNo(const Question& question) = 0;
};

// The seam in force: the real dialogs unless a test installed its own.
ModalSeam& modal();
// Installs a seam (nullptr restores the real dialogs). Not owned.
void setModalSeam(ModalSeam* seam);

// Shorthands for the program's own boxes.
void showMessage(MessageKind kind, const QString& title, const QString& text, MessageIcon icon);
bool askYesNo(const QString& title, const QString& text);

}  // namespace ui
