#pragma once
// The dispatch interface: late-bound calls by dispatch number or by member
// name, as method, property read or property write, with positional and
// named arguments. Servers implement Dispatch; controls add a window, their
// stored state and an event sink.

#include "variant.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <vector>

namespace ole {

using DispId = int;
using Lcid = unsigned int;

enum class InvokeKind {
    Method,
    PropertyGet,
    MethodOrGet,  // what a late-bound caller makes of "obj.Member" whose result is used
    PropertyPut,
};

struct Arg {
    Variant value;
    QString name;  // empty for a positional argument
    bool byRef = false;
};

using Args = std::vector<Arg>;

inline Arg byVal(Variant v) { return Arg{std::move(v), {}, false}; }
inline Arg byRef(Variant v) { return Arg{std::move(v), {}, true}; }
inline Arg named(const QString& name, Variant v, bool ref = true) { return Arg{std::move(v), name, ref}; }

class Dispatch {
public:
    virtual ~Dispatch() = default;
    // Looks a member name up; throws OleError(hr::UnknownName) for an unknown one.
    virtual DispId idOfName(const QString& name, Lcid lcid) = 0;
    // Calls a member. Failures are OleErrors (or VariantErrors of the arguments).
    virtual Variant invoke(DispId id, InvokeKind kind, const Args& args, Lcid lcid) = 0;
};

// Receives a control's events, on the GUI thread, through the event loop.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void invokeEvent(DispId id, const std::vector<Variant>& args) = 0;
};

// A control is a dispatch object that also lives on a window.
class Control : public Dispatch {
public:
    // Makes the control's own window as a child of the host's window (both
    // QWidgets; this layer sees only QObject). The host owns the result.
    virtual QObject* createWindow(QObject* parentWidget) = 0;
    // Hands over the control's stored state from the window definition.
    virtual void loadState(const QByteArray& state) = 0;
    // Connects (or, with nullptr, disconnects) the host's event sink.
    virtual void advise(EventSink* sink) = 0;
};

}  // namespace ole
