// A program in the middle of an export: it holds a private office with a
// workbook that it has written rows into, and then waits to be ended by a
// signal, as a tool killed from outside (or crashing) would be. With
// --hand-over it drops its reference instead, leaving the shown workbook to
// the user.

#include "calc/register.h"
#include "ole/latebound.h"
#include "ole/registry.h"

#include <QCoreApplication>
#include <cstdio>
#include <optional>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    // A test ends it with SIGABRT too: no core file of it.
    const rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);

    QCoreApplication app(argc, argv);
    ole::Scope com;
    calc::registerExcelApplication();
    try {
        using ole::Variant;
        std::optional<Variant> excel(ole::createObject(QStringLiteral("Excel.Application")));
        // Shown, as the export shows it, when there is a display.
        ole::put(ole::get(*excel, QStringLiteral("Application")), QStringLiteral("visible"), ole::byVal(Variant(true)));
        ole::call(ole::get(*excel, QStringLiteral("Workbooks")), QStringLiteral("add"));
        {
            const Variant sheet = ole::get(ole::get(*excel, QStringLiteral("ActiveWorkbook")), QStringLiteral("Sheets"),
                                           {ole::byRef(Variant(QStringLiteral("Tabelle1")))});
            for (int r = 1; r <= 10; ++r) {
                const Variant cell = ole::get(sheet, QStringLiteral("Cells"),
                                              {ole::byRef(Variant(std::int32_t(r + 3))), ole::byRef(Variant(std::int32_t(1)))});
                ole::put(cell, QStringLiteral("Value"), ole::byRef(Variant(QString::number(r))));
            }
        }
        if (app.arguments().contains(QStringLiteral("--hand-over")))
            excel.reset();
        std::printf("ready\n");
        std::fflush(stdout);
        return app.exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "office_holder: %s\n", e.what());
        return 2;
    }
}
