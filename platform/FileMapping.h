#pragma once
// A named file mapping: created and sized by the parent, opened by name by
// the worker, and mapped whole, read and write, shared between the two.

#include <cstddef>
#include <string_view>
#include <utility>

#include "platform/NativeHandle.h"
#include "platform/ObjectName.h"
#include "platform/Result.h"

namespace ovra::platform {

class FileMapping {
public:
    // Opens an existing mapping; never creates one.
    static Result<FileMapping> open(std::string_view name, const ObjectFolder& folder = ObjectFolder::current());
    // For the parent: creates a new mapping of `size` zero bytes, private to
    // the user, with all of its memory reserved now, so that a system
    // without room for it refuses here rather than at some later access.
    // Fails when a mapping of that name exists.
    static Result<FileMapping> create(std::string_view name, std::size_t size,
                                      const ObjectFolder& folder = ObjectFolder::current());

    FileMapping(FileMapping&&) noexcept = default;
    FileMapping& operator=(FileMapping&&) noexcept = default;
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    NativeHandle nativeHandle() const { return m_Handle.get(); }

private:
    explicit FileMapping(UniqueHandle handle) : m_Handle(std::move(handle)) {}
    UniqueHandle m_Handle;
};

// Where an access through a guarded view found its mapping cut short; what
// the system's fault handler and the view share (see guardAgainstCutShort).
struct CutShortGuard;

// A view of the whole mapping, as large as the mapping is when it is mapped.
class MappedView {
public:
    // An empty mapping cannot be mapped.
    static Result<MappedView> map(const FileMapping& mapping);

    MappedView(MappedView&& other) noexcept
        : m_Data(std::exchange(other.m_Data, nullptr)),
          m_Size(std::exchange(other.m_Size, 0)),
          m_Guard(std::exchange(other.m_Guard, nullptr)) {}
    MappedView& operator=(MappedView&&) = delete;
    MappedView(const MappedView&) = delete;
    MappedView& operator=(const MappedView&) = delete;
    // Ends the guard first: a fault at these addresses afterwards is no
    // longer this view's.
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

    // For a view of a mapping that another process may shorten (the parent
    // the worker's, the worker the parent's): an access past the mapping's
    // end, which would end the process, is caught instead. The view is then
    // cut off from the mapping at once, as detach() does, the access goes on
    // against the private pages, and cutShort() turns true. Any number of
    // views of the process may be guarded at once, each on its own; the
    // fault handler is installed once for the process, and a fault that is
    // not an access of a guarded view (one elsewhere, or a signal sent by a
    // process) goes to whatever handled it before, or ends the process as it
    // would have. False when the guard cannot be set up.
    bool guardAgainstCutShort();
    // An access through this view found its mapping cut short.
    bool cutShort() const;
    // An access through any guarded view of the process found its mapping
    // cut short. Any thread may ask, also while another one releases the
    // view (the worker guards the one view of its job).
    static bool guardedViewCutShort();

private:
    MappedView(std::byte* data, std::size_t size) : m_Data(data), m_Size(size) {}
    std::byte* m_Data;
    std::size_t m_Size;
    CutShortGuard* m_Guard = nullptr;
};

}  // namespace ovra::platform
