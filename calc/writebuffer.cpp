#include "writebuffer.h"

#include <com/sun/star/sheet/XCellRangeData.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <tuple>
#include <exception>
#include <system_error>
#include <vector>

using namespace css;

namespace calc {

namespace {

// Sent ahead once this many cells are buffered and no send is under way:
// enough to pay for a round trip and the office's work on a range, few
// enough that the last send, which the caller waits for, is short.
constexpr std::size_t kSendAheadCells = 2000;

}  // namespace

WriteBuffer::~WriteBuffer() { drop(); }

void WriteBuffer::put(const std::shared_ptr<Sheet>& sheet, int row, int column, uno::Any value)
{
    m_sheet = sheet;
    if (m_cells.empty())
        m_cells.reserve(kSendAheadCells);
    m_cells.push_back({row, column, std::move(value)});
    if (m_cells.size() >= kSendAheadCells && !m_failure && !m_noThread)
        sendAhead();
}

void WriteBuffer::sendAhead()
{
    if (m_sending.valid()) {
        if (m_sending.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return;  // still sending: these cells go with the next send
        try {
            m_sending.get();
        } catch (...) {
            // Nothing more goes ahead of a failed send; flush() reports it.
            m_failure = std::current_exception();
            return;
        }
    }
    auto cells = std::make_shared<Cells>();
    cells->swap(m_cells);
    try {
        m_sending = std::async(std::launch::async, [target = m_sheet->sheet, cells] { send(target, *cells); });
    } catch (const std::system_error&) {
        // No thread to be had: everything waits for flush(), as it did before.
        m_cells.swap(*cells);
        m_noThread = true;
        return;
    }
    m_sendingSheet = std::move(m_sheet);
}

void WriteBuffer::endBackgroundSend()
{
    if (m_sending.valid()) {
        try {
            m_sending.get();
        } catch (...) {
            m_failure = std::current_exception();
        }
    }
    m_sendingSheet.reset();
    if (m_failure)
        std::rethrow_exception(std::exchange(m_failure, nullptr));
}

void WriteBuffer::flush()
{
    try {
        endBackgroundSend();
    } catch (...) {
        m_cells.clear();
        m_sheet.reset();
        throw;
    }
    if (m_cells.empty())
        return;
    const uno::Reference<sheet::XSpreadsheet> target = m_sheet->sheet;
    Cells cells;
    cells.swap(m_cells);
    m_sheet.reset();
    send(target, cells);
}

void WriteBuffer::forgetBackgroundSend()
{
    try {
        endBackgroundSend();
    } catch (...) {
        // Cells that are forgotten: nobody waits for their failure any more.
    }
}

void WriteBuffer::drop(const std::shared_ptr<Sheet>& sheet)
{
    if (sheet && m_sendingSheet == sheet)
        forgetBackgroundSend();
    if (sheet && m_sheet == sheet) {
        m_cells.clear();
        m_sheet.reset();
    }
}

void WriteBuffer::drop()
{
    forgetBackgroundSend();
    m_cells.clear();
    m_sheet.reset();
}

void sortWrites(std::vector<CellWrite>& writes)
{
    const auto before = [](const CellWrite& a, const CellWrite& b) {
        return std::tie(a.row, a.column) < std::tie(b.row, b.column);
    };
    // Written row by row, as an export does, they are in order already. A
    // stable sort keeps a cell's writes in their order: the last one counts.
    if (!std::is_sorted(writes.begin(), writes.end(), before))
        std::stable_sort(writes.begin(), writes.end(), before);
}

std::vector<CellBlock> groupIntoBlocks(std::vector<CellWrite>& sorted)
{
    using Writes = std::vector<CellWrite>;
    const auto same = [](const CellWrite& a, const CellWrite& b) { return a.row == b.row && a.column == b.column; };
    std::vector<CellBlock> done;
    std::map<std::pair<int, int>, CellBlock> open;  // (left, right) -> block growing downwards
    // The last of a cell's writes, and past them.
    const auto lastWrite = [&sorted, &same](Writes::iterator at) {
        while (at + 1 != sorted.end() && same(*at, *(at + 1)))
            ++at;
        return at;
    };
    auto it = sorted.begin();
    while (it != sorted.end()) {
        const int row = it->row;
        std::map<std::pair<int, int>, CellBlock> next;
        while (it != sorted.end() && it->row == row) {
            const int left = it->column;
            std::vector<uno::Any> values;
            int right = left;
            while (it != sorted.end() && it->row == row && it->column == right) {
                it = lastWrite(it);
                values.push_back(std::move(it->value));
                ++right;
                ++it;
            }
            --right;
            uno::Sequence<uno::Any> rowData(values.data(), values.size());
            const auto found = open.find({left, right});
            if (found != open.end() && found->second.bottom == row - 1) {
                CellBlock b = std::move(found->second);
                open.erase(found);
                b.bottom = row;
                b.rows.push_back(std::move(rowData));
                next.emplace(std::make_pair(left, right), std::move(b));
            } else {
                next.emplace(std::make_pair(left, right), CellBlock{row, left, row, right, {std::move(rowData)}});
            }
        }
        for (auto& [key, b] : open)
            done.push_back(std::move(b));
        open = std::move(next);
    }
    for (auto& [key, b] : open)
        done.push_back(std::move(b));
    return done;
}

namespace {

void writeBlocks(const uno::Reference<sheet::XSpreadsheet>& sheet, const std::vector<CellBlock>& blocks)
{
    for (const CellBlock& b : blocks) {
        const uno::Reference<sheet::XCellRangeData> range(
            sheet->getCellRangeByPosition(b.left - 1, b.top - 1, b.right - 1, b.bottom - 1), uno::UNO_QUERY_THROW);
        range->setDataArray(uno::Sequence<uno::Sequence<uno::Any>>(b.rows.data(), b.rows.size()));
    }
}

}  // namespace

void WriteBuffer::send(const uno::Reference<sheet::XSpreadsheet>& sheet, Cells& cells)
{
    sortWrites(cells);
    writeBlocks(sheet, groupIntoBlocks(cells));
}

}  // namespace calc
