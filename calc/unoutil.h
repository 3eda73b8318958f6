#pragma once
// Small conversions between Qt and UNO, and the translation of UNO failures
// into automation errors with German descriptions.

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/lang/XComponent.hpp>

#include <QString>
#include <rtl/ustring.hxx>

using rtl::OUString;

namespace calc {

inline OUString toOU(const QString& s)
{
    return OUString(reinterpret_cast<const sal_Unicode*>(s.utf16()), static_cast<sal_Int32>(s.size()));
}
inline QString fromOU(const OUString& s)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(s.getStr()), s.getLength());
}

// A system path as a file URL, by the office's own conversion; relative paths
// are taken from the current folder. Throws OleError for a path it can't convert.
OUString fileUrl(const QString& path);

// One entry of the property lists the office's calls take.
css::beans::PropertyValue prop(const char* name, const css::uno::Any& value);

// Closes a document (discarding changes), or disposes a component that
// cannot be closed; what the office throws comes through.
void closeComponent(const css::uno::Reference<css::lang::XComponent>& component);
// The same where nothing more can be done about a failure: the office that
// holds the component ends with it. Nothing for none.
void closeQuietly(const css::uno::Reference<css::lang::XComponent>& component);

}  // namespace calc
