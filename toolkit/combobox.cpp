#include "combobox.h"

#include "lineaccessible.h"

#include <QLineEdit>

TComboBox::TComboBox(const QString& name, const QStringList& items, QWidget* parent) : QComboBox(parent)
{
    ui::installLineAccessible();
    setObjectName(name);
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    addItems(items);
    setCurrentIndex(-1);
    setEditText(name);
    // A name wider than the field shows its beginning, not its end.
    lineEdit()->setCursorPosition(0);
    // What the user types selects the item of that text, any other text
    // none: the upload then sends -1 instead of an item the field no longer
    // shows. No inline completion, so the field shows what was typed.
    setCompleter(nullptr);
    connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
        const int match = findText(text, Qt::MatchFixedString);
        if (match == currentIndex())
            return;
        const int cursor = lineEdit()->cursorPosition();
        setCurrentIndex(match);
        if (match < 0) {
            lineEdit()->setText(text);
            lineEdit()->setCursorPosition(cursor);
        }
    });
}
