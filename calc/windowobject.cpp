/*
 * Answers the automation calls on a workbook's window: closing it, its selected sheets and its
 * scroll position. Closing the window closes the whole workbook through the session, after which
 * the members here fail with a message. The scroll members go through viewPane, which may have the
 * session make a view first.
 */
#include "windowobject.h"

#include "selectedsheetsobject.h"
#include "session.h"

#include <com/sun/star/sheet/XViewPane.hpp>

using ole::Args;
using ole::InvokeKind;
using ole::Variant;

namespace calc {

namespace {

// The order matters: a closed book is refused before its view is asked for, and waiting cell
// writes are sent before the view is read. The query yields an empty reference for a controller
// that is no view pane, which ends in the second error.
css::uno::Reference<css::sheet::XViewPane> viewPane(Session& session, Book& book)
{
    if (book.closed)
        failWith(QStringLiteral("Das Fenster ist geschlossen"));
    session.flush();
    const css::uno::Reference<css::sheet::XViewPane> pane(session.view(book), css::uno::UNO_QUERY);
    if (!pane.is())
        failWith(QStringLiteral("Das Fenster zeigt kein Blatt"));
    return pane;
}

}  // namespace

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
    // The first row and column in view, counted from 1.
    member(QStringLiteral("ScrollRow"), [this](InvokeKind, const Args&) {
        // The pane counts from 0: with row 20 at the top it reports 19, and 20 is returned.
        return Variant(std::int32_t(viewPane(*m_session, *m_book)->getFirstVisibleRow() + 1));
    });
    member(QStringLiteral("ScrollColumn"), [this](InvokeKind, const Args&) {
        return Variant(std::int32_t(viewPane(*m_session, *m_book)->getFirstVisibleColumn() + 1));
    });
}



}  // namespace calc
