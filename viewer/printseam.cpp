/*
 * Keeps one pointer to the seam in force for the whole program; printSeam() falls back to Qt's
 * print dialog while that pointer is null.
 */
#include "printseam.h"

#include <QPrintDialog>
#include <QPrinter>

namespace viewer {

namespace {

class RealPrintDialog : public PrintSeam {
public:
    bool choosePrinter(QPrinter& printer, QWidget* parent) override
    {
        QPrintDialog dialog(&printer, parent);
        dialog.setWindowTitle(QStringLiteral("Graph drucken"));
        return dialog.exec() == QDialog::Accepted;
    }
};

PrintSeam* installed = nullptr;

}  // namespace

PrintSeam& printSeam()
{
    // Built on the first call and kept until the program ends.
    static RealPrintDialog real;
    return installed ? *installed : real;
}

void setPrintSeam(PrintSeam* seam) { installed = seam; }

}  // namespace viewer
