#include "selectedsheetsobject.h"

#include "session.h"
#include "unoutil.h"

#include <com/sun/star/view/XPrintable.hpp>

#include <QFileInfo>
#include <QStandardPaths>

using namespace css;
using ole::Args;
using ole::InvokeKind;
using ole::Variant;

namespace calc {

namespace {

// The office hands print jobs to the system's spooler; without one a job
// would vanish without a word.
bool printSystem()
{
    return QFileInfo::exists(QStringLiteral("/run/cups/cups.sock")) ||
           !QStandardPaths::findExecutable(QStringLiteral("lp")).isEmpty() ||
           !QStandardPaths::findExecutable(QStringLiteral("lpr")).isEmpty();
}

}  // namespace

SelectedSheetsObject::SelectedSheetsObject(std::shared_ptr<Session> s, std::shared_ptr<Book> book)
    : BookObject(std::move(s), std::move(book))
{
    member(QStringLiteral("PrintOut"), [this](InvokeKind, const Args&) {
        usable();
        m_session->flush();
        const uno::Reference<view::XPrintable> printable(m_book->doc, uno::UNO_QUERY_THROW);
        OUString printer;
        for (const beans::PropertyValue& p : printable->getPrinter()) {
            if (p.Name == "Name")
                p.Value >>= printer;
        }
        if (printer.isEmpty() || !printSystem())
            failWith(QStringLiteral("Kein Drucker eingerichtet"));
        // The office prints a document through its view, and prints nothing
        // of one without.
        m_session->view(*m_book);
        const beans::PropertyValue wait = prop("Wait", uno::Any(true));
        printable->print(uno::Sequence<beans::PropertyValue>(&wait, 1));
        return Variant();
    });
}

}  // namespace calc
