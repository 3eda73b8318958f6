/*
 * Implements the cell object whose members callers invoke by name. The handlers read the sheet,
 * row and column from the object at each call, which is what lets cellObject move an existing
 * object to another cell. Writes go into the session's buffer and reads flush it first. Rows and
 * columns count from 1 here and from 0 in the office.
 */
#include "rangeobject.h"

#include "session.h"
#include "unoutil.h"

#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/table/CellContentType.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/text/XText.hpp>

using namespace css;
using ole::Args;
using ole::InvokeKind;
using ole::Variant;

namespace calc {

namespace {

// Sees only what the office already holds, so the caller flushes the buffer first.
Variant readCell(const Sheet& sheet, int row, int column)
{
    const uno::Reference<table::XCell> cell = sheet.sheet->getCellByPosition(column - 1, row - 1);
    switch (cell->getType()) {
    case table::CellContentType_EMPTY:
        return {};
    case table::CellContentType_VALUE:
        return Variant(cell->getValue());
    case table::CellContentType_TEXT:
        return Variant(fromOU(uno::Reference<text::XText>(cell, uno::UNO_QUERY_THROW)->getString()));
    default: {
        // A formula: its result, number or text.
        const uno::Reference<sheet::XCellRangeData> data(
            sheet.sheet->getCellRangeByPosition(column - 1, row - 1, column - 1, row - 1), uno::UNO_QUERY_THROW);
        // The range is a single cell, so its data is one row with one entry. A result that is
        // neither number nor text reads as empty.
        const uno::Any result = data->getDataArray()[0][0];
        double d = 0;
        OUString s;
        if (result >>= d)
            return Variant(d);
        if (result >>= s)
            return Variant(fromOU(s));
        return {};
    }
    }
}

}  // namespace

RangeObject::RangeObject(std::shared_ptr<Session> s, std::shared_ptr<Book> book, std::shared_ptr<Sheet> sheet, int row,
                         int column)
    : BookObject(std::move(s), std::move(book)), m_sheet(std::move(sheet)), m_row(row), m_column(column)
{
    member(QStringLiteral("Select"), [this](InvokeKind, const Args&) {
        usable();
        // Before the cell is recorded: a change of sheet flushes pending cells, and that flush
        // still shows the old selection.
        m_session->selectSheet(*m_book, m_sheet);
        m_book->row = m_row;
        m_book->column = m_column;
        return Variant();
    });
    // Forwards by number rather than by name, so the numbering of the members must hold when
    // others are added.
    member(QStringLiteral("Activate"), [this](InvokeKind k, const Args& a) { return invoke(1, k, a, 0); });
    member(QStringLiteral("Value"), [this](InvokeKind kind, const Args& args) {
        usable();
        if (kind == InvokeKind::PropertyPut) {
            const Variant& v = argument(args, QStringLiteral("Value"), 0);
            // The session turns text that is a plain number into one: "12.5" is stored as 12.5,
            // "12a" as text. An empty value writes empty text.
            m_session->write(m_sheet, m_row, m_column, v.isEmpty() ? QString() : v.toText());
            return Variant();
        }
        // Without this, a value just written to the cell could still be in the buffer and the old
        // content would be returned.
        m_session->flush();
        return readCell(*m_sheet, m_row, m_column);
    });
    member(QStringLiteral("Row"), [this](InvokeKind, const Args&) { return Variant(std::int32_t(m_row)); });
    member(QStringLiteral("Column"), [this](InvokeKind, const Args&) { return Variant(std::int32_t(m_column)); });
}

Variant cellObject(std::shared_ptr<RangeObject>& spare, const std::shared_ptr<Session>& s,
                   const std::shared_ptr<Book>& book, const std::shared_ptr<Sheet>& sheet, int row, int column)
{
    // A count of 1 means that only spare holds the object. One still held elsewhere must keep its
    // cell, so it is left to its holder and replaced in spare.
    if (spare && spare.use_count() == 1 && spare->m_session == s) {
        spare->m_book = book;
        spare->m_sheet = sheet;
        spare->m_row = row;
        spare->m_column = column;
    } else {
        spare = std::make_shared<RangeObject>(s, book, sheet, row, column);
    }
    return Variant(std::shared_ptr<ole::Dispatch>(spare));
}

Variant activeCellObject(std::shared_ptr<RangeObject>& spare, const std::shared_ptr<Session>& s,
                         const std::shared_ptr<Book>& book)
{
    // A workbook without sheets has no active one.
    if (!book->activeSheet)
        failWith(QStringLiteral("Kein Tabellenblatt aktiv"));
    return cellObject(spare, s, book, book->activeSheet, book->row, book->column);
}

}  // namespace calc
