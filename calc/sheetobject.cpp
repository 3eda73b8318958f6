/*
 * Answers the automation calls on one sheet. The members registered here work on the session, book
 * and sheet the object was built with, so it keeps its sheet when another one becomes active.
 * Select hands that sheet to the session, and Cells checks its two numbers before it asks for a
 * cell object. sheetObject wraps whichever sheet is active at the time of the call, and fails if
 * there is none.
 */
#include "sheetobject.h"

#include "rangeobject.h"
#include "session.h"

using ole::Args;
using ole::InvokeKind;
using ole::Variant;

namespace calc {

namespace {

constexpr int kMaxRows = 1048576;
constexpr int kMaxColumns = 16384;

// Both numbers count from 1 and the limits belong to the sheet: row 1048576 passes, row 0 and row
// 1048577 fail.
void checkCell(int row, int column)
{
    if (row < 1 || row > kMaxRows || column < 1 || column > kMaxColumns)
        failWith(QStringLiteral("Zelle (%1, %2) liegt außerhalb der Tabelle").arg(row).arg(column));
}

}  // namespace

SheetObject::SheetObject(std::shared_ptr<Session> s, std::shared_ptr<Book> book, std::shared_ptr<Sheet> sheet)
    : BookObject(std::move(s), std::move(book)), m_sheet(std::move(sheet))
{
    member(QStringLiteral("Select"), [this](InvokeKind, const Args&) {
        usable();
        m_session->selectSheet(*m_book, m_sheet);
        return Variant();
    });
    member(QStringLiteral("Activate"), [this](InvokeKind k, const Args& a) { return invoke(1, k, a, 0); });
    member(QStringLiteral("Name"), [this](InvokeKind, const Args&) { return Variant(m_sheet->name); });
    member(QStringLiteral("Cells"), [this](InvokeKind, const Args& args) {
        usable();
        const int row = argument(args, QStringLiteral("RowIndex"), 0).toInt32();
        const int column = argument(args, QStringLiteral("ColumnIndex"), 1).toInt32();
        checkCell(row, column);
        return cellObject(m_cell, m_session, m_book, m_sheet, row, column);
    });
}

Variant sheetObject(const std::shared_ptr<Session>& s, const std::shared_ptr<Book>& book)
{
    if (!book->activeSheet)
        failWith(QStringLiteral("Kein Tabellenblatt aktiv"));
    return Variant(std::shared_ptr<ole::Dispatch>(std::make_shared<SheetObject>(s, book, book->activeSheet)));
}

}  // namespace calc
