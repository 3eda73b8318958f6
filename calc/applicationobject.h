#pragma once
// "Application": the object at the top of the model, made for "Excel.Application".

#include "book.h"
#include "object.h"

#include <memory>

namespace calc {

class RangeObject;

class ApplicationObject : public Object, public std::enable_shared_from_this<ApplicationObject> {
public:
    explicit ApplicationObject(std::shared_ptr<Session> s);

private:
    ole::Variant run(const ole::Args& args);

    std::shared_ptr<Book> m_activeBook;
    std::shared_ptr<ole::Dispatch> m_activeWorkbook;
    std::shared_ptr<RangeObject> m_activeCell;  // the spare of ActiveCell
};

// The top-level "Excel.Application" object; starts its private office.
std::shared_ptr<ole::Dispatch> createApplication();

}  // namespace calc
