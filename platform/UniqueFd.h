/*
 * Keeps one descriptor with one owner: moves and release() leave -1 behind, so the former holder's
 * destructor has no descriptor to close.
 */
#pragma once
// An owned file descriptor: closed exactly once, when its owner goes away.

#include <utility>

namespace ovra::platform {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_Fd(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : m_Fd(std::exchange(other.m_Fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.m_Fd, -1));
        }
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return m_Fd; }
    // Descriptor 0 is valid; every negative value counts as none.
    bool valid() const { return m_Fd >= 0; }
    explicit operator bool() const { return valid(); }
    // The caller takes over the duty to close the descriptor.
    int release() { return std::exchange(m_Fd, -1); }
    void reset(int fd = -1);

private:
    int m_Fd = -1;
};

}  // namespace ovra::platform
