/*
 * Drives a LibreOffice Calc process over UNO behind a tree of automation objects that leads from
 * the application through workbooks and sheets down to single cells. The objects hold little
 * themselves: they share one Session, whose list of books ends with the active one. Cell writes
 * collect in a WriteBuffer and reach the office as rectangles on flush, so whatever reads, saves,
 * prints, loads or runs a macro flushes first. Rows and columns count from 1 throughout and are
 * lowered by one only in the calls to the office. Failures leave through failWith, and after quit
 * or officeLost the Session has no office references left to use.
 */
#include "model.h"

#include "object.h"
#include "ole/error.h"
#include "unoutil.h"

#include <com/sun/star/awt/XTopWindow2.hpp>
#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/document/LockedDocumentRequest.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/OwnLockOnDocumentRequest.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/script/provider/XScriptProvider.hpp>
#include <com/sun/star/script/provider/XScriptProviderSupplier.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/table/CellContentType.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/task/XInteractionAbort.hpp>
#include <com/sun/star/task/XInteractionApprove.hpp>
#include <com/sun/star/task/XInteractionDisapprove.hpp>
#include <com/sun/star/task/XInteractionRequest.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/view/XPrintable.hpp>
#include <com/sun/star/view/XSelectionSupplier.hpp>
#include <cppuhelper/implbase1.hxx>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using namespace css;
using ole::Args;
using ole::InvokeKind;
using ole::Variant;

namespace calc {

namespace {

// Both limits are inclusive and count from 1, as checkCell compares them with the caller's numbers
// directly.
constexpr int kMaxRows = 1048576;
constexpr int kMaxColumns = 16384;
// Session::write flushes once this many cells are waiting, which bounds the memory a long export
// takes.
constexpr std::size_t kMaxBufferedCells = 200000;
// Waiting time of the single-shot timer that sends buffered cells to a visible window when no
// other call flushes them.
constexpr int kIdleFlushMs = 250;

// The name has to be plain ASCII, as createFromAscii does no decoding.
beans::PropertyValue prop(const char* name, const uno::Any& value)
{
    beans::PropertyValue p;
    p.Name = OUString::createFromAscii(name);
    p.Value = value;
    return p;
}

// Answers every question the office would put to a person: a locked file is
// opened for editing all the same (a read-only one would refuse the cells
// written into it; the result is saved under another name anyway). That
// covers another user's lock and the lock of our own that an office killed
// while it had the file open leaves behind. Everything else (password,
// repair, filter options) is declined, so loading fails instead of waiting.
class Interaction : public cppu::WeakImplHelper1<task::XInteractionHandler> {
public:
    void SAL_CALL handle(const uno::Reference<task::XInteractionRequest>& request) override
    {
        const uno::Sequence<uno::Reference<task::XInteractionContinuation>> options = request->getContinuations();
        const uno::Type type = request->getRequest().getValueType();
        // Both kinds of lock are treated alike; the type of the request alone tells them from the
        // other questions.
        const bool locked = type == cppu::UnoType<document::LockedDocumentRequest>::get()
            || type == cppu::UnoType<document::OwnLockOnDocumentRequest>::get();
        // Selects the first option that supports the tag's interface and tells whether there was
        // one. The pointer is null and never read, as only its type matters.
        const auto pick = [&](auto* tag) -> bool {
            using Kind = std::remove_pointer_t<decltype(tag)>;
            for (const auto& option : options) {
                uno::Reference<Kind> chosen(option, uno::UNO_QUERY);
                if (chosen.is()) {
                    option->select();
                    return true;
                }
            }
            return false;
        };
        // This has to come before the general case: there Abort is tried first, and a locked file
        // would not be loaded at all.
        if (locked && pick(static_cast<task::XInteractionDisapprove*>(nullptr)))
            return;
        if (pick(static_cast<task::XInteractionAbort*>(nullptr)) || pick(static_cast<task::XInteractionDisapprove*>(nullptr)))
            return;
        if (options.hasElements())
            options[0]->select();
    }
};

// Decides whether a text is stored as a number. "-3.50" and "007" match, and the latter ends up as
// 7; "1,5", ".5", "1e5" and the empty text do not match and stay text.
bool isPlainNumber(const QString& text)
{
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+(\\.[0-9]+)?$"));
    return number.match(text).hasMatch();
}

// Yields one of the two types setDataArray takes per cell, double or string. A text such as "=A1"
// is therefore stored as text and not as a formula.
uno::Any cellValue(const QString& text)
{
    if (isPlainNumber(text))
        return uno::Any(text.toDouble());
    return uno::Any(toOU(text));
}

// Chooses the export filter by the last extension, ignoring case: "a.b.XLSX" counts as xlsx.
// Anything unknown, or no extension, gets the Excel 97 format. Only csv sets options; otherwise
// the string stays as the caller passed it, and saveAs takes an empty one to mean that no options
// are sent.
QString filterFor(const QString& path, QString* options)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == u"xlsx")
        return QStringLiteral("Calc MS Excel 2007 XML");
    if (ext == u"ods")
        return QStringLiteral("calc8");
    if (ext == u"csv") {
        *options = QStringLiteral("44,34,76,1");  // comma, double quote, UTF-8, from line 1
        return QStringLiteral("Text - txt - csv (StarCalc)");
    }
    return QStringLiteral("MS Excel 97");
}

// A file without any write permission is write-protected even for the
// administrator, as a read-only file is for the spreadsheet application.
bool writeProtected(const QString& path)
{
    struct stat st {};
    // A file that cannot be examined, for example because it does not exist, does not count as
    // protected.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    // The mode bits are tested as well because access succeeds for the administrator even on a
    // file with mode 0444. In turn, access catches a file with mode 0644 that belongs to somebody
    // else.
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(QFile::encodeName(path).constData(), W_OK) != 0;
}

// The office hands print jobs to the system's spooler; without one a job
// would vanish without a word.
bool printSystem()
{
    // One of the three signs is enough. They say nothing about a configured printer, which is why
    // PrintOut looks for a printer name too.
    return QFileInfo::exists(QStringLiteral("/run/cups/cups.sock")) ||
           !QStandardPaths::findExecutable(QStringLiteral("lp")).isEmpty() ||
           !QStandardPaths::findExecutable(QStringLiteral("lpr")).isEmpty();
}

// Cells calls this before it makes a RangeObject, so the positions from there need no further
// check. (1048576, 16384) is the last cell accepted; (0, 1) and (1, 0) are refused.
void checkCell(int row, int column)
{
    if (row < 1 || row > kMaxRows || column < 1 || column > kMaxColumns)
        failWith(QStringLiteral("Zelle (%1, %2) liegt außerhalb der Tabelle").arg(row).arg(column));
}

Variant readCell(const Sheet& sheet, int row, int column)
{
    // The office counts from 0 and takes the column first: row 3, column 2 becomes position (1,
    // 2).
    const uno::Reference<table::XCell> cell = sheet.sheet->getCellByPosition(column - 1, row - 1);
    switch (cell->getType()) {
    case table::CellContentType_EMPTY:
        return {};
    case table::CellContentType_VALUE:
        return Variant(cell->getValue());
    case table::CellContentType_TEXT:
        return Variant(fromOU(uno::Reference<text::XText>(cell, uno::UNO_QUERY_THROW)->getString()));
    default: {
        // A formula: its result, number or text.
        const uno::Reference<sheet::XCellRangeData> data(
            sheet.sheet->getCellRangeByPosition(column - 1, row - 1, column - 1, row - 1), uno::UNO_QUERY_THROW);
        // The range is a single cell, so its data array has one row with one entry. If that entry
        // is neither number nor text, as with a formula in error, the caller gets an empty value.
        const uno::Any result = data->getDataArray()[0][0];
        double d = 0;
        OUString s;
        if (result >>= d)
            return Variant(d);
        if (result >>= s)
            return Variant(fromOU(s));
        return {};
    }
    }
}

// ---------------------------------------------------------------------------

// Objects that belong to one workbook; they refuse calls once it is closed.
class BookObject : public Object {
protected:
    BookObject(std::shared_ptr<Session> s, std::shared_ptr<Book> book) : Object(std::move(s)), m_book(std::move(book)) {}
    // Called per member, not centrally. Members answering from their own fields, such as Row,
    // Column and a sheet's Name, leave it out and go on working after the workbook is closed.
    void usable() const
    {
        if (m_book->closed)
            failWith(QStringLiteral("Die Arbeitsmappe ist geschlossen"));
    }
    // Shared ownership keeps the Book in memory after the session has dropped it, so that the
    // closed flag can still be read.
    std::shared_ptr<Book> m_book;
};

// Stands for one fixed cell. It keeps the Sheet it was made with, so a later change of the active
// sheet or cell does not move it.
class RangeObject : public BookObject {
public:
    RangeObject(std::shared_ptr<Session> s, std::shared_ptr<Book> book, std::shared_ptr<Sheet> sheet, int row, int column)
        : BookObject(std::move(s), std::move(book)), m_sheet(std::move(sheet)), m_row(row), m_column(column)
    {
        member(QStringLiteral("Select"), [this](InvokeKind, const Args&) {
            usable();
            // The sheet comes first: selectSheet may flush, and flush places the cursor by the
            // book's row and column while the previous sheet is still the active one. The new
            // position must not be stored before that.
            m_session->selectSheet(*m_book, m_sheet);
            m_book->row = m_row;
            m_book->column = m_column;
            return Variant();
        });
        // Passes the call on to member 1, which is Select; keep Select the first member
        // registered.
        member(QStringLiteral("Activate"), [this](InvokeKind k, const Args& a) { return invoke(1, k, a, 0); });
        member(QStringLiteral("Value"), [this](InvokeKind kind, const Args& args) {
            usable();
            if (kind == InvokeKind::PropertyPut) {
                const Variant& v = argument(args, QStringLiteral("Value"), 0);
                // An empty value is written as empty text. The cell goes into the buffer only, so
                // an error from the office can show up in a later call.
                m_session->write(m_sheet, m_row, m_column, v.isEmpty() ? QString() : v.toText());
                return Variant();
            }
            // Without this a value just assigned could still sit in the buffer, and the read would
            // return the old content.
            m_session->flush();
            return readCell(*m_sheet, m_row, m_column);
        });
        member(QStringLiteral("Row"), [this](InvokeKind, const Args&) { return Variant(std::int32_t(m_row)); });
        member(QStringLiteral("Column"), [this](InvokeKind, const Args&) { return Variant(std::int32_t(m_column)); });
    }

private:
    std::shared_ptr<Sheet> m_sheet;
    int m_row;
    int m_column;
};

// Bound to one Sheet for its lifetime. The pointer stays good across a reload of the sheet list,
// because loadSheets keeps the Sheet object as long as the name is unchanged.
class SheetObject : public BookObject {
public:
    SheetObject(std::shared_ptr<Session> s, std::shared_ptr<Book> book, std::shared_ptr<Sheet> sheet)
        : BookObject(std::move(s), std::move(book)), m_sheet(std::move(sheet))
    {
        member(QStringLiteral("Select"), [this](InvokeKind, const Args&) {
            usable();
            m_session->selectSheet(*m_book, m_sheet);
            return Variant();
        });
        // The same forwarding as for a cell: Select has to remain member 1 here too.
        member(QStringLiteral("Activate"), [this](InvokeKind k, const Args& a) { return invoke(1, k, a, 0); });
        // The name as last read, answered without a round trip to the office.
        member(QStringLiteral("Name"), [this](InvokeKind, const Args&) { return Variant(m_sheet->name); });
        member(QStringLiteral("Cells"), [this](InvokeKind, const Args& args) {
            usable();
            const int row = argument(args, QStringLiteral("RowIndex"), 0).toInt32();
            const int column = argument(args, QStringLiteral("ColumnIndex"), 1).toInt32();
            // Checked when the cell is asked for, so a bad index fails here and not later, when a
            // whole block of buffered cells is sent.
            checkCell(row, column);
            return Variant(std::shared_ptr<ole::Dispatch>(
                std::make_shared<RangeObject>(m_session, m_book, m_sheet, row, column)));
        });
    }

private:
    std::shared_ptr<Sheet> m_sheet;
};

// The result is tied to the sheet that is active now; selecting another sheet afterwards does not
// change it. A workbook without an active sheet is an error, not an empty result.
Variant sheetObject(const std::shared_ptr<Session>& s, const std::shared_ptr<Book>& book)
{
    if (!book->activeSheet)
        failWith(QStringLiteral("Kein Tabellenblatt aktiv"));
    return Variant(std::shared_ptr<ole::Dispatch>(std::make_shared<SheetObject>(s, book, book->activeSheet)));
}

// Takes the position from the Book, where Select of a cell stores it, and does not ask the office.
// A cursor the user moved in the window therefore plays no part.
Variant cellObject(const std::shared_ptr<Session>& s, const std::shared_ptr<Book>& book)
{
    if (!book->activeSheet)
        failWith(QStringLiteral("Kein Tabellenblatt aktiv"));
    return Variant(std::shared_ptr<ole::Dispatch>(
        std::make_shared<RangeObject>(s, book, book->activeSheet, book->row, book->column)));
}

class WorkbookObject : public BookObject {
public:
    WorkbookObject(std::shared_ptr<Session> s, std::shared_ptr<Book> book) : BookObject(std::move(s), std::move(book))
    {
        member(QStringLiteral("Sheets"), [this](InvokeKind, const Args& args) {
            usable();
            // The type of the index decides, not its look: the number 2 means the second sheet,
            // while the text "2" means a sheet with that name.
            const Variant& which = argument(args, QStringLiteral("Index"), 0);
            std::shared_ptr<Sheet> sheet;
            if (which.type() == ole::VarType::I2 || which.type() == ole::VarType::I4 || which.type() == ole::VarType::R8)
                sheet = m_session->sheetAt(*m_book, which.toInt32());
            else
                sheet = m_session->findSheet(*m_book, which.toText());
            return Variant(std::shared_ptr<ole::Dispatch>(std::make_shared<SheetObject>(m_session, m_book, sheet)));
        });
        // Shares the code of Sheets by calling member 1, so Sheets must stay registered first.
        member(QStringLiteral("Worksheets"), [this](InvokeKind k, const Args& a) { return invoke(1, k, a, 0); });
        member(QStringLiteral("ActiveSheet"), [this](InvokeKind, const Args&) {
            usable();
            return sheetObject(m_session, m_book);
        });
        member(QStringLiteral("SaveAs"), [this](InvokeKind, const Args& args) {
            usable();
            saveAs(textArgument(args, QStringLiteral("FileName"), 0));
            return Variant();
        });
        member(QStringLiteral("Close"), [this](InvokeKind, const Args&) {
            usable();
            m_session->closeBook(m_book);
            return Variant();
        });
    }

private:
    // Written beside the target and then renamed over it, so a failed save
    // leaves an existing file as it was.
    void saveAs(const QString& path)
    {
        // Cells still in the buffer would otherwise be absent from the file.
        m_session->flush();
        if (path.isEmpty())
            failWith(QStringLiteral("Kein Dateiname angegeben"));
        // Made absolute here, so a relative name is resolved against the working directory of this
        // process and not that of the office.
        const QFileInfo target(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
        const QString cannot = QStringLiteral("Die Datei %1 kann nicht geschrieben werden").arg(path);
        if (!target.dir().exists() || target.isDir())
            failWith(cannot);
        // The final rename needs write access to the directory only and would replace a read-only
        // file without complaint, so the protection has to be tested here.
        if (target.exists() && writeProtected(target.filePath()))
            failWith(QStringLiteral("Die Datei %1 ist schreibgeschützt").arg(path));

        QString options;
        const QString filter = filterFor(target.fileName(), &options);
        // The temporary file must lie in the target's own directory, because rename cannot cross
        // file systems. Twelve random hex digits keep simultaneous saves apart, and a target
        // without extension gets "xls", matching the default filter.
        const QString temp = target.dir().filePath(QStringLiteral(".~quorvel-%1.%2")
                                                       .arg(QUuid::createUuid().toString(QUuid::Id128).left(12),
                                                            target.suffix().isEmpty() ? QStringLiteral("xls") : target.suffix()));
        // The filter is named explicitly, so the format follows the target's extension.
        std::vector<beans::PropertyValue> props{prop("FilterName", uno::Any(toOU(filter))),
                                                prop("Overwrite", uno::Any(true))};
        if (!options.isEmpty())
            props.push_back(prop("FilterOptions", uno::Any(toOU(options))));
        const uno::Reference<frame::XStorable> storable(m_book->doc, uno::UNO_QUERY_THROW);
        try {
            // storeToURL writes a copy and leaves the document's own location alone, so the
            // workbook does not take on the temporary name.
            storable->storeToURL(fileUrl(temp), uno::Sequence<beans::PropertyValue>(props.data(), props.size()));
        } catch (const uno::RuntimeException&) {
            QFile::remove(temp);
            throw;
        } catch (const uno::Exception& e) {
            // RuntimeException derives from Exception and therefore has its own handler above,
            // which passes it on unchanged. Both handlers delete a half-written file first.
            QFile::remove(temp);
            failWith(cannot + QStringLiteral(": ") + fromOU(e.Message));
        }
        if (!QFileInfo::exists(temp))
            failWith(cannot);
        // A replaced file keeps its permissions. They are set before the rename, so the file never
        // appears under its final name with different ones.
        if (target.exists())
            QFile::setPermissions(temp, QFile::permissions(target.filePath()));
        // On the same file system the rename swaps the files in one step: other programs see
        // either the old content or the complete new one. If it fails, the old file is still
        // there.
        if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target.filePath()).constData()) != 0) {
            QFile::remove(temp);
            failWith(cannot);
        }
    }
};

class WorkbooksObject : public Object {
public:
    explicit WorkbooksObject(std::shared_ptr<Session> s) : Object(std::move(s))
    {
        member(QStringLiteral("Open"), [this](InvokeKind, const Args& args) {
            return open(textArgument(args, QStringLiteral("FileName"), 0));
        });
        member(QStringLiteral("Add"), [this](InvokeKind, const Args&) { return add(); });
        member(QStringLiteral("Count"), [this](InvokeKind, const Args&) {
            return Variant(std::int32_t(m_session->books.size()));
        });
    }

private:
    // Common path of open and add: loads the document, makes sure it is a spreadsheet and hands it
    // to the session, where it becomes the active workbook. The text in what begins the error
    // messages, so it has to be a phrase that can start a sentence.
    Variant load(const OUString& url, const QString& what, bool asTemplate)
    {
        // Pending cells go out while the workbook active so far is still last in the list.
        m_session->flush();
        const uno::Reference<frame::XComponentLoader> loader(m_session->desktop, uno::UNO_QUERY_THROW);
        uno::Reference<lang::XComponent> component;
        try {
            component = loader->loadComponentFromURL(url, OUString("_blank"), 0, m_session->loadProperties(asTemplate));
        } catch (const uno::RuntimeException&) {
            // If the office has died, the exception is passed on as it is; otherwise only this
            // document failed and the session can go on.
            if (!m_session->officeAlive())
                throw;
            failWith(QStringLiteral("%1 konnte nicht geöffnet werden").arg(what));
        } catch (const uno::Exception& e) {
            failWith(QStringLiteral("%1 konnte nicht geöffnet werden: %2").arg(what, fromOU(e.Message)));
        }
        uno::Reference<sheet::XSpreadsheetDocument> doc(component, uno::UNO_QUERY);
        // Reached with an empty component when loading was declined, or with a document of another
        // kind, such as a text. The latter is already open in the office and has to be closed
        // again, or it would stay there unowned.
        if (!doc.is()) {
            if (component.is()) {
                const uno::Reference<util::XCloseable> closeable(component, uno::UNO_QUERY);
                if (closeable.is())
                    closeable->close(true);
            }
            failWith(QStringLiteral("%1 konnte nicht als Tabelle geöffnet werden").arg(what));
        }
        auto book = std::make_shared<Book>();
        book->doc = doc;
        book->model.set(doc, uno::UNO_QUERY_THROW);
        // addBook reads the sheets and determines the active one, so the workbook object returned
        // afterwards can be used at once.
        m_session->addBook(book);
        return Variant(std::shared_ptr<ole::Dispatch>(std::make_shared<WorkbookObject>(m_session, book)));
    }

    Variant open(const QString& path)
    {
        const QFileInfo file(path);
        // Checked before the office is involved. isFile also turns away directories.
        if (path.isEmpty() || !file.isFile())
            failWith(QStringLiteral("Die Datei %1 gibt es nicht").arg(path));
        // As a template: the office makes a new, unnamed workbook of the
        // file, so nothing in its window (Ctrl+S, the prompt on closing) can
        // write the file itself. The workbook is written with SaveAs only,
        // under a name of its own.
        return load(fileUrl(path), QStringLiteral("Die Datei ") + path, true);
    }

    Variant add()
    {
        Variant result = load(OUString("private:factory/scalc"), QStringLiteral("Eine neue Arbeitsmappe"), false);
        // A new workbook's first sheet carries the name the tool's world knows.
        const std::shared_ptr<Book> book = m_session->books.back();
        m_session->loadSheets(*book);
        // A sheet that already has the name is left alone. Otherwise the cached name is changed
        // along with the office's, because the list counts as known and findSheet would go on
        // looking for the old name.
        if (!book->sheets.empty() && book->sheets.front()->name != u"Tabelle1") {
            uno::Reference<container::XNamed>(book->sheets.front()->sheet, uno::UNO_QUERY_THROW)
                ->setName(OUString("Tabelle1"));
            book->sheets.front()->name = QStringLiteral("Tabelle1");
        }
        return result;
    }
};

class SelectedSheetsObject : public BookObject {
public:
    SelectedSheetsObject(std::shared_ptr<Session> s, std::shared_ptr<Book> book) : BookObject(std::move(s), std::move(book))
    {
        member(QStringLiteral("PrintOut"), [this](InvokeKind, const Args&) {
            usable();
            // The printout has to contain the cells that are still buffered.
            m_session->flush();
            const uno::Reference<view::XPrintable> printable(m_book->doc, uno::UNO_QUERY_THROW);
            OUString printer;
            // The printer comes as a list of properties; without a "Name" entry the string stays
            // empty and the next check refuses the job.
            for (const beans::PropertyValue& p : printable->getPrinter()) {
                if (p.Name == "Name")
                    p.Value >>= printer;
            }
            if (printer.isEmpty() || !printSystem())
                failWith(QStringLiteral("Kein Drucker eingerichtet"));
            // Makes print return only when the job has been handled, so the caller may close the
            // workbook right after it.
            const beans::PropertyValue wait = prop("Wait", uno::Any(true));
            printable->print(uno::Sequence<beans::PropertyValue>(&wait, 1));
            return Variant();
        });
    }

};

class WindowObject : public BookObject {
public:
    WindowObject(std::shared_ptr<Session> s, std::shared_ptr<Book> book) : BookObject(std::move(s), std::move(book))
    {
        // Closes the whole workbook, not just a view of it. The flag is tested directly instead of
        // through usable so that the message speaks of the window.
        member(QStringLiteral("Close"), [this](InvokeKind, const Args&) {
            if (m_book->closed)
                failWith(QStringLiteral("Das Fenster ist schon geschlossen"));
            m_session->closeBook(m_book);
            return Variant();
        });
        member(QStringLiteral("SelectedSheets"), [this](InvokeKind, const Args&) {
            if (m_book->closed)
                failWith(QStringLiteral("Das Fenster ist geschlossen"));
            return Variant(std::shared_ptr<ole::Dispatch>(std::make_shared<SelectedSheetsObject>(m_session, m_book)));
        });
    }

};

class ApplicationObject : public Object, public std::enable_shared_from_this<ApplicationObject> {
public:
    explicit ApplicationObject(std::shared_ptr<Session> s) : Object(std::move(s))
    {
        member(QStringLiteral("Application"), [this](InvokeKind, const Args&) {
            // Works only while a shared_ptr owns the object, which createApplication sees to.
            return Variant(std::shared_ptr<ole::Dispatch>(shared_from_this()));
        });
        member(QStringLiteral("DisplayAlerts"), [this](InvokeKind kind, const Args& args) {
            if (kind != InvokeKind::PropertyPut)
                return Variant(m_session->displayAlerts);
            m_session->displayAlerts = argument(args, QStringLiteral("Value"), 0).toBool();
            return Variant();
        });
        member(QStringLiteral("Visible"), [this](InvokeKind kind, const Args& args) {
            if (kind != InvokeKind::PropertyPut)
                return Variant(m_session->visible);
            m_session->setVisible(argument(args, QStringLiteral("Value"), 0).toBool());
            return Variant();
        });
        member(QStringLiteral("WindowState"), [this](InvokeKind kind, const Args& args) {
            if (kind != InvokeKind::PropertyPut)
                return Variant(std::int32_t(m_session->windowState));
            const int state = argument(args, QStringLiteral("Value"), 0).toInt32();
            // showWindow turns -4137 into maximized and -4140 into minimized; with -4143 it sets
            // neither. Other numbers are refused before anything is stored.
            if (state != -4143 && state != -4137 && state != -4140)
                failWith(QStringLiteral("Ungültiger Fensterzustand %1").arg(state));
            m_session->windowState = state;
            // Takes effect at once on all open windows. While they are hidden the value is only
            // kept, and it is applied when they are shown.
            for (const auto& book : m_session->books)
                m_session->showWindow(*book, m_session->visible);
            return Variant();
        });
        member(QStringLiteral("Workbooks"), [this](InvokeKind, const Args&) {
            return Variant(std::shared_ptr<ole::Dispatch>(std::make_shared<WorkbooksObject>(m_session)));
        });
        member(QStringLiteral("ActiveWorkbook"), [this](InvokeKind, const Args&) {
            return Variant(std::shared_ptr<ole::Dispatch>(std::make_shared<WorkbookObject>(m_session, m_session->activeBook())));
        });
        member(QStringLiteral("ActiveSheet"), [this](InvokeKind, const Args&) {
            return sheetObject(m_session, m_session->activeBook());
        });
        member(QStringLiteral("ActiveCell"), [this](InvokeKind, const Args&) {
            return cellObject(m_session, m_session->activeBook());
        });
        member(QStringLiteral("ActiveWindow"), [this](InvokeKind, const Args&) {
            return Variant(std::shared_ptr<ole::Dispatch>(std::make_shared<WindowObject>(m_session, m_session->activeBook())));
        });
        member(QStringLiteral("Quit"), [this](InvokeKind, const Args&) {
            m_session->quit();
            return Variant();
        });
        member(QStringLiteral("Run"), [this](InvokeKind, const Args& args) { return run(args); });
    }

private:
    Variant run(const Args& args)
    {
        const QString name = textArgument(args, QStringLiteral("Macro"), 0);
        if (name.isEmpty())
            failWith(QStringLiteral("Kein Makroname angegeben"));
        const std::shared_ptr<Book> book = m_session->activeBook();
        // The macro works on the sheets in the office and has to find the buffered cells there.
        m_session->flush();
        // "Macro", "Module.Macro" or "Library.Module.Macro" of the workbook's Basic.
        QStringList parts = name.split(u'.');
        // "Foo" turns into "Module1.Foo" and then "Standard.Module1.Foo"; "Mod.Foo" only gets the
        // library in front.
        if (parts.size() == 1)
            parts.prepend(QStringLiteral("Module1"));
        if (parts.size() == 2)
            parts.prepend(QStringLiteral("Standard"));
        // Rejects four or more parts, and empty ones as in "Mod..Foo", which does split into
        // three.
        if (parts.size() != 3 || parts.contains(QString()))
            failWith(QStringLiteral("Ungültiger Makroname %1").arg(name));
        const QString uri = QStringLiteral("vnd.sun.star.script:%1?language=Basic&location=document").arg(parts.join(u'.'));

        std::vector<uno::Any> params;
        // Starts at 1 because argument 0 holds the macro's name. Parameters are handed over as
        // text, numbers included.
        for (std::size_t i = 1; i < args.size(); ++i)
            params.push_back(uno::Any(toOU(args[i].value.toText())));
        const uno::Reference<script::provider::XScriptProviderSupplier> supplier(book->doc, uno::UNO_QUERY_THROW);
        try {
            const uno::Reference<script::provider::XScript> script = supplier->getScriptProvider()->getScript(toOU(uri));
            uno::Sequence<sal_Int16> outIndex;
            uno::Sequence<uno::Any> out;
            script->invoke(uno::Sequence<uno::Any>(params.data(), params.size()), outIndex, out);
        } catch (const uno::RuntimeException&) {
            // Tells a dead office, where the exception is passed on, from a macro that failed in a
            // running one.
            if (!m_session->officeAlive())
                throw;
            failWith(QStringLiteral("Makro %1 konnte nicht ausgeführt werden").arg(name));
        } catch (const uno::Exception& e) {
            failWith(QStringLiteral("Makro %1 konnte nicht ausgeführt werden: %2").arg(name, fromOU(e.Message)));
        }
        // The macro may have added or renamed sheets.
        book->sheetsKnown = false;
        return Variant();
    }
};

}  // namespace

// ---------------------------------------------------------------------------

void WriteBuffer::put(const std::shared_ptr<Sheet>& sheet, int row, int column, uno::Any value)
{
    // The buffer knows a single sheet for all its cells. The caller has to flush before it passes
    // another one, as Session::write does.
    m_sheet = sheet;
    // A second write to the same cell replaces the first. The map sorts by row, then column, which
    // is the order flush depends on.
    m_cells[{row, column}] = std::move(value);
}

void WriteBuffer::drop()
{
    // Throws the pending cells away without sending them, for a workbook being closed or an office
    // that is gone.
    m_cells.clear();
    m_sheet.reset();
}

void WriteBuffer::flush()
{
    if (m_cells.empty())
        return;
    const std::shared_ptr<Sheet> sheet = m_sheet;
    std::map<std::pair<int, int>, uno::Any> cells;
    // Emptied before the first call to the office, so if one throws, the next flush does not send
    // the same cells again.
    cells.swap(m_cells);
    m_sheet.reset();

    // Rows cut into runs of adjacent columns; equal runs on adjacent rows
    // make one rectangle.
    struct Block {
        // Bounds count from 1 and are inclusive; rows holds bottom - top + 1 entries, each right -
        // left + 1 values wide.
        int top, bottom, left, right;
        std::vector<uno::Sequence<uno::Any>> rows;
    };
    std::vector<Block> done;
    // Example: cells (1,1), (1,2), (1,4), (2,1), (2,2). Row 1 gives the runs 1-2 and 4-4, and row
    // 2 continues 1-2. Two blocks result, rows 1-2 by columns 1-2 and the single cell (1,4), so
    // two calls replace five.
    std::map<std::pair<int, int>, Block> open;  // (left, right) -> block growing downwards
    auto it = cells.begin();
    while (it != cells.end()) {
        const int row = it->first.first;
        std::map<std::pair<int, int>, Block> next;
        while (it != cells.end() && it->first.first == row) {
            const int left = it->first.second;
            std::vector<uno::Any> values;
            int right = left;
            // right runs one column ahead and stops at the first gap or the end of the row;
            // afterwards it is set back to the last column of the run. Gaps must not be bridged,
            // as setDataArray overwrites every cell of its range.
            while (it != cells.end() && it->first.first == row && it->first.second == right) {
                values.push_back(it->second);
                ++right;
                ++it;
            }
            --right;
            uno::Sequence<uno::Any> rowData(values.data(), values.size());
            const auto found = open.find({left, right});
            // The test for the row above matters when rows are skipped: with cells in rows 1 and 3
            // only, the block from row 1 is still open but ends too early to be continued.
            if (found != open.end() && found->second.bottom == row - 1) {
                Block b = std::move(found->second);
                open.erase(found);
                b.bottom = row;
                b.rows.push_back(std::move(rowData));
                next.emplace(std::make_pair(left, right), std::move(b));
            } else {
                next.emplace(std::make_pair(left, right), Block{row, row, left, right, {std::move(rowData)}});
            }
        }
        // Blocks left in open found no equal run in this row and can grow no further. Those
        // continued were moved to next before.
        for (auto& [key, b] : open)
            done.push_back(std::move(b));
        open = std::move(next);
    }
    // The blocks reaching down to the last row have not been collected yet.
    for (auto& [key, b] : open)
        done.push_back(std::move(b));

    // The blocks do not overlap, so their order is irrelevant. The size of the array has to match
    // the range exactly, which the way the runs are built guarantees.
    for (const Block& b : done) {
        const uno::Reference<sheet::XCellRangeData> range(
            sheet->sheet->getCellRangeByPosition(b.left - 1, b.top - 1, b.right - 1, b.bottom - 1), uno::UNO_QUERY_THROW);
        range->setDataArray(uno::Sequence<uno::Sequence<uno::Any>>(b.rows.data(), b.rows.size()));
    }
}

// ---------------------------------------------------------------------------

Session::Session(std::unique_ptr<Office> o) : office(std::move(o))
{
    desktop = frame::Desktop::create(office->context());
    // One handler serves all loads; loadProperties passes it along with each of them.
    interaction = new Interaction;
    // A QTimer needs a running Qt application. Without one idleFlush stays null, which write and
    // flush check for.
    if (QCoreApplication::instance()) {
        idleFlush = std::make_unique<QTimer>();
        idleFlush->setSingleShot(true);
        idleFlush->setInterval(kIdleFlushMs);
        QObject::connect(idleFlush.get(), &QTimer::timeout, [this] {
            if (ended || lost)
                return;
            // No exception may leave a slot called from the event loop. The failure is kept as
            // text instead, and the next checkUsable reports it.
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
    // The timer goes first, as its callback uses this session.
    idleFlush.reset();
    if (ended || !office)
        return;
    try {
        // If flush throws here, the office is not released, and the normal shutdown below follows.
        if (showsWindow() && officeAlive()) {
            // The user looks at the document: leave it to them, complete.
            flush();
            office->release();
            return;
        }
    } catch (...) {
    }
    // References into the office are given up before it is shut down, since releasing them
    // afterwards would mean calls to a process that has ended.
    buffer.drop();
    books.clear();
    interaction.clear();
    desktop.clear();
    try {
        office->shutdown();
    } catch (...) {
    }
}

bool Session::officeAlive() { return office && office->alive(); }

void Session::checkUsable()
{
    // Tested first, because after quit the office is no longer alive either and the user would be
    // told of a crash.
    if (ended)
        failWith(QStringLiteral("LibreOffice wurde beendet"));
    if (lost || !officeAlive()) {
        // Remembered for good: the timer callback tests it, and later calls fail without asking
        // again.
        lost = true;
        failWith(QStringLiteral("LibreOffice läuft nicht mehr"));
    }
    if (!pendingError.isEmpty()) {
        // Copied and cleared before failWith, which does not return. The error is thus reported
        // once and the call after it goes through.
        const QString e = pendingError;
        pendingError.clear();
        failWith(e);
    }
}

// Clean-up after the connection broke; it always ends in failWith. Unlike quit it does not try to
// close the workbooks, as nobody is left to answer.
void Session::officeLost()
{
    lost = true;
    buffer.drop();
    // The objects handed out still hold these books; the flag makes their next call fail with a
    // message instead of reaching for the dead office.
    for (const auto& b : books)
        b->closed = true;
    books.clear();
    interaction.clear();
    desktop.clear();
    office->shutdown();
    failWith(QStringLiteral("Die Verbindung zu LibreOffice ist abgebrochen"));
}

std::shared_ptr<Book> Session::activeBook()
{
    if (books.empty())
        failWith(QStringLiteral("Keine Arbeitsmappe geöffnet"));
    // The order of the list is the order of activation: addBook appends and selectSheet moves a
    // workbook to the end.
    return books.back();
}

void Session::loadSheets(Book& book)
{
    const uno::Reference<container::XIndexAccess> all(book.doc->getSheets(), uno::UNO_QUERY_THROW);
    const sal_Int32 count = all->getCount();
    // Built beside the old list, so an exception half way leaves the old list in place.
    std::vector<std::shared_ptr<Sheet>> sheets;
    for (sal_Int32 i = 0; i < count; ++i) {
        auto s = std::make_shared<Sheet>();
        s->sheet.set(all->getByIndex(i), uno::UNO_QUERY_THROW);
        s->name = fromOU(uno::Reference<container::XNamed>(s->sheet, uno::UNO_QUERY_THROW)->getName());
        // Keep the objects already handed out where the sheet is still there.
        for (const auto& old : book.sheets) {
            // Other code compares sheets by pointer, for example selectSheet and write, and cell
            // objects hold them. The old object is therefore reused and only its reference
            // renewed. A sheet that was renamed gets a new object.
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
        // Upper and lower case do not matter: "tabelle1" finds "Tabelle1".
        if (s->name.compare(name, Qt::CaseInsensitive) == 0)
            return s;
    }
    failWith(QStringLiteral("Das Blatt %1 gibt es nicht").arg(name));
}

std::shared_ptr<Sheet> Session::sheetAt(Book& book, int index)
{
    if (!book.sheetsKnown)
        loadSheets(book);
    // The test for less than 1 comes first, as a negative number would turn into a huge one in the
    // cast. Index 1 is the first sheet.
    if (index < 1 || static_cast<std::size_t>(index) > book.sheets.size())
        failWith(QStringLiteral("Das Blatt Nummer %1 gibt es nicht").arg(index));
    return book.sheets[index - 1];
}

void Session::selectSheet(Book& book, const std::shared_ptr<Sheet>& sheet)
{
    // Selecting a sheet in another workbook also makes that workbook the active one. The list must
    // not be empty here.
    if (books.back().get() != &book) {
        // flush puts the cursor into the last workbook of the list, so it has to run before the
        // order changes.
        flush();
        for (auto it = books.begin(); it != books.end(); ++it) {
            if (it->get() == &book) {
                // The copy keeps the Book alive between erase and push_back. The loop has to end
                // after that, because both invalidate the iterator.
                std::shared_ptr<Book> b = *it;
                books.erase(it);
                books.push_back(b);
                break;
            }
        }
    }
    // Selecting the same sheet again, as an export may do for every cell, costs neither a flush
    // nor a round trip.
    if (book.activeSheet == sheet)
        return;
    flush();
    book.activeSheet = sheet;
    // Without a visible window only the session's own record changes; the office is not told.
    if (showsWindow()) {
        const uno::Reference<sheet::XSpreadsheetView> view(book.model->getCurrentController(), uno::UNO_QUERY);
        if (view.is())
            view->setActiveSheet(sheet->sheet);
    }
}

void Session::write(const std::shared_ptr<Sheet>& sheet, int row, int column, const QString& text)
{
    // The buffer can hold cells of one sheet only, so changing the sheet sends the previous ones.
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
    // Everything the timer was waiting for goes out now.
    if (idleFlush)
        idleFlush->stop();
    // Has to be read before the buffer empties itself. Without pending cells the selection is left
    // alone, so a mere read does not move the user's cursor.
    const bool wrote = !buffer.empty();
    buffer.flush();
    if (wrote && showsWindow()) {
        // The user sees the cell last selected, as the writes left it.
        const std::shared_ptr<Book> book = books.back();
        const uno::Reference<view::XSelectionSupplier> selection(book->model->getCurrentController(), uno::UNO_QUERY);
        if (selection.is() && book->activeSheet)
            selection->select(uno::Any(book->activeSheet->sheet->getCellByPosition(book->column - 1, book->row - 1)));
    }
}

void Session::addBook(const std::shared_ptr<Book>& book)
{
    loadSheets(*book);
    const uno::Reference<sheet::XSpreadsheetView> view(book->model->getCurrentController(), uno::UNO_QUERY);
    std::shared_ptr<Sheet> active;
    // Without a view, or when its active sheet is not found by name, the first sheet counts as
    // active; with no sheets at all there is none.
    if (view.is()) {
        const QString name =
            fromOU(uno::Reference<container::XNamed>(view->getActiveSheet(), uno::UNO_QUERY_THROW)->getName());
        for (const auto& s : book->sheets)
            if (s->name == name)
                active = s;
    }
    book->activeSheet = active ? active : (book->sheets.empty() ? nullptr : book->sheets.front());
    // From here on this is the active workbook.
    books.push_back(book);
    if (visible && !office->headless())
        showWindow(*book, true);
}

// Closes without saving. The argument must not be a reference to an element of books, since erase
// would change what it refers to.
void Session::closeBook(const std::shared_ptr<Book>& book)
{
    // Pending cells of this workbook have no destination any more and are discarded; those meant
    // for another workbook stay in the buffer.
    if (buffer.sheet()) {
        for (const auto& s : book->sheets)
            if (s == buffer.sheet())
                buffer.drop();
    }
    // Marked and taken off the list before the office is asked, so the session no longer uses the
    // workbook even if closing throws.
    book->closed = true;
    std::erase(books, book);
    const uno::Reference<util::XCloseable> closeable(book->doc, uno::UNO_QUERY);
    if (closeable.is())
        closeable->close(true);
    else
        uno::Reference<lang::XComponent>(book->doc, uno::UNO_QUERY_THROW)->dispose();
}

void Session::showWindow(Book& book, bool show)
{
    if (office->headless())
        return;
    const uno::Reference<frame::XController> controller = book.model->getCurrentController();
    // A document without controller, frame window or display is passed over silently, so callers
    // can loop over all workbooks.
    if (!controller.is())
        return;
    const uno::Reference<awt::XWindow> window = controller->getFrame()->getContainerWindow();
    if (!window.is())
        return;
    window->setVisible(show);
    const uno::Reference<awt::XTopWindow2> top(window, uno::UNO_QUERY);
    // The state is set only when showing. For -4140 this gives maximized off and minimized on; for
    // -4143 both are off, which restores the window.
    if (show && top.is()) {
        top->setIsMaximized(windowState == -4137);
        top->setIsMinimized(windowState == -4140);
    }
}

void Session::setVisible(bool show)
{
    // Cells reach the sheet before the window appears, so the user does not see a half-filled
    // table.
    flush();
    visible = show;
    for (const auto& book : books)
        showWindow(*book, show);
}

// Callers rely on the last condition too: flush takes books.back() without a check of its own.
bool Session::showsWindow() const { return visible && office && !office->headless() && !books.empty(); }

void Session::quit()
{
    // Unsaved workbooks are discarded, as with alerts off.
    buffer.drop();
    // A copy, because closeBook removes entries from books during the loop.
    const std::vector<std::shared_ptr<Book>> open = books;
    for (const auto& book : open) {
        try {
            closeBook(book);
        } catch (const uno::Exception&) {
        }
    }
    books.clear();
    interaction.clear();
    desktop.clear();
    // Set before the shutdown, so the destructor does not attempt a second one even if this one
    // throws.
    ended = true;
    office->shutdown();
}

uno::Sequence<beans::PropertyValue> Session::loadProperties(bool asTemplate) const
{
    // Follows the visibility at the time of loading; setVisible shows such a window later.
    const bool hidden = office->headless() || !visible;
    const beans::PropertyValue props[] = {
        prop("Hidden", uno::Any(hidden)),
        prop("MacroExecutionMode", uno::Any(document::MacroExecMode::NEVER_EXECUTE)),
        prop("UpdateDocMode", uno::Any(document::UpdateDocMode::NO_UPDATE)),
        prop("InteractionHandler", uno::Any(interaction)),
        prop("AsTemplate", uno::Any(asTemplate)),
    };
    // The 5 is the number of entries above and has to change with them.
    return uno::Sequence<beans::PropertyValue>(props, 5);
}

std::shared_ptr<ole::Dispatch> createApplication()
{
    // One of the two variables is enough for a display; set but empty counts as missing.
    const bool headless = qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    auto session = std::make_shared<Session>(std::make_unique<Office>(headless));
    // The application object shares the session with the objects it hands out, so the session
    // lasts until the last of them is released.
    return std::make_shared<ApplicationObject>(session);
}

}  // namespace calc
