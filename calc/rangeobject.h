#pragma once
// "Range": one cell of a sheet, as Cells and ActiveCell hand it out.

#include "bookobject.h"

#include <memory>

namespace calc {

class RangeObject : public BookObject {
public:
    RangeObject(std::shared_ptr<Session> s, std::shared_ptr<Book> book, std::shared_ptr<Sheet> sheet, int row,
                int column);

private:
    std::shared_ptr<Sheet> m_sheet;
    int m_row;
    int m_column;
};

// The active cell of the workbook's active sheet.
ole::Variant cellObject(const std::shared_ptr<Session>& s, const std::shared_ptr<Book>& book);

}  // namespace calc
