#pragma once
// "Window": the window of one workbook.

#include "bookobject.h"

#include <memory>

namespace calc {

class WindowObject : public BookObject {
public:
    WindowObject(std::shared_ptr<Session> s, std::shared_ptr<Book> book);
};

}  // namespace calc
