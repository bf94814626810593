#pragma once
// A named file mapping opened by name and mapped whole, read and write, shared.

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/UniqueFd.h"

namespace ovra::platform {

class FileMapping {
public:
    // Opens an existing mapping; never creates one. Null when it does not exist
    // or cannot be opened.
    static std::unique_ptr<FileMapping> open(std::string_view name);

    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    int fd() const { return m_Fd.get(); }

private:
    explicit FileMapping(UniqueFd fd) : m_Fd(std::move(fd)) {}
    UniqueFd m_Fd;
};

// A view of the whole mapping, as large as the file is when it is mapped.
class MappedView {
public:
    // Null when the mapping cannot be mapped (an empty file counts as a failure).
    static std::unique_ptr<MappedView> map(const FileMapping& mapping);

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

    // For a view of a file that another process owns and may shorten: an
    // access past the file's end, which would end the process with SIGBUS,
    // is caught instead. The view is then cut off from the file at once, as
    // detach() does, the access goes on against the private pages, and
    // guardedViewCutShort() turns true. One view of the process is guarded at
    // a time (a later call moves the guard); a fault anywhere else goes to
    // whatever handled it before. False when the guard cannot be set up.
    bool guardAgainstCutShort();
    // An access through the guarded view found its file cut short. Any
    // thread may ask, also while another one releases the view.
    static bool guardedViewCutShort();

private:
    MappedView(std::byte* data, std::size_t size) : m_Data(data), m_Size(size) {}
    std::byte* m_Data;
    std::size_t m_Size;
};

}  // namespace ovra::platform
