#include "modal.h"

#include "dialogframes.h"
#include "savefiledialog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace ui {

namespace {

QMessageBox::Icon qtIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::Warning: return QMessageBox::Warning;
    case MessageIcon::Error: return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

// How long a closed dialog may take to leave the screen; the window manager
// takes a few milliseconds as a rule.
constexpr int kDialogGoneTimeoutMs = 250;

class RealDialogs : public ModalSeam {
public:
    void showMessage(const MessageBox& box) override
    {
        // Application-modal and centred on the screen, not on the window.
        QMessageBox mb(qtIcon(box.icon), box.title, box.text, QMessageBox::NoButton);
        mb.setWindowModality(Qt::ApplicationModal);
        mb.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        mb.adjustSize();
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            mb.move(area.center() - QPoint(mb.width() / 2, mb.height() / 2));
        }
        mb.exec();
    }

    std::optional<QString> getSaveFileName(const SaveDialogRequest& request) override
    {
        // After a choice the caller paints its window at once, before work
        // that holds the event loop; that paint shows only once the dialog
        // and its completion list are off the screen, which the window
        // manager does in its own time. Their windows are noted when the
        // choice is made, while they are still shown.
        DialogFrames frames;
        std::optional<QString> chosen;
        {
            SaveFileDialog dialog(QApplication::activeWindow(), request.title, request.acceptChoice);
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setFileMode(QFileDialog::AnyFile);
            dialog.setDefaultSuffix(request.defaultSuffix);
            dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
            dialog.setOption(QFileDialog::ReadOnly, false);
            if (!request.initialFolder.isEmpty())
                dialog.setDirectory(request.initialFolder);
            if (!request.initialFileName.isEmpty())
                dialog.selectFile(request.initialFileName);
            QObject::connect(&dialog, &QFileDialog::fileSelected, &dialog, [&] { frames.note(dialog); });
            if (dialog.exec() == QDialog::Accepted && !dialog.chosen().isEmpty())
                chosen = dialog.chosen();
        }
        if (chosen)
            frames.waitUntilGone(kDialogGoneTimeoutMs);
        return chosen;
    }

    bool askYesNo(const Question& question) override
    {
        // Over the dialog that asks, or centred on the screen.
        QMessageBox mb(QMessageBox::Warning, question.title, question.text, QMessageBox::NoButton,
                       QApplication::activeModalWidget());
        mb.setWindowModality(Qt::ApplicationModal);
        QPushButton* yes = mb.addButton(QStringLiteral("&Ja"), QMessageBox::YesRole);
        QPushButton* no = mb.addButton(QStringLiteral("&Nein"), QMessageBox::NoRole);
        mb.setDefaultButton(no);
        mb.setEscapeButton(no);
        mb.exec();
        return mb.clickedButton() == yes;
    }
};

RealDialogs& realDialogs()
{
    static RealDialogs dialogs;
    return dialogs;
}

ModalSeam* g_seam = nullptr;

}  // namespace

ModalSeam& modal() { return g_seam ? *g_seam : realDialogs(); }

void setModalSeam(ModalSeam* seam) { g_seam = seam; }

void showMessage(MessageKind kind, const QString& title, const QString& text, MessageIcon icon)
{
    modal().showMessage(MessageBox{kind, title, text, icon});
}

bool askYesNo(const QString& title, const QString& text) { return modal().askYesNo(Question{title, text}); }

}  // namespace ui
