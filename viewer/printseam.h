#pragma once
// The print dialog behind a seam, in the spirit of toolkit/modal.h: the
// program shows the real, modal dialog; tests install a seam that sets the
// printer up (to a PDF file, say) and answers for the user.

class QPrinter;
class QWidget;

namespace viewer {

class PrintSeam {
public:
    virtual ~PrintSeam() = default;
    // Lets the user choose and set up the printer; false when cancelled.
    virtual bool choosePrinter(QPrinter& printer, QWidget* parent) = 0;
};

// The seam in force: the real dialog unless a test installed its own.
PrintSeam& printSeam();
// Installs a seam (nullptr restores the real dialog). Not owned.
void setPrintSeam(PrintSeam* seam);

}  // namespace viewer
