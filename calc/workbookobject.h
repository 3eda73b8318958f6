#pragma once
// "Workbook": one open workbook, its sheets and its saving.

#include "bookobject.h"
#include "ole/variant.h"

#include <QString>
#include <memory>

namespace calc {

class WorkbookObject : public BookObject {
public:
    WorkbookObject(std::shared_ptr<Session> s, std::shared_ptr<Book> book);

private:
    // The sheet's object; the last one made is handed out again while it is
    // the sheet asked for, as an export asks for the same sheet twice for
    // every cell it writes.
    ole::Variant sheetObject(const std::shared_ptr<Sheet>& sheet);
    // Written beside the target and then renamed over it, so a failed save
    // leaves an existing file as it was.
    void saveAs(const QString& path);

    std::shared_ptr<Sheet> m_sheet;
    std::shared_ptr<ole::Dispatch> m_sheetObject;
};

}  // namespace calc
