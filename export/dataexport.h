#pragma once
// The export of the measurement table into a workbook: what the window's
// "Data-Export" handler does, apart from the window itself.

#include <QString>
#include <functional>

class TExcel;
class TSaveDialog;

// Every "," becomes "."; all else is copied unchanged.
QString CommaToPoint(const QString& text);

namespace dataexport {

struct Table {
    std::function<int()> sampleCount;                  // MemSizeEdit.Number
    std::function<QString(int column, int row)> cell;  // StringGrid1.Cells[column, row]
};

// Asks for the target file, opens the template "vorlage.xls" from
// programFolder (or a new workbook), writes rows 1..n of the table from
// spreadsheet row 4 on, saves and closes.
void exportTable(TSaveDialog& dialog, TExcel& excel, const Table& table, const QString& programFolder);

}  // namespace dataexport
