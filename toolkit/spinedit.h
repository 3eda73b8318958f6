#pragma once

#include <QAbstractSpinBox>
#include <cstdint>

// Spin field: the value is read from the text by the integer field's rules,
// the minimum when that fails; reading applies no range. Typing accepts only
// digits, signs and the locale's decimal separator (control keys pass);
// leaving the field clamps a value that converts into the range.
// A screen reader reads the range and the value through the properties that
// Qt's spin box interface asks for, and hears every change of the value.
class TSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
    Q_PROPERTY(int value READ Value WRITE setValue)
    Q_PROPERTY(int minimum READ minimum)
    Q_PROPERTY(int maximum READ maximum)
    Q_PROPERTY(int singleStep READ singleStep)
public:
    explicit TSpinEdit(QWidget* parent = nullptr);

    int MinValue = 0;
    int MaxValue = 100;
    int Increment = 1;

    int minimum() const { return MinValue; }
    int maximum() const { return MaxValue; }
    int singleStep() const { return Increment; }

    std::int32_t Value() const;
    void setValue(std::int32_t value);

    void stepBy(int steps) override;
    using QAbstractSpinBox::lineEdit;

protected:
    StepEnabled stepEnabled() const override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};
