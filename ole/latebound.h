#pragma once
// Late-bound calls on a variant, as a script would write them: the member is
// looked up by name on every call. A target that holds no object (empty, 0,
// anything else) refuses the call with an invalid-operation error.

#include "dispatch.h"

namespace ole {

inline constexpr Lcid kNeutralLocale = 0;

Variant invoke(const Variant& target, const QString& member, InvokeKind kind, const Args& args = {},
               Lcid lcid = kNeutralLocale);

// obj.Member(args) whose result is used.
inline Variant get(const Variant& target, const QString& member, const Args& args = {})
{
    return invoke(target, member, InvokeKind::MethodOrGet, args);
}
// obj.Member(args) as a statement.
inline void call(const Variant& target, const QString& member, const Args& args = {})
{
    invoke(target, member, InvokeKind::Method, args);
}
// obj.Member := value.
inline void put(const Variant& target, const QString& member, const Arg& value)
{
    invoke(target, member, InvokeKind::PropertyPut, {value});
}

// A call by dispatch number, as a type library wrapper makes it.
Variant invokeId(Dispatch& target, DispId id, InvokeKind kind, const Args& args = {}, Lcid lcid = kNeutralLocale);

}  // namespace ole
