#pragma once
// One sheet of a workbook, under the name it had when last read from the office.

#include <com/sun/star/sheet/XSpreadsheet.hpp>

#include <QString>

namespace calc {

struct Sheet {
    QString name;
    css::uno::Reference<css::sheet::XSpreadsheet> sheet;
};

}  // namespace calc
