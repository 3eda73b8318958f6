#include "workbooksobject.h"

#include "session.h"
#include "workbookobject.h"

#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/lang/XComponent.hpp>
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

Variant WorkbooksObject::load(const OUString& url, const QString& what, bool asTemplate)
{
    m_session->flush();
    const uno::Reference<frame::XComponentLoader> loader(m_session->desktop, uno::UNO_QUERY_THROW);
    uno::Reference<lang::XComponent> component;
    try {
        component = loader->loadComponentFromURL(url, OUString("_blank"), 0, m_session->loadProperties(asTemplate));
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

Variant WorkbooksObject::open(const QString& path)
{
    const QFileInfo file(path);
    if (path.isEmpty() || !file.isFile())
        failWith(QStringLiteral("Die Datei %1 gibt es nicht").arg(path));
    // As a template: the office makes a new, unnamed workbook of the
    // file, so nothing in its window (Ctrl+S, the prompt on closing) can
    // write the file itself. The workbook is written with SaveAs only,
    // under a name of its own.
    return load(fileUrl(path), QStringLiteral("Die Datei ") + path, true);
}

Variant WorkbooksObject::add()
{
    Variant result = load(OUString("private:factory/scalc"), QStringLiteral("Eine neue Arbeitsmappe"), false);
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
