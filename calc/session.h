#pragma once
// The state behind one "Excel.Application" object and its children: the
// private office, the open workbooks, the active sheet and cell, and the
// cell writes not yet sent to the office.

#include "book.h"
#include "office.h"
#include "officeahead.h"
#include "writebuffer.h"

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/task/XInteractionHandler.hpp>

#include <QString>
#include <QTimer>
#include <memory>
#include <vector>

namespace calc {

// The values of "WindowState", numbered as the spreadsheet application does.
namespace windowstate {
inline constexpr int Normal = -4143;
inline constexpr int Maximized = -4137;
inline constexpr int Minimized = -4140;
}  // namespace windowstate

// What the office's loading of a file takes: hidden or shown; asTemplate:
// a new, unnamed document made from the file.
css::uno::Sequence<css::beans::PropertyValue> loadProperties(
    bool hidden, bool asTemplate, const css::uno::Reference<css::task::XInteractionHandler>& interaction);

struct Session {
    explicit Session(std::unique_ptr<Office> office);
    ~Session();

    // Throws when the office is gone or was quit.
    void checkUsable();
    bool officeAlive();
    // The office died under a call: end what is left of it and fail.
    [[noreturn]] void officeLost();

    std::shared_ptr<Book> activeBook();  // throws when no workbook is open
    std::shared_ptr<Sheet> findSheet(Book& book, const QString& name);
    std::shared_ptr<Sheet> sheetAt(Book& book, int index);  // from 1
    void loadSheets(Book& book);
    void selectSheet(Book& book, const std::shared_ptr<Sheet>& sheet);
    void write(const std::shared_ptr<Sheet>& sheet, int row, int column, const QString& text);
    void flush();
    // Selects the book's active cell in its view, shown or not: what a
    // saved file opens at. A book without a view gets one only for a cell
    // other than the one a file saved without view opens at.
    void showSelection(Book& book);
    // The book's view, made for a book that has none (a new workbook in a
    // headless office) on the first call that needs one.
    css::uno::Reference<css::frame::XController> view(Book& book);
    void addBook(const std::shared_ptr<Book>& book);
    void closeBook(const std::shared_ptr<Book>& book);
    void setVisible(bool visible);
    void showWindow(Book& book, bool show);
    bool showsWindow() const;
    void quit();
    // asTemplate: a new, unnamed document made from the file.
    css::uno::Sequence<css::beans::PropertyValue> loadProperties(bool asTemplate) const;

    // A workbook the office opened before it was asked (officeahead.h):
    // handed to the Open it was opened for, closed by anything else.
    css::uno::Reference<css::lang::XComponent> takeAheadWorkbook(const QString& path);
    void dropAheadWorkbook();

    std::unique_ptr<Office> office;
    AheadWorkbook aheadWorkbook;
    css::uno::Reference<css::frame::XDesktop2> desktop;
    css::uno::Reference<css::task::XInteractionHandler> interaction;
    std::vector<std::shared_ptr<Book>> books;  // the active one last
    WriteBuffer buffer;
    std::unique_ptr<QTimer> idleFlush;
    QString pendingError;
    bool visible = false;
    bool displayAlerts = true;
    int windowState = windowstate::Normal;
    bool ended = false;
    bool lost = false;
};

}  // namespace calc
