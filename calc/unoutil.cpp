/*
 * Turns paths and values into the forms UNO calls take, and closes documents in two ways:
 * closeComponent lets a failure through, closeQuietly wraps it and swallows UNO exceptions.
 */
#include "unoutil.h"

#include "ole/error.h"

#include <com/sun/star/util/XCloseable.hpp>

#include <QDir>
#include <QFileInfo>
#include <osl/file.hxx>

namespace calc {

OUString fileUrl(const QString& path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    OUString url;
    // An empty path is refused without trying the conversion. The error quotes the path as the
    // caller gave it, not the absolute one.
    if (path.isEmpty() || osl::FileBase::getFileURLFromSystemPath(toOU(absolute), url) != osl::FileBase::E_None)
        throw ole::OleError(ole::hr::Exception, QStringLiteral("Ungültiger Dateiname: %1").arg(path));
    return url;
}

css::beans::PropertyValue prop(const char* name, const css::uno::Any& value)
{
    css::beans::PropertyValue p;
    p.Name = OUString::createFromAscii(name);
    p.Value = value;
    return p;
}

void closeComponent(const css::uno::Reference<css::lang::XComponent>& component)
{
    const css::uno::Reference<css::util::XCloseable> closeable(component, css::uno::UNO_QUERY);
    // With true, whoever vetoes the close takes over the duty to close the document later; the
    // veto still arrives here as an exception.
    if (closeable.is())
        closeable->close(true);
    else
        component->dispose();
}

void closeQuietly(const css::uno::Reference<css::lang::XComponent>& component)
{
    if (!component.is())
        return;
    try {
        closeComponent(component);
    } catch (const css::uno::Exception&) {
        // The office that holds it ends with it.
    }
}

}  // namespace calc
