#pragma once
// The outcome of an operation of the layer: a value, or the reason why there
// is none, as the system reports it (an errno value on Linux, a Win32 error
// code on Windows).

#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace ovra::platform {

template <class T>
class Result {
public:
    Result(T value) : m_Value(std::move(value)) {}  // NOLINT: a value is a success
    Result(std::error_code error) : m_Error(error) {}  // NOLINT: an error code is a failure

    explicit operator bool() const { return m_Value.has_value(); }
    T& operator*() { return *m_Value; }
    const T& operator*() const { return *m_Value; }
    T* operator->() { return &*m_Value; }
    const T* operator->() const { return &*m_Value; }

    // Why there is no value; empty on success.
    std::error_code error() const { return m_Error; }
    // The reason in words, for messages.
    std::string reason() const { return m_Error.message(); }

private:
    std::optional<T> m_Value;
    std::error_code m_Error;
};

}  // namespace ovra::platform
