// Workbooks written and read through the automation chains, against the
// real office.

#include "office_fixture.h"
#include "support/env_var.h"
#include "support/xserver.h"

#include "calc/unoutil.h"
#include "export/Excel.h"
#include "ole/error.h"
#include "support/recording_modal.h"

#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/frame/theGlobalEventBroadcaster.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/util/XProtectable.hpp>
#include <cppuhelper/bootstrap.hxx>

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace calctest;
using namespace css;
using ole::Variant;
using ole::VarType;

namespace {

QByteArray head(const QString& file, int n)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.read(n) : QByteArray();
}

QByteArray contents(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// When the process started, in clock ticks since boot; 0 when unknown.
qulonglong startTime(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // pid (comm) state ...: the start time is the 20th field after comm.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 19 ? fields[19].toULongLong() : 0;
}

// The pipe of the newest running office of ours, from its command line: an
// office quit just before may still be ending beside it.
QString pipeOf(const std::vector<pid_t>& offices)
{
    QString pipe;
    qulonglong newest = 0;
    for (pid_t pid : offices) {
        QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmd.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& arg : cmd.readAll().split('\0')) {
            if (arg.startsWith("--accept=pipe,name=") && startTime(pid) >= newest) {
                newest = startTime(pid);
                pipe = QString::fromUtf8(arg.mid(19, arg.indexOf(';') - 19));
            }
        }
    }
    return pipe;
}

// A connection of our own to that office, beside the adapter's. Under a
// heavily loaded machine the office now and then drops a connection during
// its first call; another try then gets through.
uno::Reference<uno::XComponentContext> attach(const QString& pipe)
{
    static const uno::Reference<uno::XComponentContext> local = cppu::defaultBootstrap_InitialComponentContext();
    const uno::Reference<bridge::XUnoUrlResolver> resolver = bridge::UnoUrlResolver::create(local);
    const rtl::OUString url = rtl::OUString::fromUtf8(("uno:pipe,name=" + pipe + ";urp;StarOffice.ComponentContext").toUtf8().constData());
    QString failure;
    for (int attempt = 0; attempt < 5; ++attempt) {
        try {
            return uno::Reference<uno::XComponentContext>(resolver->resolve(url), uno::UNO_QUERY_THROW);
        } catch (const uno::Exception& e) {
            failure = calc::fromOU(e.Message);
        }
    }
    // Said as a test failure, not as an unknown exception.
    throw std::runtime_error("attaching to the office at " + pipe.toStdString() + ": " + failure.toStdString());
}

const QByteArray kCompoundMagic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

struct CellCase {
    const char* written;
    VarType type;
    double number;
    const char* text;
};

// What a text becomes in the workbook: plain numbers are numbers, anything
// else stays the very text, formulas included.
const CellCase kCells[] = {
    {"1", VarType::R8, 1, ""},
    {"-2.5", VarType::R8, -2.5, ""},
    {"+3", VarType::R8, 3, ""},
    {"007", VarType::R8, 7, ""},
    {"3,5", VarType::Text, 0, "3,5"},
    {"1.2.3", VarType::Text, 0, "1.2.3"},
    {"1e5", VarType::Text, 0, "1e5"},
    {".5", VarType::Text, 0, ".5"},
    {"5.", VarType::Text, 0, "5."},
    {"-", VarType::Text, 0, "-"},
    {"+-1", VarType::Text, 0, "+-1"},
    {"12345678901234567890.25", VarType::R8, 12345678901234567890.25, ""},
    {"0.1", VarType::R8, 0.1, ""},
    {"=1+1", VarType::Text, 0, "=1+1"},
    {"Sensor Value", VarType::Text, 0, "Sensor Value"},
    {"Größe ÄÖÜ ß", VarType::Text, 0, "Größe ÄÖÜ ß"},
    {"", VarType::Empty, 0, ""},
};

void expectCell(const Variant& v, const CellCase& c)
{
    ASSERT_EQ(v.type(), c.type) << "written: " << c.written << " read: " << v.debugString().toStdString();
    if (c.type == VarType::R8) {
        EXPECT_DOUBLE_EQ(v.doubleValue(), c.number) << c.written;
    } else if (c.type == VarType::Text) {
        EXPECT_EQ(v.textValue(), QString::fromUtf8(c.text));
    }
}

}  // namespace

// A new workbook written cell by cell from row 4 on, saved as .xls, opened
// again by a second office and read back with values and their types.
TEST_F(OfficeTest, NewWorkbookSavedAsXlsReadsBack)
{
    const QString file = path(QStringLiteral("export.xls"));
    {
        const Variant app = start();
        newWorkbook(app);
        const int n = int(std::size(kCells));
        for (int i = 0; i < n; ++i) {
            setCell(app, QStringLiteral("Tabelle1"), 4 + i, 1, QString::number(i + 1));
            setCell(app, QStringLiteral("Tabelle1"), 4 + i, 2, QString::fromUtf8(kCells[i].written));
        }
        // Reading in the middle sees what was written just before.
        expectCell(cell(app, QStringLiteral("Tabelle1"), 5, 2), kCells[1]);
        saveAs(app, file);
        closeAndQuit(app);
    }
    ASSERT_TRUE(QFileInfo(file).isFile());
    EXPECT_EQ(head(file, 8), kCompoundMagic);  // an Excel 97-2003 workbook

    const Variant app = start();
    open(app, file);
    for (int row = 1; row <= 3; ++row)
        for (int column = 1; column <= 4; ++column)
            EXPECT_TRUE(cell(app, QStringLiteral("Tabelle1"), row, column).isEmpty()) << row << "," << column;
    for (int i = 0; i < int(std::size(kCells)); ++i) {
        SCOPED_TRACE(kCells[i].written);
        const Variant number = cell(app, QStringLiteral("Tabelle1"), 4 + i, 1);
        ASSERT_EQ(number.type(), VarType::R8);
        EXPECT_EQ(number.doubleValue(), i + 1);
        expectCell(cell(app, QStringLiteral("tabelle1"), 4 + i, 2), kCells[i]);
    }
    EXPECT_TRUE(cell(app, QString(), 4 + int(std::size(kCells)), 1).isEmpty());
    closeAndQuit(app);
}

// A template's first rows stay as they were; the data go below them.
TEST_F(OfficeTest, TemplateRowsKept)
{
    const QString vorlage = path(QStringLiteral("vorlage.xls"));
    const QString out = path(QStringLiteral("out.xls"));
    const Variant app = start();
    newWorkbook(app);
    setCell(app, QStringLiteral("Tabelle1"), 1, 1, QStringLiteral("Messung"));
    setCell(app, QStringLiteral("Tabelle1"), 3, 1, QStringLiteral("Nr"));
    setCell(app, QStringLiteral("Tabelle1"), 3, 4, QStringLiteral("Wert"));
    saveAs(app, vorlage);
    closeAndQuit(app);

    const Variant second = start();
    open(second, vorlage);
    for (int row = 4; row <= 6; ++row)
        for (int column = 1; column <= 4; ++column)
            setCell(second, QStringLiteral("Tabelle1"), row, column, QString::number(row * 10 + column));
    saveAs(second, out);
    closeAndQuit(second);

    const Variant check = start();
    open(check, out);
    EXPECT_EQ(cell(check, QStringLiteral("Tabelle1"), 1, 1).textValue(), QStringLiteral("Messung"));
    EXPECT_EQ(cell(check, QStringLiteral("Tabelle1"), 3, 1).textValue(), QStringLiteral("Nr"));
    EXPECT_EQ(cell(check, QStringLiteral("Tabelle1"), 3, 4).textValue(), QStringLiteral("Wert"));
    EXPECT_TRUE(cell(check, QStringLiteral("Tabelle1"), 2, 1).isEmpty());
    EXPECT_EQ(cell(check, QStringLiteral("Tabelle1"), 4, 1).doubleValue(), 41);
    EXPECT_EQ(cell(check, QStringLiteral("Tabelle1"), 6, 4).doubleValue(), 64);
    closeAndQuit(check);
}

// A workbook opened from a file is a new, unnamed one made from it: the
// office's own store (what Ctrl+S or the prompt on closing its window do)
// cannot write the file, and neither does the export; SaveAs writes the
// chosen file.
TEST_F(OfficeTest, OpenedTemplateStaysByteIdentical)
{
    const QString vorlage = path(QStringLiteral("vorlage.xls"));
    const QString out = path(QStringLiteral("out.xls"));
    saveTemplate(vorlage, QStringLiteral("Messung"));
    const QByteArray before = contents(vorlage);
    ASSERT_FALSE(before.isEmpty());

    testsupport::RecordingModal modal;
    TExcel excel;
    excel.oeffnen(vorlage);
    excel.setze(QStringLiteral("Tabelle1"), 4, 1, QStringLiteral("41"));
    {
        const uno::Reference<uno::XComponentContext> office = attach(pipeOf(ourOffices()));
        const uno::Reference<container::XEnumeration> all =
            frame::Desktop::create(office)->getComponents()->createEnumeration();
        int documents = 0;
        while (all->hasMoreElements()) {
            const uno::Reference<frame::XStorable> document(all->nextElement(), uno::UNO_QUERY_THROW);
            ++documents;
            EXPECT_FALSE(document->hasLocation());
            EXPECT_TRUE(document->getLocation().isEmpty()) << document->getLocation();
            EXPECT_THROW(document->store(), uno::Exception);
        }
        EXPECT_EQ(documents, 1);
    }
    EXPECT_EQ(contents(vorlage), before) << "written by the office's own store";
    excel.speichern(out);
    excel.schliessen();
    EXPECT_TRUE(modal.texts().isEmpty()) << modal.texts().join(u'|').toStdString();
    EXPECT_EQ(contents(vorlage), before) << "written by the export";
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral(".~lock.vorlage.xls#"))));

    const Variant check = start();
    open(check, out);
    EXPECT_EQ(cell(check, QStringLiteral("Tabelle1"), 1, 1).textValue(), QStringLiteral("Messung"));
    EXPECT_EQ(cell(check, QStringLiteral("Tabelle1"), 4, 1).doubleValue(), 41);
    closeAndQuit(check);
}

// The extension picks the format; saving fails for targets it cannot write
// and leaves an existing file as it was.
TEST_F(OfficeTest, SaveAsFormatsAndRefusedTargets)
{
    const Variant app = start();
    newWorkbook(app);
    setCell(app, QStringLiteral("Tabelle1"), 4, 1, QStringLiteral("12.5"));
    setCell(app, QStringLiteral("Tabelle1"), 4, 2, QStringLiteral("Sensor Value"));

    struct Format {
        const char* name;
        QByteArray magic;
    };
    const Format formats[] = {
        {"a.xls", kCompoundMagic},
        {"a.XLSX", QByteArray("PK\x03\x04", 4)},
        {"a.ods", QByteArray("PK\x03\x04", 4)},
        {"a.csv", QByteArray(",\n,\n,\n12.5,\"Sensor Value\"")},
        {"ohne_endung", kCompoundMagic},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        const QString file = path(QString::fromUtf8(f.name));
        saveAs(app, file);
        EXPECT_TRUE(head(file, 64).startsWith(f.magic)) << head(file, 64).toHex().toStdString();
    }
    EXPECT_TRUE(head(path(QStringLiteral("a.ods")), 100).contains("application/vnd.oasis.opendocument.spreadsheet"));

    // Write-protected: refused, the old content untouched.
    const QString locked = path(QStringLiteral("locked.xls"));
    {
        QFile f(locked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old content");
    }
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    const QString refused[] = {locked, path(QStringLiteral("no/such/folder/x.xls")), m_dir->path()};
    for (const QString& target : refused) {
        SCOPED_TRACE(target.toStdString());
        EXPECT_THROW(saveAs(app, target), ole::OleError);
    }
    EXPECT_EQ(head(locked, 100), QByteArray("old content"));

    // An existing writable file is replaced; no temporary files stay behind.
    saveAs(app, path(QStringLiteral("a.xls")));
    const QStringList left = QDir(m_dir->path()).entryList(QStringList{QStringLiteral(".~*")}, QDir::Files | QDir::Hidden);
    EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
    closeAndQuit(app);
}

// Blanks, '#', '%' and umlauts in folder and file names reach the right file.
TEST_F(OfficeTest, PathsWithSpecialCharacters)
{
    const QString folder = path(QStringLiteral("Mess daten #1 100% Öl"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/Ergebnis #2 %20 grün.xls");
    const Variant app = start();
    newWorkbook(app);
    setCell(app, QStringLiteral("Tabelle1"), 4, 1, QStringLiteral("42"));
    saveAs(app, file);
    ASSERT_TRUE(QFileInfo(file).isFile());
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);
    closeAndQuit(app);

    const Variant again = start();
    open(again, file);
    EXPECT_EQ(cell(again, QStringLiteral("Tabelle1"), 4, 1).doubleValue(), 42);
    closeAndQuit(again);
}

// Members are found whatever their case; unknown names, missing sheets,
// cells off the sheet, files that are not there and printing without a
// printer fail as automation errors.
TEST_F(OfficeTest, MembersAndTheirFailures)
{
    const Variant app = start();
    EXPECT_THROW(ole::get(app, QStringLiteral("ActiveWorkbook")), ole::OleError);  // nothing open yet
    ole::call(ole::get(app, QStringLiteral("WORKBOOKS")), QStringLiteral("Add"));
    const Variant book = ole::get(app, QStringLiteral("activeworkbook"));
    EXPECT_EQ(ole::get(ole::get(book, QStringLiteral("ActiveSheet")), QStringLiteral("Name")).textValue(), QStringLiteral("Tabelle1"));

    try {
        ole::get(app, QStringLiteral("NoSuchMember"));
        ADD_FAILURE() << "unknown member accepted";
    } catch (const ole::OleError& e) {
        EXPECT_EQ(e.code(), ole::hr::UnknownName);
    }
    try {
        ole::get(book, QStringLiteral("Sheets"), {ole::byRef(Variant(QStringLiteral("Tabelle9")))});
        ADD_FAILURE() << "missing sheet accepted";
    } catch (const ole::OleError& e) {
        EXPECT_EQ(e.code(), ole::hr::Exception);
        EXPECT_FALSE(e.description().isEmpty());
    }
    const Variant sheet = ole::get(book, QStringLiteral("ActiveSheet"));
    const std::pair<int, int> offSheet[] = {{0, 1}, {1, 0}, {-1, 1}, {1048577, 1}};
    for (auto [row, column] : offSheet)
        EXPECT_THROW(ole::get(sheet, QStringLiteral("Cells"),
                              {ole::byRef(Variant(std::int32_t(row))), ole::byRef(Variant(std::int32_t(column)))}),
                     ole::OleError)
            << row << "," << column;
    EXPECT_THROW(open(app, path(QStringLiteral("missing.xls"))), ole::OleError);
    {
        QFile junk(path(QStringLiteral("junk.xls")));
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(4096, '\x01'));
    }
    EXPECT_THROW(open(app, path(QStringLiteral("junk.xls"))), ole::OleError);
    EXPECT_THROW(ole::call(ole::get(ole::get(app, QStringLiteral("ActiveWindow")), QStringLiteral("SelectedSheets")),
                           QStringLiteral("PrintOut")),
                 ole::OleError);
    // The workbook is still usable after all of this.
    setCell(app, QStringLiteral("Tabelle1"), 4, 1, QStringLiteral("1"));
    EXPECT_EQ(cell(app, QString(), 4, 1).doubleValue(), 1);
    // Cell objects held by the caller stay at their cells, however many
    // others are asked for after them.
    const auto cellsAt = [&sheet](int row, int column) {
        return ole::get(sheet, QStringLiteral("Cells"),
                        {ole::byRef(Variant(std::int32_t(row))), ole::byRef(Variant(std::int32_t(column)))});
    };
    const Variant held = cellsAt(5, 1);
    ole::call(cellsAt(6, 2), QStringLiteral("Select"));
    const Variant active = ole::get(app, QStringLiteral("ActiveCell"));
    ole::call(cellsAt(7, 3), QStringLiteral("Select"));
    setCell(app, QString(), 8, 4, QStringLiteral("8"));
    ole::put(held, QStringLiteral("Value"), ole::byRef(Variant(QStringLiteral("5"))));
    ole::put(active, QStringLiteral("Value"), ole::byRef(Variant(QStringLiteral("6"))));
    EXPECT_EQ(ole::get(held, QStringLiteral("Row")).toInt32(), 5);
    EXPECT_EQ(ole::get(active, QStringLiteral("Column")).toInt32(), 2);
    EXPECT_EQ(cell(app, QString(), 5, 1).doubleValue(), 5);
    EXPECT_EQ(cell(app, QString(), 6, 2).doubleValue(), 6);
    EXPECT_TRUE(cell(app, QString(), 7, 3).isEmpty());
    EXPECT_EQ(cell(app, QString(), 8, 4).doubleValue(), 8);
    closeAndQuit(app);
    EXPECT_THROW(ole::get(app, QStringLiteral("Workbooks")), ole::OleError);  // after Quit
}

namespace calctest {
namespace {

// A saved workbook keeps its view: shown in the office's window, it opens
// with the cell selected last as its active cell, and that cell in view,
// also when nothing was written after the selection.
TEST_F(OfficeTest, SavedWorkbookOpensAtTheCellSelectedLast)
{
    testsupport::XServer x;
    ASSERT_TRUE(x.start()) << "Xvfb";
    testsupport::EnvVar display("DISPLAY", x.display().toLocal8Bit());
    const struct {
        int row, column;
    } cases[] = {{3003, 4}, {1, 1}, {7, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        const QString file = path(QStringLiteral("Ansicht %1.xls").arg(c.row));
        {
            const Variant app = start();
            newWorkbook(app);
            for (int row = 1; row <= 3003; row += 1000)
                setCell(app, QStringLiteral("Tabelle1"), row, 4, QString::number(row));
            setCell(app, QStringLiteral("Tabelle1"), 3003, 4, QStringLiteral("letzte"));
            EXPECT_EQ(cell(app, QStringLiteral("Tabelle1"), 3003, 4).toText(), QStringLiteral("letzte"));
            // Selected after the last write has gone to the office.
            const Variant sheet = ole::get(ole::get(app, QStringLiteral("ActiveWorkbook")), QStringLiteral("ActiveSheet"));
            ole::call(ole::get(sheet, QStringLiteral("Cells"),
                               {ole::byRef(Variant(std::int32_t(c.row))), ole::byRef(Variant(std::int32_t(c.column)))}),
                      QStringLiteral("Select"));
            saveAs(app, file);
            closeAndQuit(app);
        }
        const Variant app = start();
        open(app, file);
        const Variant active = ole::get(app, QStringLiteral("ActiveCell"));
        EXPECT_EQ(ole::get(active, QStringLiteral("Row")).toInt32(), c.row);
        EXPECT_EQ(ole::get(active, QStringLiteral("Column")).toInt32(), c.column);
        const Variant window = ole::get(app, QStringLiteral("ActiveWindow"));
        const int scrollRow = ole::get(window, QStringLiteral("ScrollRow")).toInt32();
        EXPECT_TRUE(scrollRow <= c.row && c.row < scrollRow + 100) << scrollRow;
        const int scrollColumn = ole::get(window, QStringLiteral("ScrollColumn")).toInt32();
        EXPECT_TRUE(scrollColumn >= 1 && scrollColumn <= c.column) << scrollColumn;
        closeAndQuit(app);
    }
}

// The one spreadsheet document of our office, whether it has a frame or not.
// The office lists a new document once it has told of its creation, which
// it does asynchronously.
uno::Reference<uno::XInterface> onlyDocument(const uno::Reference<uno::XComponentContext>& office)
{
    uno::Reference<uno::XInterface> found;
    waitUntil(
        [&] {
            const uno::Reference<container::XEnumeration> all =
                frame::theGlobalEventBroadcaster::get(office)->createEnumeration();
            while (all->hasMoreElements()) {
                const uno::Reference<sheet::XSpreadsheetDocument> doc(all->nextElement(), uno::UNO_QUERY);
                if (doc.is()) {
                    EXPECT_FALSE(found.is()) << "more than one document";
                    found = doc;
                }
            }
            return found.is();
        },
        10000);
    return found;
}

const char* const kNewSheetModule = R"(
Sub NeuesBlatt
    ThisComponent.Sheets.insertNewByName("Tabelle2", 1)
End Sub
)";

// A new workbook of a headless office has no window. Saved, it opens all
// the same at the cell and sheet selected last, where the user opens it;
// only a cell other than the first sheet's A1 costs it a view.
TEST_F(OfficeTest, HeadlessWorkbookSavedOpensAtTheCellSelectedLast)
{
    testsupport::XServer x;
    ASSERT_TRUE(x.start()) << "Xvfb";
    struct Selected {
        const char* sheet;
        int row, column;
    };
    const struct {
        const char* name;
        std::vector<Selected> selections;
        Selected opensAt;
        bool makesView;
    } cases[] = {
        {"untouched", {}, {"Tabelle1", 1, 1}, false},
        {"D3003", {{"Tabelle1", 3003, 4}}, {"Tabelle1", 3003, 4}, true},
        {"A1 again", {{"Tabelle1", 3003, 4}, {"Tabelle1", 1, 1}}, {"Tabelle1", 1, 1}, false},
        {"second sheet", {{"Tabelle2", 5, 3}}, {"Tabelle2", 5, 3}, true},
        {"second sheet's A1", {{"Tabelle2", 1, 1}}, {"Tabelle2", 1, 1}, true},
        {"back on the first", {{"Tabelle2", 5, 3}, {"Tabelle1", 1, 1}}, {"Tabelle1", 1, 1}, false},
    };
    const auto attachToOurs = [this]() -> uno::Reference<uno::XComponentContext> {
        try {
            return attach(pipeOf(ourOffices()));
        } catch (const uno::Exception& e) {
            ADD_FAILURE() << "attaching to the office: " << e.Message;
            return {};
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The one office to attach to is this case's.
        ASSERT_TRUE(waitUntil([this] { return ourOffices().empty(); }, 15000));
        const QString file = path(QStringLiteral("%1.xls").arg(QString::fromUtf8(c.name)));
        {
            const Variant app = start();
            newWorkbook(app);
            const uno::Reference<uno::XComponentContext> office = attachToOurs();
            ASSERT_TRUE(office.is());
            // The model adds no sheets itself; a macro of the workbook does.
            const uno::Reference<uno::XInterface> document = onlyDocument(office);
            ASSERT_TRUE(document.is()) << "the new workbook is not among the office's documents";
            try {
                putBasicModule(document, kNewSheetModule);
            } catch (const uno::Exception& e) {
                FAIL() << "adding the macro: " << e.Message;
            }
            ole::call(app, QStringLiteral("Run"), {ole::byRef(Variant(QStringLiteral("NeuesBlatt")))});
            for (const Selected& s : c.selections) {
                const Variant book = ole::get(app, QStringLiteral("ActiveWorkbook"));
                const Variant sheet = ole::get(book, QStringLiteral("Sheets"), {ole::byRef(Variant(QString::fromUtf8(s.sheet)))});
                ole::call(sheet, QStringLiteral("Select"));
                ole::call(ole::get(sheet, QStringLiteral("Cells"),
                                   {ole::byRef(Variant(std::int32_t(s.row))), ole::byRef(Variant(std::int32_t(s.column)))}),
                          QStringLiteral("Select"));
            }
            saveAs(app, file);
            EXPECT_EQ(frame::Desktop::create(office)->getFrames()->getCount() > 0, c.makesView);
            closeAndQuit(app);
        }
        // Opened where the user sees it: an .xls opened without a window
        // shows its first sheet's A1, whatever the file says.
        testsupport::EnvVar display("DISPLAY", x.display().toLocal8Bit());
        const Variant app = start();
        open(app, file);
        const Variant active = ole::get(app, QStringLiteral("ActiveCell"));
        EXPECT_EQ(ole::get(ole::get(app, QStringLiteral("ActiveSheet")), QStringLiteral("Name")).toText().toStdString(),
                  c.opensAt.sheet);
        EXPECT_EQ(ole::get(active, QStringLiteral("Row")).toInt32(), c.opensAt.row);
        EXPECT_EQ(ole::get(active, QStringLiteral("Column")).toInt32(), c.opensAt.column);
        closeAndQuit(app);
    }
}

// The window of a new headless workbook answers where it is scrolled to, as
// one with a frame does; the view made for that serves the save after it,
// and goes with the workbook.
TEST_F(OfficeTest, HeadlessWorkbookScrolls)
{
    const Variant app = start();
    newWorkbook(app);
    const Variant window = ole::get(app, QStringLiteral("ActiveWindow"));
    EXPECT_EQ(ole::get(window, QStringLiteral("ScrollRow")).toInt32(), 1);
    EXPECT_EQ(ole::get(window, QStringLiteral("ScrollColumn")).toInt32(), 1);
    setCell(app, QStringLiteral("Tabelle1"), 3003, 4, QStringLiteral("letzte"));
    saveAs(app, path(QStringLiteral("gerollt.xls")));
    const int scrollRow = ole::get(window, QStringLiteral("ScrollRow")).toInt32();
    EXPECT_TRUE(scrollRow <= 3003 && 3003 < scrollRow + 100) << scrollRow;
    const int scrollColumn = ole::get(window, QStringLiteral("ScrollColumn")).toInt32();
    EXPECT_TRUE(scrollColumn >= 1 && scrollColumn <= 4) << scrollColumn;
    EXPECT_EQ(cell(app, QStringLiteral("Tabelle1"), 3003, 4).toText(), QStringLiteral("letzte"));
    // Closed, the workbook takes that view with it.
    ole::call(window, QStringLiteral("Close"));
    EXPECT_EQ(frame::Desktop::create(attach(pipeOf(ourOffices())))->getFrames()->getCount(), 0);
    ole::call(app, QStringLiteral("Quit"));
}

}  // namespace
}  // namespace calctest

namespace calctest {
namespace {

// Thousands of cells go to the office while later ones are still written:
// whatever was sent when, each cell holds what was written to it last, also
// where it is written again a few hundred rows later, or emptied.
TEST_F(OfficeTest, CellsWrittenInTheirThousandsHoldTheLastValueWritten)
{
    const QString file = path(QStringLiteral("viele.xls"));
    const int rows = 4000;
    const int later = 300;  // rows between a cell's first write and its second
    const auto last = [](int row, int column) {
        if (column == 3 && row % 3 == 0)
            return QStringLiteral("neu %1").arg(row);
        if (column == 2 && row % 5 == 0)
            return QString();
        return QString::number(row * 10 + column);
    };
    {
        const Variant app = start();
        newWorkbook(app);
        for (int row = 1; row <= rows + later; ++row) {
            for (int column = 1; column <= 3 && row <= rows; ++column)
                setCell(app, QStringLiteral("Tabelle1"), row, column, QString::number(row * 10 + column));
            const int again = row - later;
            if (again >= 1 && again % 3 == 0)
                setCell(app, QStringLiteral("Tabelle1"), again, 3, last(again, 3));
            if (again >= 1 && again % 5 == 0)
                setCell(app, QStringLiteral("Tabelle1"), again, 2, QString());
        }
        // A read in the middle of it all sees every write before it.
        EXPECT_EQ(cell(app, QStringLiteral("Tabelle1"), 2001, 3).textValue(), QStringLiteral("neu 2001"));
        saveAs(app, file);
        closeAndQuit(app);
    }
    const Variant app = start();
    open(app, file);
    // Read back in one piece, through a connection of our own.
    const uno::Reference<container::XEnumeration> all =
        frame::Desktop::create(attach(pipeOf(ourOffices())))->getComponents()->createEnumeration();
    ASSERT_TRUE(all->hasMoreElements());
    const uno::Reference<sheet::XSpreadsheetDocument> document(all->nextElement(), uno::UNO_QUERY_THROW);
    const uno::Reference<table::XCellRange> sheet(document->getSheets()->getByName(rtl::OUString("Tabelle1")),
                                                  uno::UNO_QUERY_THROW);
    const uno::Sequence<uno::Sequence<uno::Any>> data =
        uno::Reference<sheet::XCellRangeData>(sheet->getCellRangeByPosition(0, 0, 2, rows - 1), uno::UNO_QUERY_THROW)
            ->getDataArray();
    int wrong = 0;
    for (int row = 1; row <= rows; ++row) {
        for (int column = 1; column <= 3; ++column) {
            const uno::Any& value = data[row - 1][column - 1];
            double number = 0;
            rtl::OUString text;
            const QString got = (value >>= number) ? QString::number(number)
                                                   : ((value >>= text), calc::fromOU(text));
            if (got != last(row, column) && ++wrong <= 5)
                ADD_FAILURE() << row << "," << column << ": \"" << got.toStdString() << "\" instead of \""
                              << last(row, column).toStdString() << '"';
        }
    }
    EXPECT_EQ(wrong, 0);
    closeAndQuit(app);
}

// A write the office refuses (its sheet protected under the export) fails
// the save as it always did, however many cells had gone ahead of it: the
// box says so, and no file is left.
TEST_F(OfficeTest, AWriteTheOfficeRefusesFailsTheSave)
{
    const QString vorlage = path(QStringLiteral("vorlage.xls"));
    saveTemplate(vorlage, QStringLiteral("Messung"));
    for (const int before : {3, 3000}) {
        SCOPED_TRACE(before);
        const QString out = path(QStringLiteral("out%1.xls").arg(before));
        testsupport::RecordingModal modal;
        TExcel excel;
        excel.oeffnen(vorlage);
        for (int row = 4; row < 4 + before; ++row)
            for (int column = 1; column <= 4; ++column)
                excel.setze(QStringLiteral("Tabelle1"), row, column, QString::number(row));
        {
            const uno::Reference<uno::XComponentContext> office = attach(pipeOf(ourOffices()));
            const uno::Reference<container::XEnumeration> all =
                frame::Desktop::create(office)->getComponents()->createEnumeration();
            ASSERT_TRUE(all->hasMoreElements());
            const uno::Reference<sheet::XSpreadsheetDocument> document(all->nextElement(), uno::UNO_QUERY_THROW);
            uno::Reference<util::XProtectable>(document->getSheets()->getByName(rtl::OUString("Tabelle1")), uno::UNO_QUERY_THROW)
                ->protect(rtl::OUString());
        }
        for (int row = 4 + before; row < 4 + 2 * before; ++row)
            for (int column = 1; column <= 4; ++column)
                excel.setze(QStringLiteral("Tabelle1"), row, column, QString::number(row));
        excel.speichern(out);
        excel.schliessen();
        EXPECT_EQ(modal.texts(), QStringList{QStringLiteral("Datei konnte nicht gespiechert werden")})
            << modal.texts().join(u'|').toStdString();
        EXPECT_FALSE(QFileInfo::exists(out));
        EXPECT_TRUE(waitUntil([this] { return ourOffices().empty(); }, 10000));
    }
}

}  // namespace
}  // namespace calctest
