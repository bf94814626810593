#include "platform/FileMapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "platform/ObjectNames.h"

namespace ovra::platform {

std::unique_ptr<FileMapping> FileMapping::open(std::string_view name) {
    auto path = objectPath(name);
    if (!path) {
        return nullptr;
    }
    UniqueFd fd(::open(path->c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) {
        return nullptr;
    }
    return std::unique_ptr<FileMapping>(new FileMapping(std::move(fd)));
}

std::unique_ptr<MappedView> MappedView::map(const FileMapping& mapping) {
    struct stat st {};
    if (::fstat(mapping.fd(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        return nullptr;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, mapping.fd(), 0);
    if (data == MAP_FAILED) {
        return nullptr;
    }
    return std::unique_ptr<MappedView>(new MappedView(static_cast<std::byte*>(data), size));
}

MappedView::~MappedView() { ::munmap(m_Data, m_Size); }

void MappedView::detach() {
    // MAP_FIXED replaces the old pages atomically: there is no moment at which
    // the addresses are unmapped.
    ::mmap(m_Data, m_Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}

}  // namespace ovra::platform
