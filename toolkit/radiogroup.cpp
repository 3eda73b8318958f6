/*
 * Stacks radio buttons in a button group whose ids are the item positions, so the index is read
 * and set through the group alone.
 */
#include "radiogroup.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QRadioButton>
#include <QVBoxLayout>

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), m_buttons(new QButtonGroup(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 2, 4, 2);
    layout->setSpacing(0);
    int id = 0;
    for (const QString& item : items) {
        auto* button = new QRadioButton(item, this);
        m_buttons->addButton(button, id++);
        layout->addWidget(button);
    }
}

// -1 while no button is checked.
int TRadioGroup::ItemIndex() const { return m_buttons->checkedId(); }

void TRadioGroup::setItemIndex(int index)
{
    if (QAbstractButton* button = m_buttons->button(index)) {
        button->setChecked(true);
    } else if (QAbstractButton* checked = m_buttons->checkedButton()) {
        // An exclusive group won't let its checked button be unchecked, so exclusivity is lifted
        // briefly. An index without a button, such as -1 or 3 among three items, thus clears the
        // choice.
        m_buttons->setExclusive(false);
        checked->setChecked(false);
        m_buttons->setExclusive(true);
    }
}
