#include "Excel.h"

#include "toolkit/modal.h"
#include "ole/error.h"
#include "ole/latebound.h"
#include "ole/registry.h"

#include <cstdint>
#include <exception>

namespace {

using ole::Variant;

// Runs one group of automation calls; true when all of them succeeded. The
// component never lets a failure reach its caller, whatever its kind.
template <class Calls>
bool attempt(Calls&& calls)
{
    try {
        calls();
        return true;
    } catch (const ole::Exception&) {
    } catch (const std::exception&) {
    } catch (...) {
    }
    // The caller reports the failure in its own words, or ignores it.
    return false;
}

void inform(const QString& text)
{
    ui::showMessage(ui::MessageKind::Message, QStringLiteral("Information"), text, ui::MessageIcon::Information);
}

QString sheetMissing(const QString& sheet)
{
    return QStringLiteral("Blatt ") + sheet + QStringLiteral(" konnte nicht gefunden werden");
}

// Sheets and Cells are property reads with arguments; all other reads are
// "method or property", as a script's obj.Member would be.
Variant readProperty(const Variant& target, const QString& member, const ole::Args& args)
{
    return ole::invoke(target, member, ole::InvokeKind::PropertyGet, args);
}

// App.ActiveWorkbook.Sheets(sheet).Select
void selectSheet(const Variant& app, const QString& sheet)
{
    const Variant workbook = ole::get(app, QStringLiteral("ActiveWorkbook"));
    const Variant found = readProperty(workbook, QStringLiteral("Sheets"), {ole::byRef(Variant(sheet))});
    ole::call(found, QStringLiteral("Select"));
}

// App.ActiveWorkbook.ActiveSheet.Cells(row, column).Select
void selectCell(const Variant& app, int row, int column)
{
    const Variant workbook = ole::get(app, QStringLiteral("ActiveWorkbook"));
    const Variant sheet = ole::get(workbook, QStringLiteral("ActiveSheet"));
    const Variant cell = readProperty(sheet, QStringLiteral("Cells"),
                                      {ole::byRef(Variant(std::int32_t(row))), ole::byRef(Variant(std::int32_t(column)))});
    ole::call(cell, QStringLiteral("Select"));
}

// The sheet step of setze, hole and druckeBlatt: false (after the message)
// when a named sheet could not be selected.
bool selectNamedSheet(const Variant& app, const QString& sheet)
{
    if (sheet.isEmpty())
        return true;
    if (attempt([&] { selectSheet(app, sheet); }))
        return true;
    inform(sheetMissing(sheet));
    return false;
}

const Variant kReleased{std::int32_t(0)};

}  // namespace

TExcel::TExcel(QObject* owner) : QObject(owner) {}

// Dropping the reference is all: the application keeps running as it is.
TExcel::~TExcel() { App = kReleased; }

void TExcel::oeffnen(const QString& path)
{
    const bool started = attempt([&] {
        App = Variant(ole::createObject(QStringLiteral("Excel.Application")));
        ole::put(ole::get(App, QStringLiteral("Application")), QStringLiteral("DisplayAlerts"), ole::byVal(Variant(false)));
        ole::put(ole::get(App, QStringLiteral("Application")), QStringLiteral("visible"), ole::byVal(Variant(true)));
        // -4143: a normal window, neither minimised nor maximised.
        ole::put(ole::get(App, QStringLiteral("Application")), QStringLiteral("WindowState"),
                 ole::byVal(Variant(std::int16_t(-4143))));
    });
    if (!started) {
        inform(QStringLiteral("Konnte Excel nicht starten"));
        App = kReleased;
        return;
    }

    if (!path.isEmpty()) {
        const bool opened = attempt([&] {
            const Variant workbooks = ole::get(App, QStringLiteral("Workbooks"));
            ole::call(workbooks, QStringLiteral("Open"), {ole::named(QStringLiteral("FileName"), Variant(path))});
        });
        if (!opened) {
            inform(QStringLiteral("Konnte ") + path + QStringLiteral(" nicht öffnen"));
            schliessen();
        }
        return;
    }

    const bool added = attempt([&] { ole::call(ole::get(App, QStringLiteral("Workbooks")), QStringLiteral("add")); });
    if (!added) {
        inform(QStringLiteral("Konnte Excel nicht starten"));
        App = kReleased;
    }
}

void TExcel::schliessen()
{
    // The first failing call ends it all; App then keeps its object.
    attempt([&] {
        ole::call(ole::get(App, QStringLiteral("ActiveWindow")), QStringLiteral("Close"));
        ole::call(App, QStringLiteral("Quit"));
        App = kReleased;
    });
}

void TExcel::setze(const QString& sheet, int row, int column, const QString& text)
{
    m_writeFailed = true;
    if (!selectNamedSheet(App, sheet))
        return;
    m_writeFailed = !attempt([&] {
        selectCell(App, row, column);
        ole::put(ole::get(App, QStringLiteral("ActiveCell")), QStringLiteral("Value"), ole::byRef(Variant(text)));
    });
}

void TExcel::hole(const QString& sheet, int row, int column, QString& text)
{
    if (!selectNamedSheet(App, sheet))
        return;
    Variant value;
    const bool read = attempt([&] {
        selectCell(App, row, column);
        value = ole::get(ole::get(App, QStringLiteral("ActiveCell")), QStringLiteral("Value"));
    });
    if (!read)
        return;
    QString converted;
    if (!attempt([&] { converted = value.toText(); }))
        converted.clear();
    text = converted;
}

void TExcel::speichern(const QString& path)
{
    // The workbook keeps its view: it opens where it was saved. Not at the
    // last cell written, but at its top, with A1 selected; a workbook
    // where that fails is saved all the same.
    attempt([&] { selectCell(App, 1, 1); });
    const bool saved = attempt([&] {
        const Variant workbook = ole::get(App, QStringLiteral("ActiveWorkbook"));
        ole::call(workbook, QStringLiteral("SaveAs"), {ole::named(QStringLiteral("FileName"), Variant(path))});
    });
    // "gespiechert" as the program has always said it: users and their
    // guides know the box by this text, so it is kept letter for letter.
    if (!saved)
        inform(QStringLiteral("Datei konnte nicht gespiechert werden"));
}

void TExcel::zeigeBlatt(const QString& sheet)
{
    if (sheet.isEmpty())
        return;
    selectNamedSheet(App, sheet);
}

void TExcel::druckeBlatt(const QString& sheet)
{
    if (!selectNamedSheet(App, sheet))
        return;
    const bool printed = attempt([&] {
        const Variant window = ole::get(App, QStringLiteral("ActiveWindow"));
        ole::call(ole::get(window, QStringLiteral("SelectedSheets")), QStringLiteral("PrintOut"));
    });
    if (!printed)
        inform(QStringLiteral("Druckerfehler"));
}

void TExcel::Makro_Parameter(const QString& name, const QStringList& parameters)
{
    // Run takes the name and at most five parameters. An empty list runs the
    // macro without parameters, as Makro does.
    if (parameters.size() > 5) {
        inform(QStringLiteral("Zu viele Parameter"));
        return;
    }
    ole::Args args{ole::byRef(Variant(name))};
    for (const QString& p : parameters)
        args.push_back(ole::byRef(Variant(p)));
    attempt([&] { ole::call(ole::get(App, QStringLiteral("Application")), QStringLiteral("Run"), args); });
}

void TExcel::Makro(const QString& name)
{
    attempt([&] {
        ole::call(ole::get(App, QStringLiteral("Application")), QStringLiteral("Run"), {ole::byRef(Variant(name))});
    });
}
