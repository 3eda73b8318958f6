#pragma once
// "SelectedSheets" of a window: its printing.

#include "bookobject.h"

#include <memory>

namespace calc {

class SelectedSheetsObject : public BookObject {
public:
    SelectedSheetsObject(std::shared_ptr<Session> s, std::shared_ptr<Book> book);
};

}  // namespace calc
