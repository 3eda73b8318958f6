/*
 * Keeps the number only as the line's text: Value() parses it anew on each call and setValue()
 * writes it without a range check. The range is applied when stepping and when the focus leaves,
 * so in between Value() may lie outside it.
 */
#include "spinedit.h"

#include "Intedit.h"
#include "lineaccessible.h"

#include <QAccessible>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <algorithm>

TSpinEdit::TSpinEdit(QWidget* parent) : QAbstractSpinBox(parent)
{
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setKeyboardTracking(true);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setAccelerated(false);
    ui::installLineAccessible();
    // Stepping, typing and setValue all change the text; the value a reader
    // hears follows it.
    connect(lineEdit(), &QLineEdit::textChanged, this, [this] {
        QAccessibleValueChangeEvent event(this, Value());
        QAccessible::updateAccessibility(&event);
    });
}

std::int32_t TSpinEdit::Value() const
{
    std::int32_t value = 0;
    return textToNumber(lineEdit()->text(), value) ? value : MinValue;
}

void TSpinEdit::setValue(std::int32_t value) { lineEdit()->setText(QString::number(value)); }

void TSpinEdit::stepBy(int steps)
{
    // Summed in 64 bits, so a large step cannot overflow before the clamp: 95 plus one step of 10
    // gives 105, stored as 100 when the maximum is 100.
    const std::int64_t next = std::int64_t(Value()) + std::int64_t(steps) * Increment;
    setValue(std::int32_t(std::clamp<std::int64_t>(next, MinValue, MaxValue)));
    lineEdit()->selectAll();
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const
{
    // Both arrows stay enabled at the limits, where stepBy() merely clamps.
    return StepUpEnabled | StepDownEnabled;
}

void TSpinEdit::keyPressEvent(QKeyEvent* event)
{
    const QString typed = event->text();
    if (typed.size() == 1 && typed.at(0).isPrint()) {
        const QChar c = typed.at(0);
        // isDigit() also accepts digits of other scripts; the second test keeps only 0 to 9.
        const bool allowed = c.isDigit() && c.unicode() < 128;
        const QString separator = QLocale().decimalPoint();
        if (!allowed && c != QLatin1Char('+') && c != QLatin1Char('-') && QString(c) != separator) {
            // Accepted though dropped, so the key does not travel on to the parent widget.
            event->accept();
            return;
        }
    }
    QAbstractSpinBox::keyPressEvent(event);
}

void TSpinEdit::focusOutEvent(QFocusEvent* event)
{
    std::int32_t value = 0;
    // Text that does not convert is left standing, and Value() then gives the minimum. The clamp
    // precedes the base handler, which emits editingFinished, so its listeners read the corrected
    // value.
    if (textToNumber(lineEdit()->text(), value) && (value < MinValue || value > MaxValue))
        setValue(std::clamp(value, MinValue, MaxValue));
    QAbstractSpinBox::focusOutEvent(event);
}
