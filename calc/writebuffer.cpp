#include "writebuffer.h"

#include <com/sun/star/sheet/XCellRangeData.hpp>

#include <vector>

using namespace css;

namespace calc {

void WriteBuffer::put(const std::shared_ptr<Sheet>& sheet, int row, int column, uno::Any value)
{
    m_sheet = sheet;
    m_cells[{row, column}] = std::move(value);
}

void WriteBuffer::drop()
{
    m_cells.clear();
    m_sheet.reset();
}

void WriteBuffer::flush()
{
    if (m_cells.empty())
        return;
    const std::shared_ptr<Sheet> sheet = m_sheet;
    std::map<std::pair<int, int>, uno::Any> cells;
    cells.swap(m_cells);
    m_sheet.reset();

    // Rows cut into runs of adjacent columns; equal runs on adjacent rows
    // make one rectangle.
    struct Block {
        int top, bottom, left, right;
        std::vector<uno::Sequence<uno::Any>> rows;
    };
    std::vector<Block> done;
    std::map<std::pair<int, int>, Block> open;  // (left, right) -> block growing downwards
    auto it = cells.begin();
    while (it != cells.end()) {
        const int row = it->first.first;
        std::map<std::pair<int, int>, Block> next;
        while (it != cells.end() && it->first.first == row) {
            const int left = it->first.second;
            std::vector<uno::Any> values;
            int right = left;
            while (it != cells.end() && it->first.first == row && it->first.second == right) {
                values.push_back(it->second);
                ++right;
                ++it;
            }
            --right;
            uno::Sequence<uno::Any> rowData(values.data(), values.size());
            const auto found = open.find({left, right});
            if (found != open.end() && found->second.bottom == row - 1) {
                Block b = std::move(found->second);
                open.erase(found);
                b.bottom = row;
                b.rows.push_back(std::move(rowData));
                next.emplace(std::make_pair(left, right), std::move(b));
            } else {
                next.emplace(std::make_pair(left, right), Block{row, row, left, right, {std::move(rowData)}});
            }
        }
        for (auto& [key, b] : open)
            done.push_back(std::move(b));
        open = std::move(next);
    }
    for (auto& [key, b] : open)
        done.push_back(std::move(b));

    for (const Block& b : done) {
        const uno::Reference<sheet::XCellRangeData> range(
            sheet->sheet->getCellRangeByPosition(b.left - 1, b.top - 1, b.right - 1, b.bottom - 1), uno::UNO_QUERY_THROW);
        range->setDataArray(uno::Sequence<uno::Sequence<uno::Any>>(b.rows.data(), b.rows.size()));
    }
}

}  // namespace calc
