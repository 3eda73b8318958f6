#pragma once

#include "sheet.h"

#include <com/sun/star/uno/Any.hxx>

#include <map>
#include <memory>
#include <utility>

namespace calc {

// Cell writes collected and sent in rectangular blocks: one round trip per
// block instead of one per cell.
class WriteBuffer {
public:
    bool empty() const { return m_cells.empty(); }
    std::size_t size() const { return m_cells.size(); }
    const std::shared_ptr<Sheet>& sheet() const { return m_sheet; }
    void put(const std::shared_ptr<Sheet>& sheet, int row, int column, css::uno::Any value);
    // Sends everything; the buffer is empty afterwards even when sending fails.
    void flush();
    void drop();

private:
    std::shared_ptr<Sheet> m_sheet;
    std::map<std::pair<int, int>, css::uno::Any> m_cells;  // (row, column) from 1
};

}  // namespace calc
