#pragma once
// Base of the object model's automation objects: members by name, case-
// insensitively as automation looks them up, and the translation of the
// office's failures into automation errors with German descriptions.

#include "ole/dispatch.h"

#include <functional>
#include <memory>
#include <vector>

namespace calc {

struct Session;

class Object : public ole::Dispatch {
public:
    explicit Object(std::shared_ptr<Session> session) : m_session(std::move(session))
    {
        // An export makes five objects for every cell it writes: their
        // member tables get their room at once, not by growing.
        m_members.reserve(16);
    }

    ole::DispId idOfName(const QString& name, ole::Lcid lcid) override;
    ole::Variant invoke(ole::DispId id, ole::InvokeKind kind, const ole::Args& args, ole::Lcid lcid) override;

protected:
    using Handler = std::function<ole::Variant(ole::InvokeKind, const ole::Args&)>;
    void member(const QString& name, Handler handler);

    std::shared_ptr<Session> m_session;

private:
    std::vector<std::pair<QString, Handler>> m_members;
};

// Argument helpers shared by the members.
const ole::Variant& argument(const ole::Args& args, const QString& name, std::size_t position);
QString textArgument(const ole::Args& args, const QString& name, std::size_t position);
[[noreturn]] void failWith(const QString& description);

}  // namespace calc
