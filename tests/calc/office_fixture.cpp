/*
 * Gives each test a private folder and an adapter registered as Excel.Application, and wraps the
 * late-bound calls the tests share. SetUp() points the temporary and runtime variables at that
 * folder, so offices started later can be found by its path; TearDown() waits for them to vanish,
 * then restores the variables and unregisters the class. In between, a test calls start(), then
 * newWorkbook() or open(), works on cells through the current selection, and finishes with
 * closeAndQuit().
 */
#include "office_fixture.h"

#include "calc/register.h"
#include "ole/registry.h"

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XNameContainer.hpp>
#include <com/sun/star/script/XLibraryContainer.hpp>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

namespace calctest {

using ole::Variant;

// The condition is tested before the clock, so it runs at least once even with ms at 0. A wait can
// overrun ms by one 50 ms sleep plus the time the condition itself takes.
bool waitUntil(const std::function<bool()>& cond, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!cond()) {
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(50);
    }
    return true;
}

void putBasicModule(const css::uno::Reference<css::uno::XInterface>& document, const char* source)
{
    using namespace css;
    const uno::Reference<script::XLibraryContainer> libraries(
        uno::Reference<beans::XPropertySet>(document, uno::UNO_QUERY_THROW)->getPropertyValue("BasicLibraries"),
        uno::UNO_QUERY_THROW);
    if (!libraries->hasByName("Standard"))
        libraries->createLibrary("Standard");
    // A library's modules can be reached only once it is loaded, so this comes before getByName.
    libraries->loadLibrary("Standard");
    const uno::Reference<container::XNameContainer> standard(libraries->getByName("Standard"), uno::UNO_QUERY_THROW);
    const uno::Any module(rtl::OUString::createFromAscii(source));
    // insertByName refuses a name that exists and replaceByName one that does not, hence the
    // choice.
    if (standard->hasByName("Module1"))
        standard->replaceByName("Module1", module);
    else
        standard->insertByName("Module1", module);
}

void OfficeTest::SetUp()
{
    // Made before TMPDIR is changed below, since tempPath() reads that variable.
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quorvel-calctest-XXXXXX"));
    ASSERT_TRUE(m_dir->isValid());
    m_oldTmp = qgetenv("TMPDIR");
    m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(m_dir->path()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir->path()));
    qunsetenv("DISPLAY");
    qunsetenv("QUORVEL_SOFFICE");
    calc::registerExcelApplication();
}

void OfficeTest::TearDown()
{
    // Whatever a test did, no office of its own may be left running.
    EXPECT_TRUE(waitUntil([this] { return ourOffices().empty(); }, 15000)) << "office processes left behind";
    EXPECT_TRUE(waitUntil([this] { return officeFolders().isEmpty(); }, 15000))
        << "office folders left behind: " << officeFolders().join(u' ').toStdString();
    // qgetenv returns an empty array for an unset variable too, so empty is restored as unset.
    if (m_oldRuntime.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
    if (m_oldTmp.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", m_oldTmp);
    ole::unregisterClass(calc::kExcelApplicationClassId);
}

// Lists the folders named office-* under quorvel in the test's folder; if no office has created
// quorvel yet, the list is empty.
QStringList OfficeTest::officeFolders() const
{
    const QDir base(m_dir->filePath(QStringLiteral("quorvel")));
    QStringList out;
    for (const QString& name : base.entryList({QStringLiteral("office-*")}, QDir::Dirs | QDir::NoDotAndDotDot))
        out << base.filePath(name);
    return out;
}

Variant OfficeTest::start()
{
    Variant app(ole::createObject(QStringLiteral("Excel.Application")));
    const Variant application = ole::get(app, QStringLiteral("Application"));
    ole::put(application, QStringLiteral("DisplayAlerts"), ole::byVal(Variant(false)));
    ole::put(ole::get(app, QStringLiteral("Application")), QStringLiteral("visible"), ole::byVal(Variant(true)));
    ole::put(ole::get(app, QStringLiteral("Application")), QStringLiteral("WindowState"),
             ole::byVal(Variant(std::int16_t(-4143))));
    return app;
}

void OfficeTest::newWorkbook(const Variant& app) { ole::call(ole::get(app, QStringLiteral("Workbooks")), QStringLiteral("add")); }

void OfficeTest::open(const Variant& app, const QString& file)
{
    ole::call(ole::get(app, QStringLiteral("Workbooks")), QStringLiteral("Open"),
              {ole::named(QStringLiteral("FileName"), Variant(file))});
}

// Selects the cell so that the caller can go on with ActiveCell. The sheet must be selected first,
// because the cell is then looked up on ActiveSheet; an empty name keeps the sheet that is active.
// Rows and columns count from 1, so (1, 1) is A1.
static void selectCell(const Variant& app, const QString& sheet, int row, int column)
{
    if (!sheet.isEmpty())
        ole::call(ole::get(ole::get(app, QStringLiteral("ActiveWorkbook")), QStringLiteral("Sheets"), {ole::byRef(Variant(sheet))}),
                  QStringLiteral("Select"));
    const Variant active = ole::get(ole::get(app, QStringLiteral("ActiveWorkbook")), QStringLiteral("ActiveSheet"));
    ole::call(ole::get(active, QStringLiteral("Cells"), {ole::byRef(Variant(std::int32_t(row))), ole::byRef(Variant(std::int32_t(column)))}),
              QStringLiteral("Select"));
}

void OfficeTest::setCell(const Variant& app, const QString& sheet, int row, int column, const QString& text)
{
    selectCell(app, sheet, row, column);
    ole::put(ole::get(app, QStringLiteral("ActiveCell")), QStringLiteral("Value"), ole::byRef(Variant(text)));
}

// Reading moves the selection as well: afterwards this sheet and cell are the active ones, which a
// later call with an empty sheet name builds on.
Variant OfficeTest::cell(const Variant& app, const QString& sheet, int row, int column)
{
    selectCell(app, sheet, row, column);
    return ole::get(ole::get(app, QStringLiteral("ActiveCell")), QStringLiteral("Value"));
}

void OfficeTest::saveAs(const Variant& app, const QString& file)
{
    ole::call(ole::get(app, QStringLiteral("ActiveWorkbook")), QStringLiteral("SaveAs"),
              {ole::named(QStringLiteral("FileName"), Variant(file))});
}

// Runs a complete office session of its own, so the file is closed again before a test opens it.
void OfficeTest::saveTemplate(const QString& file, const QString& a1)
{
    const Variant app = start();
    newWorkbook(app);
    setCell(app, QStringLiteral("Tabelle1"), 1, 1, a1);
    saveAs(app, file);
    closeAndQuit(app);
}

// The office ends in the background after Quit, so a test that needs it gone has to wait with
// waitUntil().
void OfficeTest::closeAndQuit(const Variant& app)
{
    ole::call(ole::get(app, QStringLiteral("ActiveWindow")), QStringLiteral("Close"));
    ole::call(app, QStringLiteral("Quit"));
}

}  // namespace calctest
