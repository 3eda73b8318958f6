#pragma once

#include <QGroupBox>

class QButtonGroup;

// Radio group: a captioned frame with one radio button per item.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent = nullptr);

    int ItemIndex() const;
    void setItemIndex(int index);

private:
    QButtonGroup* m_buttons;
};
