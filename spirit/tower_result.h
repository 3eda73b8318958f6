#pragma once
// The result of a step on the tower: a value, or why it failed, as a German
// sentence the user is shown. The device and tower layers never throw; the
// control turns a failure into an automation error at its boundary.

#include <QString>
#include <utility>
#include <variant>

namespace spirit {

struct TowerFailure {
    enum class Kind {
        Unavailable,  // the device cannot be opened
        NoReply,      // the brick did not answer, every attempt
        Garbled,      // bytes came, never an intact reply
        Lost,         // the device went away (unplugged, closed)
        Refused,      // the brick answered no (a status, no firmware, no such entry)
    };
    Kind kind;
    QString text;
};

template <class T>
class TowerResult {
public:
    TowerResult(T value) : m_v(std::move(value)) {}
    TowerResult(TowerFailure failure) : m_v(std::move(failure)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<0>(m_v); }
    T& value() { return std::get<0>(m_v); }
    const TowerFailure& failure() const { return std::get<1>(m_v); }

private:
    std::variant<T, TowerFailure> m_v;
};

}  // namespace spirit
