/*
 * Hands the registry a factory for the application object under its class id and name.
 */
#include "register.h"

#include "applicationobject.h"
#include "ole/registry.h"

namespace calc {

void registerExcelApplication()
{
    ole::registerClass(kExcelApplicationClassId, QStringLiteral("Excel.Application"), [] { return createApplication(); });
}

}  // namespace calc
