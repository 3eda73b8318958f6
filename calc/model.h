#pragma once
// The state behind one "Excel.Application" object and its children: the
// private office, the open workbooks, the active sheet and cell, and the
// cell writes not yet sent to the office.

#include "office.h"
#include "ole/dispatch.h"

#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/task/XInteractionHandler.hpp>

#include <QString>
#include <QTimer>
#include <map>
#include <memory>
#include <vector>

namespace calc {

struct Sheet {
    QString name;
    css::uno::Reference<css::sheet::XSpreadsheet> sheet;
};

struct Book {
    css::uno::Reference<css::sheet::XSpreadsheetDocument> doc;
    css::uno::Reference<css::frame::XModel> model;
    // The sheets as last read from the office, so selecting a sheet by name
    // costs no round trip; re-read after anything that may change them.
    std::vector<std::shared_ptr<Sheet>> sheets;
    bool sheetsKnown = false;
    std::shared_ptr<Sheet> activeSheet;
    int row = 1;
    int column = 1;
    bool closed = false;
};

// Cell writes collected and sent in rectangular blocks: one round trip per
// block instead of one per cell.
class WriteBuffer {
public:
    bool empty() const { return m_cells.empty(); }
    std::size_t size() const { return m_cells.size(); }
    const std::shared_ptr<Sheet>& sheet() const { return m_sheet; }
    void put(const std::shared_ptr<Sheet>& sheet, int row, int column, css::uno::Any value);
    // Sends everything; the buffer is empty afterwards even when sending fails.
    void flush();
    void drop();

private:
    std::shared_ptr<Sheet> m_sheet;
    std::map<std::pair<int, int>, css::uno::Any> m_cells;  // (row, column) from 1
};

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
    void addBook(const std::shared_ptr<Book>& book);
    void closeBook(const std::shared_ptr<Book>& book);
    void setVisible(bool visible);
    void showWindow(Book& book, bool show);
    bool showsWindow() const;
    void quit();
    // asTemplate: a new, unnamed document made from the file.
    css::uno::Sequence<css::beans::PropertyValue> loadProperties(bool asTemplate) const;

    std::unique_ptr<Office> office;
    css::uno::Reference<css::frame::XDesktop2> desktop;
    css::uno::Reference<css::task::XInteractionHandler> interaction;
    std::vector<std::shared_ptr<Book>> books;  // the active one last
    WriteBuffer buffer;
    std::unique_ptr<QTimer> idleFlush;
    QString pendingError;
    bool visible = false;
    bool displayAlerts = true;
    int windowState = -4143;
    bool ended = false;
    bool lost = false;
};

// The top-level "Excel.Application" object; starts its private office.
std::shared_ptr<ole::Dispatch> createApplication();

}  // namespace calc
