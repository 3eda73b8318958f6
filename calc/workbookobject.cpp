/*
 * Answers the automation calls on one workbook: finding its sheets, saving it and closing it. The
 * sheet members end in sheetObject, which keeps the last object it made. SaveAs runs through
 * saveAs: waiting writes go to the document, the target is checked, the office exports to a
 * temporary file, and a rename puts that in place. The file's suffix picks the export filter, and
 * with it whether the size check for .xls runs.
 */
#include "workbookobject.h"

#include "session.h"
#include "sheetobject.h"
#include "unoutil.h"

#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace css;
using ole::Args;
using ole::InvokeKind;
using ole::Variant;

namespace calc {

namespace {

// The case of the suffix does not matter, and only the part after the last dot counts: "a.b.XLSX"
// gives xlsx. Any other suffix, or none, falls to the .xls filter. options is written for csv
// alone, so the caller must pass it in empty. saveAs compares the .xls filter's name, so the two
// strings must stay equal.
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
    // A file that cannot be examined does not count as protected; the save goes on and reports its
    // own failure.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    // Mode 0444 is caught by the first test even for root, for whom access would succeed. Mode
    // 0644 on another user's file passes the first test and is caught by the second for an
    // ordinary user.
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(QFile::encodeName(path).constData(), W_OK) != 0;
}

// An .xls sheet holds 65,536 rows of 256 columns; the office's filter
// drops whatever lies beyond without a word. A workbook that does not fit
// is not saved as .xls at all, rather than saved without some of its rows.
void refuseWhatTheFormatCannotHold(const Book& book, const QString& path)
{
    constexpr sal_Int32 kMaxRows = 65536;
    constexpr sal_Int32 kMaxColumns = 256;
    const uno::Reference<container::XIndexAccess> sheets(book.doc->getSheets(), uno::UNO_QUERY_THROW);
    for (sal_Int32 i = 0; i < sheets->getCount(); ++i) {
        const uno::Reference<sheet::XSpreadsheet> sheet(sheets->getByIndex(i), uno::UNO_QUERY_THROW);
        const uno::Reference<sheet::XSheetCellCursor> cursor = sheet->createCursor();
        const uno::Reference<sheet::XUsedAreaCursor> used(cursor, uno::UNO_QUERY_THROW);
        // Moves the cursor to the last used cell, so that its end address tells how far the
        // sheet's content reaches.
        used->gotoEndOfUsedArea(false);
        const table::CellRangeAddress end =
            uno::Reference<sheet::XCellRangeAddressable>(cursor, uno::UNO_QUERY_THROW)->getRangeAddress();
        // Addresses count from 0: a last row of 65535 is row 65536 and still fits, 65536 is one
        // too many. The first sheet that does not fit ends the save, before anything is written.
        if (end.EndRow + 1 > kMaxRows || end.EndColumn + 1 > kMaxColumns) {
            const QString name = fromOU(uno::Reference<container::XNamed>(sheet, uno::UNO_QUERY_THROW)->getName());
            failWith(QStringLiteral("Die Datei %1 kann nicht geschrieben werden: Das Blatt %2 reicht bis Zeile %3, "
                                    "Spalte %4; eine .xls-Datei fasst höchstens %5 Zeilen und %6 Spalten")
                         .arg(path, name)
                         .arg(end.EndRow + 1)
                         .arg(end.EndColumn + 1)
                         .arg(kMaxRows)
                         .arg(kMaxColumns));
        }
    }
}

}  // namespace

WorkbookObject::WorkbookObject(std::shared_ptr<Session> s, std::shared_ptr<Book> book)
    : BookObject(std::move(s), std::move(book))
{
    member(QStringLiteral("Sheets"), [this](InvokeKind, const Args& args) {
        usable();
        const Variant& which = argument(args, QStringLiteral("Index"), 0);
        std::shared_ptr<Sheet> sheet;
        // A number picks by position, counted from 1; everything else is taken as a name, so the
        // text "2" looks for a sheet called 2.
        if (which.type() == ole::VarType::I2 || which.type() == ole::VarType::I4 || which.type() == ole::VarType::R8)
            sheet = m_session->sheetAt(*m_book, which.toInt32());
        else
            sheet = m_session->findSheet(*m_book, which.toText());
        return sheetObject(sheet);
    });
    member(QStringLiteral("Worksheets"), [this](InvokeKind k, const Args& a) { return invoke(1, k, a, 0); });
    member(QStringLiteral("ActiveSheet"), [this](InvokeKind, const Args&) {
        usable();
        if (!m_book->activeSheet)
            failWith(QStringLiteral("Kein Tabellenblatt aktiv"));
        return sheetObject(m_book->activeSheet);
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

Variant WorkbookObject::sheetObject(const std::shared_ptr<Sheet>& sheet)
{
    // Compares the sheet pointers, not the names. Just one object is kept: asking for sheets A, B,
    // A makes three, asking for A, A makes one.
    if (m_sheet != sheet || !m_sheetObject) {
        m_sheet = sheet;
        m_sheetObject = std::make_shared<SheetObject>(m_session, m_book, sheet);
    }
    return Variant(m_sheetObject);
}

void WorkbookObject::saveAs(const QString& path)
{
    // Must come first: the size check and the export both read the document, and would miss cells
    // still in the buffer.
    m_session->flush();
    // The file keeps the view: it opens at the cell selected last.
    m_session->showSelection(*m_book);
    if (path.isEmpty())
        failWith(QStringLiteral("Kein Dateiname angegeben"));
    const QFileInfo target(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    const QString cannot = QStringLiteral("Die Datei %1 kann nicht geschrieben werden").arg(path);
    if (!target.dir().exists() || target.isDir())
        failWith(cannot);
    // The rename at the end needs write permission on the folder only, so without this test it
    // would replace a protected file.
    if (target.exists() && writeProtected(target.filePath()))
        failWith(QStringLiteral("Die Datei %1 ist schreibgeschützt").arg(path));

    QString options;
    const QString filter = filterFor(target.fileName(), &options);
    if (filter == u"MS Excel 97")
        refuseWhatTheFormatCannotHold(*m_book, path);
    // In the target's own folder, since rename cannot cross file systems. The random part keeps
    // saves from meeting in one temporary file.
    const QString temp = target.dir().filePath(QStringLiteral(".~quorvel-%1.%2")
                                                   .arg(QUuid::createUuid().toString(QUuid::Id128).left(12),
                                                        target.suffix().isEmpty() ? QStringLiteral("xls") : target.suffix()));
    std::vector<beans::PropertyValue> props{prop("FilterName", uno::Any(toOU(filter))),
                                            prop("Overwrite", uno::Any(true))};
    if (!options.isEmpty())
        props.push_back(prop("FilterOptions", uno::Any(toOU(options))));
    const uno::Reference<frame::XStorable> storable(m_book->doc, uno::UNO_QUERY_THROW);
    try {
        // storeToURL writes a copy: the open document does not take on the temporary file's name.
        storable->storeToURL(fileUrl(temp), uno::Sequence<beans::PropertyValue>(props.data(), props.size()));
    } catch (const uno::RuntimeException&) {
        // RuntimeException derives from Exception, so it has to be caught first. It is passed on
        // unchanged, while other UNO failures become an error with the office's message. Both ways
        // remove a partly written file.
        QFile::remove(temp);
        throw;
    } catch (const uno::Exception& e) {
        QFile::remove(temp);
        failWith(cannot + QStringLiteral(": ") + fromOU(e.Message));
    }
    if (!QFileInfo::exists(temp))
        failWith(cannot);
    // The rename puts a new file in the old one's place, so the old permissions are copied
    // beforehand: a target with mode 0664 keeps it.
    if (target.exists())
        QFile::setPermissions(temp, QFile::permissions(target.filePath()));
    // Replaces an existing target in one step, so that a reader finds either the old file or the
    // complete new one.
    if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target.filePath()).constData()) != 0) {
        QFile::remove(temp);
        failWith(cannot);
    }
}

}  // namespace calc
