#include "workbooksobject.h"

#include "session.h"
#include "workbookobject.h"

#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XLoadable.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/util/XCloseable.hpp>

#include <QFileInfo>

using namespace css;
using ole::Args;
using ole::InvokeKind;
using ole::Variant;

namespace calc {

WorkbooksObject::WorkbooksObject(std::shared_ptr<Session> s) : Object(std::move(s))
{
    member(QStringLiteral("Open"), [this](InvokeKind, const Args& args) {
        return open(textArgument(args, QStringLiteral("FileName"), 0));
    });
    member(QStringLiteral("Add"), [this](InvokeKind, const Args&) { return add(); });
    member(QStringLiteral("Count"), [this](InvokeKind, const Args&) {
        return Variant(std::int32_t(m_session->books.size()));
    });
}

Variant WorkbooksObject::load(const QString& what, const std::function<uno::Reference<lang::XComponent>()>& make)
{
    m_session->flush();
    // Not asked for: it goes before anything else is opened.
    m_session->dropAheadWorkbook();
    uno::Reference<lang::XComponent> component;
    try {
        component = make();
    } catch (const uno::RuntimeException&) {
        if (!m_session->officeAlive())
            throw;
        failWith(QStringLiteral("%1 konnte nicht geöffnet werden").arg(what));
    } catch (const uno::Exception& e) {
        failWith(QStringLiteral("%1 konnte nicht geöffnet werden: %2").arg(what, fromOU(e.Message)));
    }
    uno::Reference<sheet::XSpreadsheetDocument> doc(component, uno::UNO_QUERY);
    if (!doc.is()) {
        if (component.is()) {
            const uno::Reference<util::XCloseable> closeable(component, uno::UNO_QUERY);
            if (closeable.is())
                closeable->close(true);
        }
        failWith(QStringLiteral("%1 konnte nicht als Tabelle geöffnet werden").arg(what));
    }
    auto book = std::make_shared<Book>();
    book->doc = doc;
    book->model.set(doc, uno::UNO_QUERY_THROW);
    m_session->addBook(book);
    return Variant(std::shared_ptr<ole::Dispatch>(std::make_shared<WorkbookObject>(m_session, book)));
}

Variant WorkbooksObject::load(const OUString& url, const QString& what, bool asTemplate)
{
    return load(what, [this, &url, asTemplate] {
        const uno::Reference<frame::XComponentLoader> loader(m_session->desktop, uno::UNO_QUERY_THROW);
        return loader->loadComponentFromURL(url, OUString("_blank"), 0, m_session->loadProperties(asTemplate));
    });
}

uno::Reference<lang::XComponent> WorkbooksObject::newDocument() const
{
    const uno::Reference<uno::XComponentContext>& context = m_session->office->context();
    const uno::Reference<frame::XLoadable> document(context->getServiceManager()->createInstanceWithContext(
                                                        OUString("com.sun.star.sheet.SpreadsheetDocument"), context),
                                                    uno::UNO_QUERY_THROW);
    document->initNew();
    return uno::Reference<lang::XComponent>(document, uno::UNO_QUERY_THROW);
}

Variant WorkbooksObject::open(const QString& path)
{
    const QFileInfo file(path);
    if (path.isEmpty() || !file.isFile())
        failWith(QStringLiteral("Die Datei %1 gibt es nicht").arg(path));
    // As a template: the office makes a new, unnamed workbook of the
    // file, so nothing in its window (Ctrl+S, the prompt on closing) can
    // write the file itself. The workbook is written with SaveAs only,
    // under a name of its own. Opened so already while the file was being
    // chosen, and unchanged since, it is taken as it is.
    if (uno::Reference<lang::XComponent> ahead = m_session->takeAheadWorkbook(path); ahead.is())
        return load(QStringLiteral("Die Datei ") + path, [&ahead] { return ahead; });
    return load(fileUrl(path), QStringLiteral("Die Datei ") + path, true);
}

Variant WorkbooksObject::add()
{
    const QString what = QStringLiteral("Eine neue Arbeitsmappe");
    // Where nobody can see a window, the workbook gets none: the document
    // alone costs a fraction of one with frame, window and view, and a view
    // is made later only if something needs one (Session::view).
    Variant result = m_session->office->headless() ? load(what, [this] { return newDocument(); })
                                                   : load(OUString("private:factory/scalc"), what, false);
    // A new workbook's first sheet carries the name the tool's world knows.
    const std::shared_ptr<Book> book = m_session->books.back();
    m_session->loadSheets(*book);
    if (!book->sheets.empty() && book->sheets.front()->name != u"Tabelle1") {
        uno::Reference<container::XNamed>(book->sheets.front()->sheet, uno::UNO_QUERY_THROW)
            ->setName(OUString("Tabelle1"));
        book->sheets.front()->name = QStringLiteral("Tabelle1");
    }
    return result;
}

}  // namespace calc
