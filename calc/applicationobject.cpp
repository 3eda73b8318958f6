/*
 * Maps the members of the top automation object onto one shared Session, which holds the office,
 * the open workbooks and the window settings. The constructor registers a callback per member
 * name; depending on the member, it reads or sets session state, hands out a further object, or
 * starts an action such as Run or Quit. Members that concern a workbook ask the session for the
 * active one at the time of the call, so their answer changes when another workbook becomes
 * active. createApplication builds the Session first, around an office from takeAhead or a new
 * one, and then the object on top of it.
 */
#include "applicationobject.h"

#include "officeahead.h"

#include "rangeobject.h"
#include "session.h"
#include "sheetobject.h"
#include "unoutil.h"
#include "windowobject.h"
#include "workbookobject.h"
#include "workbooksobject.h"

#include <com/sun/star/script/provider/XScriptProvider.hpp>
#include <com/sun/star/script/provider/XScriptProviderSupplier.hpp>

#include <QStringList>
#include <vector>

using namespace css;
using ole::Args;
using ole::InvokeKind;
using ole::Variant;

namespace calc {

ApplicationObject::ApplicationObject(std::shared_ptr<Session> s) : Object(std::move(s))
{
    member(QStringLiteral("Application"), [this](InvokeKind, const Args&) {
        // shared_from_this needs an owning shared_ptr, which createApplication provides; an
        // ApplicationObject on the stack could not answer this member.
        return Variant(std::shared_ptr<ole::Dispatch>(shared_from_this()));
    });
    member(QStringLiteral("DisplayAlerts"), [this](InvokeKind kind, const Args& args) {
        if (kind != InvokeKind::PropertyPut)
            return Variant(m_session->displayAlerts);
        m_session->displayAlerts = argument(args, QStringLiteral("Value"), 0).toBool();
        return Variant();
    });
    member(QStringLiteral("Visible"), [this](InvokeKind kind, const Args& args) {
        if (kind != InvokeKind::PropertyPut)
            return Variant(m_session->visible);
        m_session->setVisible(argument(args, QStringLiteral("Value"), 0).toBool());
        return Variant();
    });
    member(QStringLiteral("WindowState"), [this](InvokeKind kind, const Args& args) {
        if (kind != InvokeKind::PropertyPut)
            return Variant(std::int32_t(m_session->windowState));
        const int state = argument(args, QStringLiteral("Value"), 0).toInt32();
        if (state != windowstate::Normal && state != windowstate::Maximized && state != windowstate::Minimized)
            failWith(QStringLiteral("Ungültiger Fensterzustand %1").arg(state));
        m_session->windowState = state;
        // The new state is applied to the windows already open, each with the current visibility;
        // the stored value serves for those shown later.
        for (const auto& book : m_session->books)
            m_session->showWindow(*book, m_session->visible);
        return Variant();
    });
    member(QStringLiteral("Workbooks"), [this](InvokeKind, const Args&) {
        return Variant(std::shared_ptr<ole::Dispatch>(std::make_shared<WorkbooksObject>(m_session)));
    });
    member(QStringLiteral("ActiveWorkbook"), [this](InvokeKind, const Args&) {
        // The same object while the same workbook is active, as an export
        // asks for it twice for every cell it writes.
        const std::shared_ptr<Book> book = m_session->activeBook();
        // Compared by pointer. Because m_activeBook keeps the old Book alive, a new one cannot
        // turn up at the same address and be mistaken for it.
        if (m_activeBook != book || !m_activeWorkbook) {
            m_activeBook = book;
            m_activeWorkbook = std::make_shared<WorkbookObject>(m_session, book);
        }
        return Variant(m_activeWorkbook);
    });
    member(QStringLiteral("ActiveSheet"), [this](InvokeKind, const Args&) {
        return sheetObject(m_session, m_session->activeBook());
    });
    member(QStringLiteral("ActiveCell"), [this](InvokeKind, const Args&) {
        return activeCellObject(m_activeCell, m_session, m_session->activeBook());
    });
    member(QStringLiteral("ActiveWindow"), [this](InvokeKind, const Args&) {
        return Variant(std::shared_ptr<ole::Dispatch>(std::make_shared<WindowObject>(m_session, m_session->activeBook())));
    });
    member(QStringLiteral("Quit"), [this](InvokeKind, const Args&) {
        m_session->quit();
        return Variant();
    });
    member(QStringLiteral("Run"), [this](InvokeKind, const Args& args) { return run(args); });
}

Variant ApplicationObject::run(const Args& args)
{
    const QString name = textArgument(args, QStringLiteral("Macro"), 0);
    if (name.isEmpty())
        failWith(QStringLiteral("Kein Makroname angegeben"));
    const std::shared_ptr<Book> book = m_session->activeBook();
    // Cell writes may still be waiting in the buffer; the macro has to find them in the sheet.
    m_session->flush();
    // "Macro", "Module.Macro" or "Library.Module.Macro" of the workbook's Basic.
    QStringList parts = name.split(u'.');
    // Missing parts are filled in from the right: "Foo" becomes "Module1.Foo" here and
    // "Standard.Module1.Foo" in the next step, while "Lib.Mod.Foo" passes both unchanged.
    if (parts.size() == 1)
        parts.prepend(QStringLiteral("Module1"));
    if (parts.size() == 2)
        parts.prepend(QStringLiteral("Standard"));
    // The second test catches empty parts: "Mod." splits into "Mod" and "", grows to three parts
    // and is still refused.
    if (parts.size() != 3 || parts.contains(QString()))
        failWith(QStringLiteral("Ungültiger Makroname %1").arg(name));
    const QString uri = QStringLiteral("vnd.sun.star.script:%1?language=Basic&location=document").arg(parts.join(u'.'));

    // Argument 0 is the macro name, so the parameters start at 1. Each one is passed as text,
    // whatever type it came in.
    std::vector<uno::Any> params;
    for (std::size_t i = 1; i < args.size(); ++i)
        params.push_back(uno::Any(toOU(args[i].value.toText())));
    const uno::Reference<script::provider::XScriptProviderSupplier> supplier(book->doc, uno::UNO_QUERY_THROW);
    try {
        const uno::Reference<script::provider::XScript> script = supplier->getScriptProvider()->getScript(toOU(uri));
        uno::Sequence<sal_Int16> outIndex;
        uno::Sequence<uno::Any> out;
        script->invoke(uno::Sequence<uno::Any>(params.data(), params.size()), outIndex, out);
    } catch (const uno::RuntimeException&) {
        // With the office gone the exception goes on unchanged; with it still running, the failure
        // is reported as one of this macro.
        if (!m_session->officeAlive())
            throw;
        failWith(QStringLiteral("Makro %1 konnte nicht ausgeführt werden").arg(name));
    } catch (const uno::Exception& e) {
        failWith(QStringLiteral("Makro %1 konnte nicht ausgeführt werden: %2").arg(name, fromOU(e.Message)));
    }
    // The macro may have added or renamed sheets.
    book->sheetsKnown = false;
    return Variant();
}

std::shared_ptr<ole::Dispatch> createApplication()
{
    const bool headless = noDisplay();
    std::optional<AheadOffice> ahead = takeAhead(headless);
    // An office obtained ahead changes owner here, so the Session is the one that ends it. Only
    // without one is a new office started.
    auto session = std::make_shared<Session>(ahead ? std::move(ahead->office) : std::make_unique<Office>(headless));
    if (ahead)
        session->aheadWorkbook = std::move(ahead->workbook);
    return std::make_shared<ApplicationObject>(session);
}

}  // namespace calc
