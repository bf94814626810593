#pragma once
// A file, a pipe or standard input, read front to back, as the tools read
// their pages. Nothing here waits past an interruption (Interruption.h):
// opening a FIFO whose writer has not come yet returns at once, and a read
// that has to wait for its bytes waits for them together with the
// interruptions, so that one that is pending, or comes while it waits, ends
// the wait.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/NativeHandle.h"
#include "platform/Result.h"

namespace ovra::platform {

class InputStream {
public:
    // Opens `path` (UTF-8) for reading; fails as the system fails the open
    // (a missing or unreadable file).
    static Result<InputStream> open(const std::string& path);
    // Standard input, which stays open when the stream goes.
    static InputStream standardInput();

    InputStream(InputStream&&) noexcept = default;
    InputStream& operator=(InputStream&&) noexcept = default;
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;
    ~InputStream() = default;

    // The bytes that are there, up to `bytes` and at least one, waiting for
    // them as long as it takes; 0 at the end of the data. Fails with
    // std::errc::interrupted when it would have to wait and an
    // interruption is pending, or comes while it waits; bytes that have
    // come are handed on first.
    Result<std::size_t> read(void* into, std::size_t bytes);

    enum class Origin { eStart, eCurrent, eEnd };
    // For a stream that can seek (a file, not a pipe): moves to `offset`
    // from `origin` and gives the new position; nothing where the stream
    // cannot seek or the position would lie before the start.
    std::optional<std::uint64_t> seek(std::int64_t offset, Origin origin);
    // The size of a regular file; nothing for a pipe, a device or a console.
    std::optional<std::uint64_t> size() const;

    // Where the stream is a pipe, asks the system to hold `bytes` of it at
    // once, so that a fast writer and this reader hand each other large
    // blocks instead of switching at every 64 KiB. Only a request: false
    // when it was not granted or the stream is no pipe (and where the
    // system has no such setting, as on Windows).
    bool enlargePipe(std::size_t bytes);

private:
    InputStream(NativeHandle handle, UniqueHandle owned) : m_Handle(handle), m_Owned(std::move(owned)) {}
    NativeHandle m_Handle;
    UniqueHandle m_Owned;  // the handle itself, unless it is standard input
};

}  // namespace ovra::platform
