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
    friend ole::Variant cellObject(std::shared_ptr<RangeObject>& spare, const std::shared_ptr<Session>& s,
                                   const std::shared_ptr<Book>& book, const std::shared_ptr<Sheet>& sheet, int row,
                                   int column);

    std::shared_ptr<Sheet> m_sheet;
    int m_row;
    int m_column;
};

// The object of one cell. An export asks for two for every cell it writes
// and lets each go at once: the one kept in spare is moved to the cell
// when nobody else holds it, else a new one is made and kept.
ole::Variant cellObject(std::shared_ptr<RangeObject>& spare, const std::shared_ptr<Session>& s,
                        const std::shared_ptr<Book>& book, const std::shared_ptr<Sheet>& sheet, int row, int column);
// The active cell of the workbook's active sheet.
ole::Variant activeCellObject(std::shared_ptr<RangeObject>& spare, const std::shared_ptr<Session>& s,
                              const std::shared_ptr<Book>& book);

}  // namespace calc
