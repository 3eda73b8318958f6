#include "latebound.h"

#include "error.h"

namespace ole {

Variant invoke(const Variant& target, const QString& member, InvokeKind kind, const Args& args, Lcid lcid)
{
    if (!target.isObject() || !target.object())
        throw VariantError(varmsg::invalidOperation());
    // Keep the object alive for the call even if the call drops the last
    // other reference to it.
    const std::shared_ptr<Dispatch> object = target.object();
    const DispId id = object->idOfName(member, lcid);
    return object->invoke(id, kind, args, lcid);
}

Variant invokeId(Dispatch& target, DispId id, InvokeKind kind, const Args& args, Lcid lcid)
{
    return target.invoke(id, kind, args, lcid);
}

}  // namespace ole
