#pragma once
// A single-line text field as assistive technology sees it, for every
// QLineEdit of the program (our integer fields, the selectors' lines, the
// firmware loader's file field), and every spin field, whose text is its
// line's.
//
// Qt 6.4's own interface loops for good when a reader asks for the word or
// sentence at the text's end: its search for the next boundary compares the
// finder's -1 ("none left") with the length and never stops, at 100% CPU on
// the GUI thread, deaf even to SIGTERM. Here every boundary search is a walk
// over the text that ends at its end, and a question at the end is answered
// there, with the empty text.

#include <QAccessibleWidget>
#include <memory>

class QAbstractSpinBox;
class QLineEdit;

namespace ui {

// Installs the interfaces for every line edit and spin field of the
// program; once is enough, more calls do nothing.
void installLineAccessible();

// The text at, before or after an offset of a single line, by the boundaries
// a reader asks for. Offsets outside the text give an empty text at -1.
struct TextPiece {
    QString text;
    int start = -1;
    int end = -1;
};
enum class Around { Before, At, After };
TextPiece linePiece(const QString& text, int offset, QAccessible::TextBoundaryType boundary, Around where);

class LineAccessible : public QAccessibleWidget,
                       public QAccessibleTextInterface,
                       public QAccessibleEditableTextInterface {
public:
    explicit LineAccessible(QLineEdit* edit);

    QLineEdit* lineEdit() const;

    // QAccessibleInterface
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text t, const QString& text) override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    // QAccessibleTextInterface
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                             int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                            int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

    // QAccessibleEditableTextInterface
    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int startOffset, int endOffset, const QString& text) override;

private:
    // The text as a reader may have it: stars for a hidden one.
    QString shownText() const;
    QString piece(int offset, QAccessible::TextBoundaryType boundary, Around where, int* start, int* end) const;
};

// A spin field: its range and value through the properties "minimum",
// "maximum", "value" and "singleStep" (QSpinBox's, and TSpinEdit's), its
// text that of its line, answered as above. Qt's own spin field interface
// makes a line interface of Qt's for its text, past any factory, so it
// loops as that does.
class SpinAccessible : public QAccessibleWidget,
                       public QAccessibleValueInterface,
                       public QAccessibleTextInterface,
                       public QAccessibleEditableTextInterface {
public:
    explicit SpinAccessible(QAbstractSpinBox* spin);

    QAbstractSpinBox* spinBox() const;

    // QAccessibleInterface
    QString text(QAccessible::Text t) const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    // QAccessibleValueInterface
    QVariant currentValue() const override;
    void setCurrentValue(const QVariant& value) override;
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override;

    // QAccessibleTextInterface and QAccessibleEditableTextInterface: the line's.
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                             int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                            int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;
    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int startOffset, int endOffset, const QString& text) override;

private:
    // The line's interface: the one the factory made, or, for a line whose
    // interface was made before the factory was installed, one of our own.
    LineAccessible* line() const;

    mutable std::unique_ptr<LineAccessible> m_ownLine;
};

}  // namespace ui
