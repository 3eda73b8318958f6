#pragma once
// TIntEdit: a single-line edit field with an integer view of its text.
// It filters no keystrokes; only reading Number interprets the text.

#include <QLineEdit>
#include <cstdint>

// Reads a text as a signed 32-bit integer: leading blanks (code 32 only)
// skipped, then "$" and 1 to 8 significant hex digits taken as a 32-bit
// pattern, or an optional sign and decimal digits within range, up to the
// end of the text. False when the text does not convert.
bool textToNumber(const QString& text, std::int32_t& out);

class TIntEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TIntEdit(QWidget* parent = nullptr);

    // The text converted, 0 when it does not convert.
    std::int32_t Number() const;
    // Replaces the text by the value's plain decimal form.
    void setNumber(std::int32_t value);
};
