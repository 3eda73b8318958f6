#pragma once
// "Workbooks": the open workbooks; opens and adds them.

#include "object.h"
#include "unoutil.h"

#include <QString>
#include <memory>

namespace calc {

class WorkbooksObject : public Object {
public:
    explicit WorkbooksObject(std::shared_ptr<Session> s);

private:
    ole::Variant load(const OUString& url, const QString& what, bool asTemplate);
    ole::Variant open(const QString& path);
    ole::Variant add();
};

}  // namespace calc
