// A program that holds a private office and then waits to be ended by a
// signal, as a tool killed from outside would be.

#include "calc/register.h"
#include "ole/latebound.h"
#include "ole/registry.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ole::Scope com;
    calc::registerExcelApplication();
    try {
        const ole::Variant excel(ole::createObject(QStringLiteral("Excel.Application")));
        ole::call(ole::get(excel, QStringLiteral("Workbooks")), QStringLiteral("add"));
        std::printf("ready\n");
        std::fflush(stdout);
        return app.exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "office_holder: %s\n", e.what());
        return 2;
    }
}
