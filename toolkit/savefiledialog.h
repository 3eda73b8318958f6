#pragma once
// The save dialog the program shows: Qt's own, except that the name typed is
// the name, and that each choice is put to the caller's check while the
// dialog is still open.

#include <QFileDialog>
#include <QString>
#include <functional>

namespace ui {

// Qt's own dialog reads a typed name that holds a double quote as a list of
// quoted names ('"a" "b"') and, saving, takes the first of them:
// 'Messung "A".xls' became "A.xls". One file is saved, so the name typed is
// the name, quotes and all. Each choice is put to the caller's check while
// the dialog is still open.
class SaveFileDialog : public QFileDialog {
public:
    SaveFileDialog(QWidget* parent, const QString& title, std::function<bool(const QString&)> acceptChoice);
    // The full path chosen; empty until a choice was taken.
    const QString& chosen() const { return m_chosen; }

    void accept() override;

private:
    std::function<bool(const QString&)> m_acceptChoice;
    QString m_chosen;
};

}  // namespace ui
