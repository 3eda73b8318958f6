#include "register.h"

// Built without the office's SDK: there is no spreadsheet application to offer.
namespace calc {
void registerExcelApplication() {}
}  // namespace calc
