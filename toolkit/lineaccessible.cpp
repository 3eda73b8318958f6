/*
 * Gives line edits and spin boxes accessibility interfaces through which a screen reader reads,
 * selects and edits their text. Once the factory is installed, Qt's queries for such widgets yield
 * a LineAccessible or a SpinAccessible. Questions about the text around an offset run through
 * piece to linePiece, which cuts the string with Qt's boundary finder; reads of the text go
 * through shownText, which masks hidden input. SpinAccessible answers for the number itself and
 * hands the text work to the LineAccessible of its inner line edit.
 */
#include "lineaccessible.h"

#include <QAbstractSpinBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QTextBoundaryFinder>
#include <QValidator>
#include <algorithm>

namespace ui {

namespace {

// Returning null for other objects lets Qt go on to the factories installed before this one. The
// casts test the object itself, so the class name is not needed.
QAccessibleInterface* lineFactory(const QString& /*className*/, QObject* object)
{
    // Asked with the most derived class name first, so every line edit,
    // whatever its class, gets this interface before Qt's own.
    if (auto* edit = qobject_cast<QLineEdit*>(object))
        return new LineAccessible(edit);
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(object))
        return new SpinAccessible(spin);
    return nullptr;
}

// The item of a word or sentence finder around offset (0 <= offset < n):
// from the last boundary at or before it that starts or ends an item, to the
// next one after it. Each walk moves one way only and stops at the text's
// ends, so it always ends.
TextPiece finderPiece(const QString& text, int offset, QTextBoundaryFinder::BoundaryType type)
{
    // Boundaries with neither reason are passed over. In "one, two" the break between the comma
    // and the space starts or ends no word, so the piece at offset 3 is ", " from 3 to 5.
    const auto reasons = QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem;
    QTextBoundaryFinder finder(type, text);
    finder.setPosition(offset);
    int start = offset;
    // For offset 5 in "one two" the finder steps back to 4, where "two" starts, and stops. Offset
    // 0 needs no step, and a finder with nothing further back gives -1, which counts as 0.
    while (start > 0 && !(finder.isAtBoundary() && (finder.boundaryReasons() & reasons))) {
        const qsizetype previous = finder.toPreviousBoundary();
        start = previous < 0 ? 0 : int(previous);
    }
    // The end is sought from the start just found, so both walks agree on the same piece.
    finder.setPosition(start);
    int end = start;
    for (;;) {
        const qsizetype next = finder.toNextBoundary();
        // The text's end closes the piece whether or not the finder calls it the end of an item.
        if (next < 0 || next >= text.size()) {
            end = int(text.size());
            break;
        }
        end = int(next);
        if (finder.boundaryReasons() & reasons)
            break;
    }
    return {text.mid(start, end - start), start, end};
}

// Needs 0 <= offset <= n, which linePiece checks first. The piece returned is half open: its end
// is the offset just after its last character.
TextPiece pieceAt(const QString& text, int offset, QAccessible::TextBoundaryType boundary)
{
    const int n = int(text.size());
    // At the text's end there is no character, word or sentence: the answer
    // is the empty text there.
    switch (boundary) {
    case QAccessible::CharBoundary:
        if (offset == n)
            return {QString(), n, n};
        {
            // Offsets count UTF-16 units, but a visible character may take several. With "e"
            // followed by a combining accent, offset 1 is inside the character, so the finder
            // steps back and the piece runs from 0 to 2.
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
            finder.setPosition(offset);
            if (!finder.isAtBoundary())
                finder.toPreviousBoundary();
            const int start = std::max(0, int(finder.position()));
            const qsizetype next = finder.toNextBoundary();
            const int end = next < 0 ? n : int(next);
            return {text.mid(start, end - start), start, end};
        }
    case QAccessible::WordBoundary:
    case QAccessible::SentenceBoundary:
        if (offset == n)
            return {QString(), n, n};
        return finderPiece(text, offset,
                           boundary == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                 : QTextBoundaryFinder::Sentence);
    case QAccessible::LineBoundary:
    case QAccessible::ParagraphBoundary:
    case QAccessible::NoBoundary:
        // One line: every offset, its end included, lies on it.
        return {text, 0, n};
    }
    // Reached only by a boundary value that none of the cases names.
    return {};
}

}  // namespace

// The static's initialiser runs once, so repeated calls install the factory a single time. Qt
// keeps the interfaces it has made, so this has to come before a field is first queried.
void installLineAccessible()
{
    static const bool installed = [] {
        QAccessible::installFactory(lineFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

// Finds the piece at offset, then looks one character before its start or right at its end for the
// neighbour. In "one two" with word boundaries, offset 5 lies in "two" (4 to 7); Before then asks
// at 3 and gets the space (3 to 4). Gaps between words are thus pieces of their own. An offset
// outside 0 to n gives an empty piece.
TextPiece linePiece(const QString& text, int offset, QAccessible::TextBoundaryType boundary, Around where)
{
    const int n = int(text.size());
    if (offset < 0 || offset > n)
        return {};
    // At offset n this is the empty piece at n for characters, words and sentences, so Before
    // still finds the last one: offset 7 in "one two" gives "two".
    const TextPiece at = pieceAt(text, offset, boundary);
    switch (where) {
    case Around::At:
        return at;
    case Around::Before:
        // The piece that ends where the one at offset starts.
        if (at.start <= 0 || boundary == QAccessible::LineBoundary || boundary == QAccessible::ParagraphBoundary
            || boundary == QAccessible::NoBoundary)
            return {};
        return pieceAt(text, at.start - 1, boundary);
    case Around::After:
        // Nothing follows a piece that reaches the text's end, and a single line has no
        // neighbouring line or paragraph.
        if (at.end >= n || boundary == QAccessible::LineBoundary || boundary == QAccessible::ParagraphBoundary
            || boundary == QAccessible::NoBoundary)
            return {};
        return pieceAt(text, at.end, boundary);
    }
    return {};
}

LineAccessible::LineAccessible(QLineEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}

// The constructor accepts only a QLineEdit, so the static cast holds.
QLineEdit* LineAccessible::lineEdit() const { return static_cast<QLineEdit*>(widget()); }

// The text as it may be told to a reader. Each UTF-16 unit of a masked field becomes one star, so
// offsets into the mask match those into the real text. PasswordEchoOnEdit is masked too, even
// while the user types.
QString LineAccessible::shownText() const
{
    switch (lineEdit()->echoMode()) {
    case QLineEdit::Normal:
        return lineEdit()->text();
    case QLineEdit::NoEcho:
        return {};
    default:
        return QString(lineEdit()->text().size(), QLatin1Char('*'));
    }
}

// An empty result falls through to the widget's general answer, and a description still empty
// after that becomes the placeholder. A description set on the widget therefore wins over the
// placeholder.
QString LineAccessible::text(QAccessible::Text t) const
{
    QString str;
    if (t == QAccessible::Value)
        str = shownText();
    if (str.isEmpty())
        str = QAccessibleWidget::text(t);
    if (str.isEmpty() && t == QAccessible::Description)
        str = lineEdit()->placeholderText();
    return str;
}

void LineAccessible::setText(QAccessible::Text t, const QString& text)
{
    if (t != QAccessible::Value) {
        QAccessibleWidget::setText(t, text);
        return;
    }
    // validate may change the text and the cursor it is given, so it works on a copy, and the
    // field receives the text as the validator left it. Intermediate input is refused as well as
    // invalid input; the field then keeps its old text.
    QString fixed = text;
    int cursor = 0;
    if (const QValidator* validator = lineEdit()->validator();
        validator && validator->validate(fixed, cursor) != QValidator::Acceptable)
        return;
    lineEdit()->setText(fixed);
}

QAccessible::State LineAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    if (lineEdit()->isReadOnly())
        s.readOnly = true;
    else
        s.editable = true;
    // NoEcho and PasswordEchoOnEdit count as password fields here, not just Password.
    if (lineEdit()->echoMode() != QLineEdit::Normal)
        s.passwordEdit = true;
    s.selectableText = true;
    return s;
}

void* LineAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The caller turns the void pointer back into the interface it asked for. Each interface base
    // has its own address within the object, so the cast to that base must come before the
    // conversion to void.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

// Both offsets are set to 0 first, so the caller gets defined values when nothing is selected or
// the index is not 0.
void LineAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || !lineEdit()->hasSelectedText())
        return;
    *startOffset = lineEdit()->selectionStart();
    *endOffset = lineEdit()->selectionEnd();
}

int LineAccessible::selectionCount() const { return lineEdit()->hasSelectedText() ? 1 : 0; }

// A line edit holds a single selection, so adding one replaces whatever was selected.
void LineAccessible::addSelection(int startOffset, int endOffset) { setSelection(0, startOffset, endOffset); }

void LineAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        lineEdit()->deselect();
}

void LineAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    // QLineEdit takes a start and a length: offsets 3 to 7 become start 3, length 4.
    if (selectionIndex == 0)
        lineEdit()->setSelection(startOffset, endOffset - startOffset);
}

int LineAccessible::cursorPosition() const { return lineEdit()->cursorPosition(); }

void LineAccessible::setCursorPosition(int position) { lineEdit()->setCursorPosition(position); }

// endOffset is exclusive, and an end past the text is cut off there by mid. The characters come
// from shownText, so a masked field yields stars.
QString LineAccessible::text(int startOffset, int endOffset) const
{
    if (startOffset > endOffset)
        return {};
    return shownText().mid(startOffset, endOffset - startOffset);
}

QString LineAccessible::piece(int offset, QAccessible::TextBoundaryType boundary, Around where, int* start,
                              int* end) const
{
    // Hidden input has no pieces to tell: the offsets become -1 before the caret or the text is
    // looked at.
    if (lineEdit()->echoMode() != QLineEdit::Normal) {
        *start = *end = -1;
        return {};
    }
    if (offset == -2)  // the caret, as the interface defines it
        offset = cursorPosition();
    const TextPiece p = linePiece(shownText(), offset, boundary, where);
    *start = p.start;
    *end = p.end;
    return p.text;
}

QString LineAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                         int* endOffset) const
{
    return piece(offset, boundaryType, Around::Before, startOffset, endOffset);
}

QString LineAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                        int* endOffset) const
{
    return piece(offset, boundaryType, Around::After, startOffset, endOffset);
}

QString LineAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                     int* endOffset) const
{
    return piece(offset, boundaryType, Around::At, startOffset, endOffset);
}

int LineAccessible::characterCount() const { return int(lineEdit()->text().size()); }

// The offset's left edge is the caret's centre, less the width of the text before the caret, plus
// the width of the text before the offset. With glyphs 8 pixels wide, the caret at position 2 and
// x 20, offset 5 starts at 20 - 16 + 40 = 44. The result is in screen coordinates; an offset
// without a shown character gives an empty rectangle.
QRect LineAccessible::characterRect(int offset) const
{
    const QString shown = shownText();
    if (offset < 0 || offset >= shown.size())
        return {};
    // Measured from the caret, whose place the field's own layout (margins,
    // scrolling) decides.
    QLineEdit* edit = lineEdit();
    const QFontMetrics metrics(edit->font());
    const int cursor = edit->cursorPosition();
    const QRect caret = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const int x0 = caret.center().x() - metrics.horizontalAdvance(shown.left(cursor))
        + metrics.horizontalAdvance(shown.left(offset));
    const QRect local(x0, caret.top(), metrics.horizontalAdvance(shown.at(offset)), caret.height());
    return QRect(edit->mapToGlobal(local.topLeft()), local.size());
}

// Gives the caret position nearest to the screen point, so a point beyond the last character gives
// the text's end.
int LineAccessible::offsetAtPoint(const QPoint& point) const
{
    return lineEdit()->cursorPositionAt(lineEdit()->mapFromGlobal(point));
}

void LineAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // The second call decides where the caret stays. A line edit keeps its caret in view, so the
    // start of the range is what remains visible if the range is wider than the field.
    lineEdit()->setCursorPosition(endIndex);
    lineEdit()->setCursorPosition(startIndex);
}

QString LineAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    // A plain field has no runs of attributes: one run, the whole text.
    *startOffset = offset < 0 ? -1 : 0;
    *endOffset = offset < 0 ? -1 : characterCount();
    return {};
}

void LineAccessible::deleteText(int startOffset, int endOffset)
{
    // The edit is made on the real text, not on the mask, and the whole text is then set again.
    // remove takes a count, hence the difference.
    lineEdit()->setText(lineEdit()->text().remove(startOffset, endOffset - startOffset));
}

void LineAccessible::insertText(int offset, const QString& text)
{
    lineEdit()->setText(lineEdit()->text().insert(offset, text));
    // setText leaves the caret at the end of the text, so it is put back behind the insertion:
    // three characters inserted at 2 leave it at 5.
    lineEdit()->setCursorPosition(offset + int(text.size()));
}

void LineAccessible::replaceText(int startOffset, int endOffset, const QString& text)
{
    lineEdit()->setText(lineEdit()->text().replace(startOffset, endOffset - startOffset, text));
}

// ---------------------------------------------------------------- SpinAccessible

namespace {

// A spin field's line is its child; the accessor is the spin field's own.
QLineEdit* spinLine(const QAbstractSpinBox* spin) { return spin->findChild<QLineEdit*>(); }

}  // namespace

SpinAccessible::SpinAccessible(QAbstractSpinBox* spin) : QAccessibleWidget(spin, QAccessible::SpinBox) {}

QAbstractSpinBox* SpinAccessible::spinBox() const { return static_cast<QAbstractSpinBox*>(widget()); }

// Prefers the interface Qt keeps for the inner line edit, which stays Qt's to delete. If that is
// of another class, one is made on the first call and owned here, so later calls reuse it.
LineAccessible* SpinAccessible::line() const
{
    if (auto* made = dynamic_cast<LineAccessible*>(QAccessible::queryAccessibleInterface(spinLine(spinBox()))))
        return made;
    if (!m_ownLine)
        m_ownLine = std::make_unique<LineAccessible>(spinLine(spinBox()));
    return m_ownLine.get();
}

QString SpinAccessible::text(QAccessible::Text t) const
{
    // The spin box's own text includes any prefix and suffix, as the user sees it.
    if (t == QAccessible::Value)
        return spinBox()->text();
    return QAccessibleWidget::text(t);
}

void* SpinAccessible::interface_cast(QAccessible::InterfaceType type)
{
    switch (type) {
    case QAccessible::ValueInterface:
        return static_cast<QAccessibleValueInterface*>(this);
    case QAccessible::TextInterface:
        return static_cast<QAccessibleTextInterface*>(this);
    case QAccessible::EditableTextInterface:
        return static_cast<QAccessibleEditableTextInterface*>(this);
    default:
        return QAccessibleWidget::interface_cast(type);
    }
}

// QAbstractSpinBox declares no value or range of its own, so these are reached by property name.
// That serves QSpinBox and QDoubleSpinBox alike; a class without such a property yields an invalid
// QVariant.
QVariant SpinAccessible::currentValue() const { return spinBox()->property("value"); }

// For Qt's numeric spin boxes the property's setter keeps the value within the range.
void SpinAccessible::setCurrentValue(const QVariant& value) { spinBox()->setProperty("value", value); }

QVariant SpinAccessible::maximumValue() const { return spinBox()->property("maximum"); }

QVariant SpinAccessible::minimumValue() const { return spinBox()->property("minimum"); }

QVariant SpinAccessible::minimumStepSize() const { return spinBox()->property("singleStep"); }

// From here on, offsets refer to the inner line's text, prefix and suffix included.
void SpinAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    line()->selection(selectionIndex, startOffset, endOffset);
}

int SpinAccessible::selectionCount() const { return line()->selectionCount(); }

void SpinAccessible::addSelection(int startOffset, int endOffset) { line()->addSelection(startOffset, endOffset); }

void SpinAccessible::removeSelection(int selectionIndex) { line()->removeSelection(selectionIndex); }

void SpinAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    line()->setSelection(selectionIndex, startOffset, endOffset);
}

int SpinAccessible::cursorPosition() const { return line()->cursorPosition(); }

void SpinAccessible::setCursorPosition(int position) { line()->setCursorPosition(position); }

QString SpinAccessible::text(int startOffset, int endOffset) const { return line()->text(startOffset, endOffset); }

QString SpinAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                         int* endOffset) const
{
    return line()->textBeforeOffset(offset, boundaryType, startOffset, endOffset);
}

QString SpinAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                        int* endOffset) const
{
    return line()->textAfterOffset(offset, boundaryType, startOffset, endOffset);
}

QString SpinAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                     int* endOffset) const
{
    return line()->textAtOffset(offset, boundaryType, startOffset, endOffset);
}

int SpinAccessible::characterCount() const { return line()->characterCount(); }

QRect SpinAccessible::characterRect(int offset) const { return line()->characterRect(offset); }

int SpinAccessible::offsetAtPoint(const QPoint& point) const { return line()->offsetAtPoint(point); }

void SpinAccessible::scrollToSubstring(int startIndex, int endIndex) { line()->scrollToSubstring(startIndex, endIndex); }

QString SpinAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    return line()->attributes(offset, startOffset, endOffset);
}

void SpinAccessible::deleteText(int startOffset, int endOffset) { line()->deleteText(startOffset, endOffset); }

void SpinAccessible::insertText(int offset, const QString& text) { line()->insertText(offset, text); }

void SpinAccessible::replaceText(int startOffset, int endOffset, const QString& text)
{
    line()->replaceText(startOffset, endOffset, text);
}

}  // namespace ui
