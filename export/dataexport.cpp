#include "dataexport.h"

#include "Excel.h"
#include "officelock.h"
#include "toolkit/savedialog.h"

#include <QFileInfo>

QString CommaToPoint(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char(','), QLatin1Char('.'));
    return out;
}

namespace dataexport {

namespace {

// The template beside the program, or "" for a new workbook. Only a file
// counts: a folder of that name is no template.
QString templatePath(const QString& programFolder)
{
    const QString path = programFolder + QStringLiteral("vorlage.xls");
    return QFileInfo(path).isFile() ? path : QString();
}

Preparation& preparation()
{
    static Preparation prepare;
    return prepare;
}

}  // namespace

void setPreparation(Preparation prepare) { preparation() = std::move(prepare); }

void exportTable(TSaveDialog& dialog, TExcel& excel, const Table& table, const QString& programFolder)
{
    dialog.Title = QStringLiteral("Export nach Excel");
    dialog.DefaultExt = QStringLiteral("xls");
    // "Ja" would replace the file under the other program's feet.
    dialog.ExistingFileNote = openElsewhereNote;
    // Started as the dialog opens, ended (if not taken) as the export ends.
    const std::shared_ptr<void> prepared = preparation() ? preparation()(templatePath(programFolder)) : nullptr;
    if (!dialog.Execute())
        return;

    const QString source = templatePath(programFolder);
    const QString target = dialog.FileName;

    // Each step reports its own failures, so the sequence always runs to its
    // end and the application is always asked to close.
    excel.oeffnen(source);
    const int n = table.sampleCount();
    // The first cell that cannot be written ends the writing: every later
    // one would fail alike (no office, no sheet "Tabelle1", an office that
    // died), each with a box of its own, thousands that only a kill ends.
    // The one box the failure gave stands for them all; the save follows.
    bool writing = true;
    for (int r = 1; r <= n && writing; ++r) {
        for (int j = 0; j <= 3 && writing; ++j) {
            excel.setze(QStringLiteral("Tabelle1"), r + 3, j + 1, CommaToPoint(table.cell(j, r)));
            writing = !excel.writeFailed();
        }
    }
    excel.speichern(target);
    excel.schliessen();
}

}  // namespace dataexport
