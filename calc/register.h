#pragma once
// Registers "Excel.Application": the spreadsheet object model over a private
// LibreOffice Calc process. Without the office's SDK at build time nothing is
// registered, so creating the application fails like on a machine without it.

#include <QString>
#include <QUuid>
#include <memory>

namespace calc {

// The class id "Excel.Application" is registered under.
inline const QUuid kExcelApplicationClassId{QStringLiteral("{6a3c1e52-0f7b-4d1e-9b35-2c8e4f1a7d90}")};

void registerExcelApplication();

// Starts the office of the next "Excel.Application" in the background and
// opens the workbook there, hidden, when one is named (officeahead.h); the
// handle ends what was not taken. Nothing without the office's SDK.
std::shared_ptr<void> startAhead(const QString& workbook);

}  // namespace calc
