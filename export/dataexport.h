#pragma once
// The export of the measurement table into a workbook: what the window's
// "Data-Export" handler does, apart from the window itself.

#include <QString>
#include <functional>
#include <memory>

class TExcel;
class TSaveDialog;

// Every "," becomes "."; all else is copied unchanged.
QString CommaToPoint(const QString& text);

namespace dataexport {

struct Table {
    std::function<int()> sampleCount;                  // MemSizeEdit.Number
    std::function<QString(int column, int row)> cell;  // StringGrid1.Cells[column, row]
};

// What can be made ready while the user chooses the file, given the
// template the export will open ("" for a new workbook): the spreadsheet
// application, started in the background where the machine offers that.
// Nothing of it may show. What the export does not take goes with the
// handle, once the export has ended or the dialog was cancelled.
using Preparation = std::function<std::shared_ptr<void>(const QString& templatePath)>;
void setPreparation(Preparation prepare);

// Asks for the target file, opens the template "vorlage.xls" from
// programFolder (or a new workbook), writes rows 1..n of the table from
// spreadsheet row 4 on, saves and closes.
void exportTable(TSaveDialog& dialog, TExcel& excel, const Table& table, const QString& programFolder);

}  // namespace dataexport
