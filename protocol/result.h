#pragma once
// The result of a step in the device, socket and server layers, on the
// control's side and the brick's alike: a value, or why it failed as one
// German sentence (UTF-8) that can be shown to the user as it stands. These
// layers never throw; the automation boundary turns a failure into an error.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace protocol {

struct Failure {
    enum class Kind {
        Unavailable,  // cannot be opened or reached
        NoReply,      // the peer did not answer, every attempt
        Garbled,      // bytes came, never an intact reply
        Lost,         // the device or connection went away
        Refused,      // the peer answered no (a status, no firmware, no such entry)
        Invalid,      // the input itself is wrong (a file, an argument, a setting)
    };
    Kind kind;
    std::string text;
};

// The value of a step that has none.
struct Done {
    bool operator==(const Done&) const = default;
};

template <class T = Done>
class [[nodiscard]] Result {
public:
    Result()
        requires std::is_same_v<T, Done>
        : m_v(Done{}) {}
    Result(T value) : m_v(std::move(value)) {}
    Result(Failure failure) : m_v(std::move(failure)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<0>(m_v); }
    T& value() { return std::get<0>(m_v); }
    const T& operator*() const { return value(); }
    T& operator*() { return value(); }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }
    const Failure& failure() const { return std::get<1>(m_v); }
    // The failure's sentence (ok() is false).
    const std::string& error() const { return failure().text; }

private:
    std::variant<T, Failure> m_v;
};

}  // namespace protocol
