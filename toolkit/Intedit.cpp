/*
 * Converts between the text of an edit field and a signed 32-bit integer. Reading parses the
 * current text on each call, so no separate number has to be kept in step with it. The parser
 * tries the hex form first, then the signed decimal form, and writes its output only on success.
 */
#include "Intedit.h"

#include "lineaccessible.h"

namespace {

int hexDigit(char16_t u)
{
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

}  // namespace

bool textToNumber(const QString& text, std::int32_t& out)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i) == QLatin1Char(' '))
        ++i;
    if (i == n)
        return false;

    if (text.at(i) == QLatin1Char('$')) {
        ++i;
        if (i == n)
            return false;
        std::uint32_t pattern = 0;
        int significant = 0;
        for (; i < n; ++i) {
            const int digit = hexDigit(text.at(i).unicode());
            if (digit < 0)
                return false;
            if (significant > 0 || digit != 0)
                ++significant;
            // Leading zeros do not count, so "$00000000FF" still gives 255, while a ninth
            // significant digit would shift bits out of the pattern.
            if (significant > 8)
                return false;
            pattern = (pattern << 4) | std::uint32_t(digit);
        }
        // The top bit becomes the sign: "$FFFFFFFF" gives -1.
        out = static_cast<std::int32_t>(pattern);
        return true;
    }

    bool negative = false;
    if (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+')) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    if (i == n)
        return false;
    // Accumulate the magnitude in 64 bits; stop early once it leaves range.
    std::int64_t magnitude = 0;
    for (; i < n; ++i) {
        const char16_t u = text.at(i).unicode();
        if (u < u'0' || u > u'9')
            return false;
        magnitude = magnitude * 10 + (u - u'0');
        // 2^31 itself passes because "-2147483648" needs it; the range check below refuses it
        // without the minus. Stopping here also keeps long digit strings from overflowing the sum.
        if (magnitude > std::int64_t(1) << 31)
            return false;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX || value < INT32_MIN)
        return false;
    out = static_cast<std::int32_t>(value);
    return true;
}

TIntEdit::TIntEdit(QWidget* parent) : QLineEdit(parent) { ui::installLineAccessible(); }

std::int32_t TIntEdit::Number() const
{
    std::int32_t value = 0;
    return textToNumber(text(), value) ? value : 0;
}

void TIntEdit::setNumber(std::int32_t value) { setText(QString::number(value)); }
