#pragma once
// A named file mapping: created and sized by the parent, opened by name by
// the worker, and mapped whole, read and write, shared between the two.

#include <cstddef>
#include <string_view>
#include <utility>

#include "platform/NativeHandle.h"
#include "platform/Result.h"

namespace ovra::platform {

class FileMapping {
public:
    // Opens an existing mapping; never creates one.
    static Result<FileMapping> open(std::string_view name);
    // For the parent: creates a new mapping of `size` zero bytes, private to
    // the user, with all of its memory reserved now, so that a system
    // without room for it refuses here rather than at some later access.
    // Fails when a mapping of that name exists.
    static Result<FileMapping> create(std::string_view name, std::size_t size);

    FileMapping(FileMapping&&) noexcept = default;
    FileMapping& operator=(FileMapping&&) noexcept = default;
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    NativeHandle nativeHandle() const { return m_Handle.get(); }

private:
    explicit FileMapping(UniqueHandle handle) : m_Handle(std::move(handle)) {}
    UniqueHandle m_Handle;
};

// A view of the whole mapping, as large as the mapping is when it is mapped.
class MappedView {
public:
    // An empty mapping cannot be mapped.
    static Result<MappedView> map(const FileMapping& mapping);

    MappedView(MappedView&& other) noexcept
        : m_Data(std::exchange(other.m_Data, nullptr)), m_Size(std::exchange(other.m_Size, 0)) {}
    MappedView& operator=(MappedView&&) = delete;
    MappedView(const MappedView&) = delete;
    MappedView& operator=(const MappedView&) = delete;
    ~MappedView();

    std::byte* data() const { return m_Data; }
    std::size_t size() const { return m_Size; }

    // Cuts the view off from the shared memory in one step: the same addresses
    // stay mapped but now hold private zero pages, so a thread that still
    // reads or writes through the view can neither crash nor reach the other
    // process. The private pages are released with the view.
    void detach();
    // Leaves the pages mapped for the rest of the process: a thread may
    // still address them after this object is gone.
    void leaveMapped() { m_Data = nullptr; }

    // For a view of a mapping that another process owns and may shorten: an
    // access past its end, which would end the process, is caught instead.
    // The view is then cut off from the mapping at once, as detach() does,
    // the access goes on against the private pages, and
    // guardedViewCutShort() turns true. One view of the process is guarded at
    // a time (a later call moves the guard); a fault anywhere else goes to
    // whatever handled it before. False when the guard cannot be set up.
    bool guardAgainstCutShort();
    // An access through the guarded view found its mapping cut short. Any
    // thread may ask, also while another one releases the view.
    static bool guardedViewCutShort();

private:
    MappedView(std::byte* data, std::size_t size) : m_Data(data), m_Size(size) {}
    std::byte* m_Data;
    std::size_t m_Size;
};

}  // namespace ovra::platform
