#pragma once
// One open workbook: its document, its sheets, the active sheet and cell.

#include "sheet.h"

#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>

#include <memory>
#include <vector>

namespace calc {

struct Book {
    css::uno::Reference<css::sheet::XSpreadsheetDocument> doc;
    css::uno::Reference<css::frame::XModel> model;
    // The sheets as last read from the office, so selecting a sheet by name
    // costs no round trip; re-read after anything that may change them.
    std::vector<std::shared_ptr<Sheet>> sheets;
    bool sheetsKnown = false;
    std::shared_ptr<Sheet> activeSheet;
    int row = 1;
    int column = 1;
    bool closed = false;
};

}  // namespace calc
