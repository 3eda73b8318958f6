// How buffered cell writes become the rectangles sent to the office: no
// office needed, only the values.

#include "calc/writebuffer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

using calc::CellBlock;
using calc::CellWrite;

namespace {

// Checks how single cell writes merge into rectangles, comparing the blocks as short texts. at()
// makes a write holding a double; blocksOf() sorts its own copy of the writes, groups them and
// renders each block through describe(). The table test then compares these texts with the
// expected ones.
CellWrite at(int row, int column, double value) { return {row, column, css::uno::Any(value)}; }

// A block as text: "top,left-bottom,right: v v | v v" for a readable failure.
std::string describe(const CellBlock& b)
{
    std::string s = std::to_string(b.top) + "," + std::to_string(b.left) + "-" + std::to_string(b.bottom) + "," +
                    std::to_string(b.right) + ":";
    for (std::size_t r = 0; r < b.rows.size(); ++r) {
        if (r)
            s += " |";
        // The cast holds only because at() stores a double in the Any. The int conversion drops
        // fractions, so cases need whole numbers to be told apart.
        for (const css::uno::Any& v : b.rows[r])
            s += " " + std::to_string(int(*static_cast<const double*>(v.getValue())));
    }
    return s;
}

std::vector<std::string> blocksOf(std::vector<CellWrite> writes)
{
    calc::sortWrites(writes);
    std::vector<std::string> out;
    for (const CellBlock& b : calc::groupIntoBlocks(writes))
        out.push_back(describe(b));
    // Block order is left out of the check, so expected lists must stand in text order, where row
    // 10 comes before row 2.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(CellBlocks, WritesBecomeTheFewestRectanglesTheirShapeAllows)
{
    // Repeated writes to a cell must keep their order through the sort: 1, 7, 8 in cell 1,1 leaves
    // 8. Rows join only if they are adjacent and cover the same columns, so widths 2, 1, 2 give
    // three blocks although column 1 is unbroken.
    const struct {
        const char* what;
        std::vector<CellWrite> writes;
        std::vector<std::string> blocks;
    } cases[] = {
        {"an export's rows, four cells each",
         {at(4, 1, 1), at(4, 2, 2), at(4, 3, 3), at(4, 4, 4), at(5, 1, 5), at(5, 2, 6), at(5, 3, 7), at(5, 4, 8)},
         {"4,1-5,4: 1 2 3 4 | 5 6 7 8"}},
        {"one cell", {at(7, 3, 9)}, {"7,3-7,3: 9"}},
        {"written in any order", {at(2, 2, 4), at(1, 1, 1), at(2, 1, 3), at(1, 2, 2)}, {"1,1-2,2: 1 2 | 3 4"}},
        {"a gap in a row splits it", {at(1, 1, 1), at(1, 3, 3)}, {"1,1-1,1: 1", "1,3-1,3: 3"}},
        {"a gap between rows splits the column", {at(1, 1, 1), at(3, 1, 3)}, {"1,1-1,1: 1", "3,1-3,1: 3"}},
        {"rows of different widths",
         {at(1, 1, 1), at(1, 2, 2), at(2, 1, 3), at(3, 1, 4), at(3, 2, 5)},
         {"1,1-1,2: 1 2", "2,1-2,1: 3", "3,1-3,2: 4 5"}},
        {"the last write to a cell counts", {at(1, 1, 1), at(1, 2, 2), at(1, 1, 7), at(1, 1, 8)}, {"1,1-1,2: 8 2"}},
        {"two columns of blocks side by side",
         {at(1, 1, 1), at(1, 3, 2), at(2, 1, 3), at(2, 3, 4)},
         {"1,1-2,1: 1 | 3", "1,3-2,3: 2 | 4"}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(blocksOf(c.writes), c.blocks);
    }
}

}  // namespace
