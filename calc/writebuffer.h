#pragma once

#include "sheet.h"

#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/uno/Any.hxx>
#include <com/sun/star/uno/Sequence.hxx>

#include <exception>
#include <future>
#include <map>
#include <vector>
#include <memory>
#include <utility>

namespace calc {

struct CellWrite {
    int row, column;  // from 1
    css::uno::Any value;
};

// Cells that make a rectangle, from (top, left) to (bottom, right), from 1:
// one row of values for each of its rows.
struct CellBlock {
    int top, left, bottom, right;
    std::vector<css::uno::Sequence<css::uno::Any>> rows;
};

// Cell writes by row, then column; a cell's writes keep their order, so
// the last one counts.
void sortWrites(std::vector<CellWrite>& writes);
// Sorted writes as rectangles: each row's runs of adjacent columns, the
// same run on adjacent rows making one block. A cell's last write counts.
// The values are moved out of writes.
std::vector<CellBlock> groupIntoBlocks(std::vector<CellWrite>& sorted);

// Cell writes collected and sent in rectangular blocks: one round trip per
// block instead of one per cell. Once enough have piled up, they are sent in
// the background while the caller writes on, one send at a time and in the
// order written, so the office fills the cells while the next ones come.
class WriteBuffer {
public:
    ~WriteBuffer();
    // Nothing buffered and nothing being sent.
    bool empty() const { return m_cells.empty() && !m_sending.valid() && !m_failure; }
    // The writes buffered and not yet being sent.
    std::size_t size() const { return m_cells.size(); }
    const std::shared_ptr<Sheet>& sheet() const { return m_sheet; }
    void put(const std::shared_ptr<Sheet>& sheet, int row, int column, css::uno::Any value);
    // Sends everything, after the send in the background has ended; the
    // buffer is empty afterwards even when sending fails. A background send
    // that failed is thrown here, with the exception it met, so its failure
    // reads as if it had been sent now.
    void flush();
    // Forgets the cells of this sheet, or all; a send of them in the
    // background is waited for, its failure no longer of interest.
    void drop(const std::shared_ptr<Sheet>& sheet);
    void drop();

private:
    // In the order written: the caller only appends, the send sorts.
    using Cells = std::vector<CellWrite>;
    static void send(const css::uno::Reference<css::sheet::XSpreadsheet>& sheet, Cells& cells);
    void sendAhead();
    void endBackgroundSend();
    // Waits for a background send, its failure of no interest any more.
    void forgetBackgroundSend();

    std::shared_ptr<Sheet> m_sheet;
    Cells m_cells;
    std::shared_ptr<Sheet> m_sendingSheet;
    std::future<void> m_sending;
    std::exception_ptr m_failure;  // of a background send, until flush() throws it
    bool m_noThread = false;       // none could be started: all goes with flush()
};

}  // namespace calc
