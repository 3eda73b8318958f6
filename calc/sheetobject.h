#pragma once
// "Worksheet": one sheet of a workbook.

#include "bookobject.h"

#include <memory>

namespace calc {

class RangeObject;

class SheetObject : public BookObject {
public:
    SheetObject(std::shared_ptr<Session> s, std::shared_ptr<Book> book, std::shared_ptr<Sheet> sheet);

private:
    std::shared_ptr<Sheet> m_sheet;
    std::shared_ptr<RangeObject> m_cell;  // the spare of Cells
};

// The workbook's active sheet.
ole::Variant sheetObject(const std::shared_ptr<Session>& s, const std::shared_ptr<Book>& book);

}  // namespace calc
