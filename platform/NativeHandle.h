#pragma once
// The system's own handle of an open object, for the few places where one
// must cross the seam (tests that look at the descriptors of the process,
// say); and its owner, which closes it exactly once.

#include <utility>

namespace ovra::platform {

#if defined(_WIN32)
using NativeHandle = void*;  // a HANDLE; both null and INVALID_HANDLE_VALUE mean none
#else
using NativeHandle = int;  // a file descriptor; -1 means none
#endif

class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(NativeHandle handle) : m_Handle(handle) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : m_Handle(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    ~UniqueHandle() { reset(); }

    NativeHandle get() const { return m_Handle; }
    bool valid() const;
    explicit operator bool() const { return valid(); }
    NativeHandle release() { return std::exchange(m_Handle, invalid()); }
    // Closes the handle held, if any, and holds `handle` instead.
    void reset(NativeHandle handle = invalid());

    static NativeHandle invalid();

private:
    NativeHandle m_Handle = invalid();
};

}  // namespace ovra::platform
