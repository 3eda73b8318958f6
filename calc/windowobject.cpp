#include "windowobject.h"

#include "selectedsheetsobject.h"
#include "session.h"

using ole::Args;
using ole::InvokeKind;
using ole::Variant;

namespace calc {

WindowObject::WindowObject(std::shared_ptr<Session> s, std::shared_ptr<Book> book)
    : BookObject(std::move(s), std::move(book))
{
    member(QStringLiteral("Close"), [this](InvokeKind, const Args&) {
        if (m_book->closed)
            failWith(QStringLiteral("Das Fenster ist schon geschlossen"));
        m_session->closeBook(m_book);
        return Variant();
    });
    member(QStringLiteral("SelectedSheets"), [this](InvokeKind, const Args&) {
        if (m_book->closed)
            failWith(QStringLiteral("Das Fenster ist geschlossen"));
        return Variant(std::shared_ptr<ole::Dispatch>(std::make_shared<SelectedSheetsObject>(m_session, m_book)));
    });
}

}  // namespace calc
