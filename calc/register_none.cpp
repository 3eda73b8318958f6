#include "register.h"

// Built without the office's SDK: there is no spreadsheet application to offer.
namespace calc {
void registerExcelApplication() {}
std::shared_ptr<void> startAhead(const QString&) { return nullptr; }
}  // namespace calc
