/*
 * Gives the automation layer's class registry a factory that returns a new shared SpiritCtrl each
 * time it runs.
 */
#include "register.h"

#include "ole/registry.h"
#include "spirit/spiritctrl.h"

#include <QUuid>

namespace spirit {

void registerControl()
{
    ole::registerClass(QUuid(QStringLiteral("{F1018E83-A196-11CF-B6FA-80D8E6F30000}")),
                       QStringLiteral("SPIRIT.SpiritCtrl.1"),
                       [] { return std::make_shared<SpiritCtrl>(); });
}

}  // namespace spirit
