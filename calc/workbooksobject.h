#pragma once
// "Workbooks": the open workbooks; opens and adds them.

#include "object.h"
#include "unoutil.h"

#include <com/sun/star/lang/XComponent.hpp>

#include <QString>
#include <functional>
#include <memory>

namespace calc {

class WorkbooksObject : public Object {
public:
    explicit WorkbooksObject(std::shared_ptr<Session> s);

private:
    // make: the document, made by the office; what: its German name in errors.
    ole::Variant load(const QString& what, const std::function<css::uno::Reference<css::lang::XComponent>()>& make);
    ole::Variant load(const OUString& url, const QString& what, bool asTemplate);
    // A new spreadsheet document without frame, window or view.
    css::uno::Reference<css::lang::XComponent> newDocument() const;
    ole::Variant open(const QString& path);
    ole::Variant add();
};

}  // namespace calc
