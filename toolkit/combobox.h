#pragma once

#include <QComboBox>

// Drop-down list with an editable line. ItemIndex is -1 until an item is
// chosen; typed text is never added to the items.
class TComboBox : public QComboBox {
    Q_OBJECT
public:
    TComboBox(const QString& name, const QStringList& items, QWidget* parent = nullptr);

    int ItemIndex() const { return currentIndex(); }
    void setItemIndex(int index) { setCurrentIndex(index); }
};
