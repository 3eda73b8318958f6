#pragma once

#include "book.h"
#include "object.h"

#include <QString>
#include <memory>

namespace calc {

// Objects that belong to one workbook; they refuse calls once it is closed.
class BookObject : public Object {
protected:
    BookObject(std::shared_ptr<Session> s, std::shared_ptr<Book> book) : Object(std::move(s)), m_book(std::move(book)) {}
    void usable() const
    {
        if (m_book->closed)
            failWith(QStringLiteral("Die Arbeitsmappe ist geschlossen"));
    }
    std::shared_ptr<Book> m_book;
};

}  // namespace calc
