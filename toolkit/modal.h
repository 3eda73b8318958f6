#pragma once
// The one seam for every modal thing the program shows: its own message
// boxes, its yes-or-no questions, the global error report and the file save
// dialog. The program uses
// the real, modal Qt dialogs; tests install a seam that answers and records.

#include <QString>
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
};

class ModalSeam {
public:
    virtual ~ModalSeam() = default;
    // Shows a modal box with a single "OK" button and returns when it is closed.
    virtual void showMessage(const MessageBox& box) = 0;
    // Shows a modal question with the buttons "Ja" and "Nein" ("Nein" the
    // default) and returns true for "Ja". A seam that answers no questions
    // says no, which leaves everything as it was.
    virtual bool ask(const Question& question)
    {
        static_cast<void>(question);
        return false;
    }
    // Shows the save dialog; the chosen full path, or nothing when cancelled.
    virtual std::optional<QString> getSaveFileName(const SaveDialogRequest& request) = 0;
};

// The seam in force: the real dialogs unless a test installed its own.
ModalSeam& modal();
// Installs a seam (nullptr restores the real dialogs). Not owned.
void setModalSeam(ModalSeam* seam);

// Shorthands for the program's own boxes.
void showMessage(MessageKind kind, const QString& title, const QString& text, MessageIcon icon);
bool ask(const QString& title, const QString& text);

}  // namespace ui
