/*
 * Puts message boxes and the save-file question behind one replaceable interface. modal() gives
 * the seam set by setModalSeam or, while that is null, the real Qt dialogs, which block until the
 * user closes them. The seam is held as a plain pointer and never deleted here, so it must outlive
 * its use.
 */
#include "modal.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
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
    // A value not handled above gives a box without an icon.
    return QMessageBox::NoIcon;
}

class RealDialogs : public ModalSeam {
public:
    void showMessage(const MessageBox& box) override
    {
        // Application-modal and centred on the screen, not on the window.
        QMessageBox mb(qtIcon(box.icon), box.title, box.text, QMessageBox::NoButton);
        mb.setWindowModality(Qt::ApplicationModal);
        mb.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        // The size must be settled before the move, which centres by width and height: a 400 x 200
        // box in a 1920 x 1080 area at the origin goes to 759, 439.
        mb.adjustSize();
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            mb.move(area.center() - QPoint(mb.width() / 2, mb.height() / 2));
        }
        mb.exec();
    }

    std::optional<QString> getSaveFileName(const SaveDialogRequest& request) override
    {
        QFileDialog dialog(QApplication::activeWindow(), request.title);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(request.defaultSuffix);
        // An existing file is accepted without a question, and its path is returned like a new
        // one.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        dialog.setOption(QFileDialog::ReadOnly, false);
        if (!request.initialFileName.isEmpty())
            dialog.selectFile(request.initialFileName);
        // Cancelling gives nullopt, which TSaveDialog::Execute turns into false.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().constFirst();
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

}  // namespace ui
