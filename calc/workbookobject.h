#pragma once
// "Workbook": one open workbook, its sheets and its saving.

#include "bookobject.h"

#include <QString>
#include <memory>

namespace calc {

class WorkbookObject : public BookObject {
public:
    WorkbookObject(std::shared_ptr<Session> s, std::shared_ptr<Book> book);

private:
    // Written beside the target and then renamed over it, so a failed save
    // leaves an existing file as it was.
    void saveAs(const QString& path);
};

}  // namespace calc
