#include "session.h"

#include "interaction.h"
#include "object.h"
#include "unoutil.h"

#include <com/sun/star/awt/XTopWindow2.hpp>
#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/view/XSelectionSupplier.hpp>

#include <QCoreApplication>

#include <charconv>
#include <optional>

using namespace css;

namespace calc {

namespace {

constexpr std::size_t kMaxBufferedCells = 200000;
constexpr int kIdleFlushMs = 250;

// A plain number, [+-]digits[.digits], as its value; nothing for any other text.
std::optional<double> plainNumber(const QString& text)
{
    const auto digit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    const qsizetype first = i;
    while (i < n && digit(text[i]))
        ++i;
    if (i == first)
        return std::nullopt;
    if (i < n && text[i] == u'.') {
        const qsizetype fraction = ++i;
        while (i < n && digit(text[i]))
            ++i;
        if (i == fraction)
            return std::nullopt;
    }
    if (i != n)
        return std::nullopt;
    // The text is ASCII now. The standard library's parse rounds correctly,
    // as QString's does at many times its cost; it takes no sign "+".
    const QByteArray ascii = text.toLatin1();
    const char* begin = ascii.constData() + (ascii.startsWith('+') ? 1 : 0);
    double value = 0;
    const auto [end, error] = std::from_chars(begin, ascii.constData() + ascii.size(), value);
    if (error != std::errc() || end != ascii.constData() + ascii.size())
        return text.toDouble();  // beyond the range of a double
    return value;
}

uno::Any cellValue(const QString& text)
{
    if (const std::optional<double> number = plainNumber(text))
        return uno::Any(*number);
    return uno::Any(toOU(text));
}

}  // namespace

Session::Session(std::unique_ptr<Office> o) : office(std::move(o))
{
    desktop = frame::Desktop::create(office->context());
    interaction = new Interaction;
    if (QCoreApplication::instance()) {
        idleFlush = std::make_unique<QTimer>();
        idleFlush->setSingleShot(true);
        idleFlush->setInterval(kIdleFlushMs);
        QObject::connect(idleFlush.get(), &QTimer::timeout, [this] {
            if (ended || lost)
                return;
            // A timer has no caller to tell: the failure waits for the next
            // call, which reports it (checkUsable).
            try {
                flush();
            } catch (const std::exception&) {
                pendingError = QStringLiteral("Zellinhalte konnten nicht an LibreOffice übergeben werden");
            } catch (const uno::Exception&) {
                pendingError = QStringLiteral("Zellinhalte konnten nicht an LibreOffice übergeben werden");
            }
        });
    }
}

Session::~Session()
{
    idleFlush.reset();
    if (ended || !office)
        return;
    try {
        if (showsWindow() && officeAlive()) {
            // The user looks at the document: leave it to them, complete.
            flush();
            office->release();
            return;
        }
    } catch (...) {
        // A destructor has no caller to tell. An office that cannot take the
        // last cells is no window to leave to the user: it is ended below.
    }
    buffer.drop();
    aheadWorkbook.component.clear();
    books.clear();
    interaction.clear();
    desktop.clear();
    try {
        office->shutdown();
    } catch (...) {
        // Nothing is left to tell, and nothing outlives the tool: the guard
        // ends what remains of an office not left to the user.
    }
}

bool Session::officeAlive() { return office && office->alive(); }

void Session::checkUsable()
{
    if (ended)
        failWith(QStringLiteral("LibreOffice wurde beendet"));
    if (lost || !officeAlive()) {
        lost = true;
        failWith(QStringLiteral("LibreOffice läuft nicht mehr"));
    }
    if (!pendingError.isEmpty()) {
        const QString e = pendingError;
        pendingError.clear();
        failWith(e);
    }
}

void Session::officeLost()
{
    lost = true;
    buffer.drop();
    for (const auto& b : books)
        b->closed = true;
    books.clear();
    aheadWorkbook.component.clear();
    interaction.clear();
    desktop.clear();
    office->shutdown();
    failWith(QStringLiteral("Die Verbindung zu LibreOffice ist abgebrochen"));
}

std::shared_ptr<Book> Session::activeBook()
{
    if (books.empty())
        failWith(QStringLiteral("Keine Arbeitsmappe geöffnet"));
    return books.back();
}

void Session::loadSheets(Book& book)
{
    const uno::Reference<container::XIndexAccess> all(book.doc->getSheets(), uno::UNO_QUERY_THROW);
    const sal_Int32 count = all->getCount();
    std::vector<std::shared_ptr<Sheet>> sheets;
    for (sal_Int32 i = 0; i < count; ++i) {
        auto s = std::make_shared<Sheet>();
        s->sheet.set(all->getByIndex(i), uno::UNO_QUERY_THROW);
        s->name = fromOU(uno::Reference<container::XNamed>(s->sheet, uno::UNO_QUERY_THROW)->getName());
        // Keep the objects already handed out where the sheet is still there.
        for (const auto& old : book.sheets) {
            if (old->name == s->name)
                s = old, s->sheet.set(all->getByIndex(i), uno::UNO_QUERY_THROW);
        }
        sheets.push_back(s);
    }
    book.sheets = std::move(sheets);
    book.sheetsKnown = true;
}

std::shared_ptr<Sheet> Session::findSheet(Book& book, const QString& name)
{
    if (!book.sheetsKnown)
        loadSheets(book);
    for (const auto& s : book.sheets) {
        if (s->name.compare(name, Qt::CaseInsensitive) == 0)
            return s;
    }
    failWith(QStringLiteral("Das Blatt %1 gibt es nicht").arg(name));
}

std::shared_ptr<Sheet> Session::sheetAt(Book& book, int index)
{
    if (!book.sheetsKnown)
        loadSheets(book);
    if (index < 1 || static_cast<std::size_t>(index) > book.sheets.size())
        failWith(QStringLiteral("Das Blatt Nummer %1 gibt es nicht").arg(index));
    return book.sheets[index - 1];
}

void Session::selectSheet(Book& book, const std::shared_ptr<Sheet>& sheet)
{
    if (books.back().get() != &book) {
        flush();
        for (auto it = books.begin(); it != books.end(); ++it) {
            if (it->get() == &book) {
                std::shared_ptr<Book> b = *it;
                books.erase(it);
                books.push_back(b);
                break;
            }
        }
    }
    if (book.activeSheet == sheet)
        return;
    flush();
    book.activeSheet = sheet;
    if (showsWindow()) {
        const uno::Reference<sheet::XSpreadsheetView> shown(view(book), uno::UNO_QUERY);
        if (shown.is())
            shown->setActiveSheet(sheet->sheet);
    }
}

void Session::write(const std::shared_ptr<Sheet>& sheet, int row, int column, const QString& text)
{
    if (buffer.sheet() && buffer.sheet() != sheet)
        flush();
    buffer.put(sheet, row, column, cellValue(text));
    if (buffer.size() >= kMaxBufferedCells)
        flush();
    else if (idleFlush && showsWindow() && !idleFlush->isActive())
        idleFlush->start();
}

void Session::flush()
{
    if (idleFlush)
        idleFlush->stop();
    const bool wrote = !buffer.empty();
    buffer.flush();
    // The user sees the cell last selected, as the writes left it.
    if (wrote && showsWindow())
        showSelection(*books.back());
}

void Session::showSelection(Book& book)
{
    if (!book.activeSheet)
        return;
    // A workbook without a view is saved opening at its first sheet's A1:
    // a view is made for any other cell only.
    if (!book.model->getCurrentController().is() && book.row == 1 && book.column == 1 &&
        book.activeSheet == sheetAt(book, 1))
        return;
    const uno::Reference<view::XSelectionSupplier> selection(view(book), uno::UNO_QUERY);
    if (selection.is())
        selection->select(uno::Any(book.activeSheet->sheet->getCellByPosition(book.column - 1, book.row - 1)));
}

uno::Reference<frame::XController> Session::view(Book& book)
{
    if (const uno::Reference<frame::XController> controller = book.model->getCurrentController(); controller.is())
        return controller;
    // A frame of its own for the document. Shown, as the office writes the
    // view of shown windows only into the files it saves; a workbook has no
    // view only where there is no display to show it on.
    const beans::PropertyValue props[] = {prop("Model", uno::Any(book.model)), prop("Hidden", uno::Any(false))};
    uno::Reference<frame::XComponentLoader>(desktop, uno::UNO_QUERY_THROW)
        ->loadComponentFromURL(OUString("private:object"), OUString("_blank"), 0,
                               uno::Sequence<beans::PropertyValue>(props, 2));
    const uno::Reference<frame::XController> made = book.model->getCurrentController();
    const uno::Reference<sheet::XSpreadsheetView> shown(made, uno::UNO_QUERY);
    if (shown.is() && book.activeSheet)
        shown->setActiveSheet(book.activeSheet->sheet);
    return made;
}

void Session::addBook(const std::shared_ptr<Book>& book)
{
    loadSheets(*book);
    // A workbook made without a view opens at its first sheet's A1.
    const uno::Reference<frame::XController> controller = book->model->getCurrentController();
    const uno::Reference<sheet::XSpreadsheetView> shown(controller, uno::UNO_QUERY);
    std::shared_ptr<Sheet> active;
    if (shown.is()) {
        const QString name =
            fromOU(uno::Reference<container::XNamed>(shown->getActiveSheet(), uno::UNO_QUERY_THROW)->getName());
        for (const auto& s : book->sheets)
            if (s->name == name)
                active = s;
    }
    book->activeSheet = active ? active : (book->sheets.empty() ? nullptr : book->sheets.front());
    // A workbook opens with the cell it was saved with as the active cell.
    const uno::Reference<view::XSelectionSupplier> selection(controller, uno::UNO_QUERY);
    const uno::Reference<sheet::XCellRangeAddressable> cursor(selection.is() ? selection->getSelection() : uno::Any(),
                                                              uno::UNO_QUERY);
    if (cursor.is()) {
        book->row = cursor->getRangeAddress().StartRow + 1;
        book->column = cursor->getRangeAddress().StartColumn + 1;
    }
    books.push_back(book);
    if (visible && !office->headless())
        showWindow(*book, true);
}

void Session::closeBook(const std::shared_ptr<Book>& book)
{
    for (const auto& s : book->sheets)
        buffer.drop(s);
    book->closed = true;
    std::erase(books, book);
    closeComponent(uno::Reference<lang::XComponent>(book->doc, uno::UNO_QUERY_THROW));
}

void Session::showWindow(Book& book, bool show)
{
    if (office->headless())
        return;
    const uno::Reference<frame::XController> controller = view(book);
    if (!controller.is())
        return;
    const uno::Reference<awt::XWindow> window = controller->getFrame()->getContainerWindow();
    if (!window.is())
        return;
    window->setVisible(show);
    const uno::Reference<awt::XTopWindow2> top(window, uno::UNO_QUERY);
    if (show && top.is()) {
        top->setIsMaximized(windowState == windowstate::Maximized);
        top->setIsMinimized(windowState == windowstate::Minimized);
    }
}

void Session::setVisible(bool show)
{
    flush();
    visible = show;
    for (const auto& book : books)
        showWindow(*book, show);
}

bool Session::showsWindow() const { return visible && office && !office->headless() && !books.empty(); }

uno::Reference<lang::XComponent> Session::takeAheadWorkbook(const QString& path)
{
    if (aheadWorkbook.serves(path)) {
        aheadWorkbook.path.clear();
        return std::exchange(aheadWorkbook.component, {});
    }
    dropAheadWorkbook();
    return {};
}

void Session::dropAheadWorkbook()
{
    aheadWorkbook.path.clear();
    closeQuietly(std::exchange(aheadWorkbook.component, {}));
}

void Session::quit()
{
    // Unsaved workbooks are discarded, as with alerts off.
    buffer.drop();
    dropAheadWorkbook();
    const std::vector<std::shared_ptr<Book>> open = books;
    for (const auto& book : open) {
        try {
            closeBook(book);
        } catch (const uno::Exception&) {
            // Ending the office below discards the workbook all the same.
        }
    }
    books.clear();
    interaction.clear();
    desktop.clear();
    ended = true;
    office->shutdown();
}

uno::Sequence<beans::PropertyValue> Session::loadProperties(bool asTemplate) const
{
    return calc::loadProperties(office->headless() || !visible, asTemplate, interaction);
}

uno::Sequence<beans::PropertyValue> loadProperties(bool hidden, bool asTemplate,
                                                   const uno::Reference<task::XInteractionHandler>& interaction)
{
    const beans::PropertyValue props[] = {
        prop("Hidden", uno::Any(hidden)),
        prop("MacroExecutionMode", uno::Any(document::MacroExecMode::NEVER_EXECUTE)),
        prop("UpdateDocMode", uno::Any(document::UpdateDocMode::NO_UPDATE)),
        prop("InteractionHandler", uno::Any(interaction)),
        prop("AsTemplate", uno::Any(asTemplate)),
    };
    return uno::Sequence<beans::PropertyValue>(props, 5);
}

}  // namespace calc
