// Basic macros of the open workbook, run by name with string parameters.

#include "office_fixture.h"

#include "office.h"
#include "ole/error.h"
#include "unoutil.h"

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/util/XCloseable.hpp>

using namespace calctest;
using namespace css;
using ole::Variant;

namespace {

// Builds a workbook with Basic macros directly over UNO, then opens it through the Excel-style
// adapter and runs the macros by name. prop() makes the named arguments for loading and storing,
// makeWorkbookWithMacros() writes the file in an office of its own, and run() makes the late-bound
// call. Each macro leaves a text in a cell, which is how the test sees that it ran.
beans::PropertyValue prop(const char* name, const uno::Any& value)
{
    beans::PropertyValue p;
    p.Name = OUString::createFromAscii(name);
    p.Value = value;
    return p;
}

// Kept to ASCII because putBasicModule() converts it with createFromAscii; the umlaut is tested
// through a parameter instead. getCellByPosition takes the column first and counts from 0, so (1,
// 0) is B1, read back below as row 1, column 2.
const char* const kModule = R"(
Sub Schreibe(a As String, b As String)
    ThisComponent.Sheets(0).getCellByPosition(0, 0).String = a & "|" & b
End Sub
Sub OhneParameter
    ThisComponent.Sheets(0).getCellByPosition(1, 0).String = "lief"
End Sub
)";

// A workbook with the module above in its Standard library.
void makeWorkbookWithMacros(const QString& file)
{
    calc::Office office(true);
    const uno::Reference<frame::XComponentLoader> loader(frame::Desktop::create(office.context()), uno::UNO_QUERY_THROW);
    const beans::PropertyValue hidden = prop("Hidden", uno::Any(true));
    const uno::Reference<lang::XComponent> doc =
        loader->loadComponentFromURL("private:factory/scalc", "_blank", 0, uno::Sequence<beans::PropertyValue>(&hidden, 1));
    putBasicModule(doc, kModule);
    const beans::PropertyValue filter = prop("FilterName", uno::Any(OUString("calc8")));
    uno::Reference<frame::XStorable>(doc, uno::UNO_QUERY_THROW)
        ->storeToURL(calc::fileUrl(file), uno::Sequence<beans::PropertyValue>(&filter, 1));
    uno::Reference<util::XCloseable>(doc, uno::UNO_QUERY_THROW)->close(true);
    // This office serves only to make the file and is ended before the test starts the one it
    // examines.
    office.shutdown();
}

// Run takes the macro's name as its first argument and the macro's parameters after it in order,
// all strings passed by reference.
void run(const Variant& app, const QString& name, const QStringList& params)
{
    ole::Args args{ole::byRef(Variant(name))};
    for (const QString& p : params)
        args.push_back(ole::byRef(Variant(p)));
    ole::call(ole::get(app, QStringLiteral("Application")), QStringLiteral("Run"), args);
}

}  // namespace

TEST_F(OfficeTest, MacrosRunByName)
{
    const QString file = path(QStringLiteral("makros.ods"));
    try {
        makeWorkbookWithMacros(file);
    } catch (const uno::Exception& e) {
        // uno::Exception does not derive from std::exception, so its message has to be fetched
        // here to show up in the failure.
        FAIL() << "making the workbook: " << calc::fromOU(e.Message).toStdString();
    }

    const Variant app = start();
    open(app, file);

    run(app, QStringLiteral("Schreibe"), {QStringLiteral("x"), QStringLiteral("ü")});
    EXPECT_EQ(cell(app, QString(), 1, 1).textValue(), QStringLiteral("x|ü"));
    run(app, QStringLiteral("Module1.OhneParameter"), {});
    EXPECT_EQ(cell(app, QString(), 1, 2).textValue(), QStringLiteral("lief"));
    EXPECT_THROW(run(app, QStringLiteral("GibtEsNicht"), {}), ole::OleError);
    closeAndQuit(app);
}
