#include "platform/FileMapping.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

#include "platform/win32/Windows.h"

// A named file mapping of the session, backed by the paging file. Its
// memory is committed when it is created (SEC_COMMIT), so a system without
// room for it refuses there. Such a mapping cannot shrink, so a view can
// never be cut short under the worker.

namespace ovra::platform {

namespace {

// Cutting a view off from the mapping takes two steps on Windows: unmap,
// then reserve private pages at the same addresses. A thread that touches
// the view between the two would fault; the handler below makes it wait
// for the second step and try again, so it never crashes.
std::atomic<std::uintptr_t> g_SwapBegin{0};
std::atomic<std::uintptr_t> g_SwapEnd{0};
std::atomic<bool> g_Swapping{false};
std::atomic<bool> g_SwapFailed{false};

LONG CALLBACK waitForTheSwap(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD& record = *info->ExceptionRecord;
    if (record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record.NumberParameters < 2) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const auto at = static_cast<std::uintptr_t>(record.ExceptionInformation[1]);
    if (at < g_SwapBegin.load() || at >= g_SwapEnd.load()) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    while (g_Swapping.load()) {
        ::Sleep(0);
    }
    if (g_SwapFailed.load()) {
        // Somebody else's memory now lies there: this thread stops for good,
        // and the thread that cut the view off ends the process.
        for (;;) {
            ::Sleep(INFINITE);
        }
    }
    return EXCEPTION_CONTINUE_EXECUTION;
}

std::size_t regionSize(const void* base) {
    MEMORY_BASIC_INFORMATION info{};
    if (::VirtualQuery(base, &info, sizeof info) == 0) {
        return 0;
    }
    return info.RegionSize;
}

}  // namespace

Result<FileMapping> FileMapping::open(std::string_view name, const ObjectFolder&) {
    if (!win32::isObjectName(name)) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    // Inheritable, as a worker's mapping handle always was.
    UniqueHandle mapping(::OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, TRUE, win32::activeCodePage(name).c_str()));
    if (!mapping) {
        return win32::lastError();
    }
    return FileMapping(std::move(mapping));
}

Result<FileMapping> FileMapping::create(std::string_view name, std::size_t size, const ObjectFolder&) {
    if (!win32::isObjectName(name) || size == 0) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    const auto bytes = static_cast<std::uint64_t>(size);
    UniqueHandle mapping(::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_COMMIT,
                                              static_cast<DWORD>(bytes >> 32), static_cast<DWORD>(bytes),
                                              win32::activeCodePage(name).c_str()));
    if (!mapping) {
        return win32::lastError();
    }
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        return std::make_error_code(std::errc::file_exists);
    }
    return FileMapping(std::move(mapping));
}

Result<MappedView> MappedView::map(const FileMapping& mapping) {
    void* data = ::MapViewOfFile(mapping.nativeHandle(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    if (data == nullptr) {
        return win32::lastError();
    }
    // The system tells the size of a view in whole pages only.
    const std::size_t size = regionSize(data);
    if (size == 0) {
        ::UnmapViewOfFile(data);
        return win32::lastError();
    }
    return MappedView(static_cast<std::byte*>(data), size);
}

MappedView::~MappedView() {
    if (m_Data == nullptr) {
        return;
    }
    // A view that was cut off holds private pages now.
    if (g_SwapBegin.load() == reinterpret_cast<std::uintptr_t>(m_Data) && !g_SwapFailed.load()) {
        ::VirtualFree(m_Data, 0, MEM_RELEASE);
        return;
    }
    ::UnmapViewOfFile(m_Data);
}

void MappedView::detach() {
    static std::once_flag once;
    std::call_once(once, [] { ::AddVectoredExceptionHandler(1, waitForTheSwap); });
    const auto begin = reinterpret_cast<std::uintptr_t>(m_Data);
    g_SwapEnd.store(0);
    g_SwapBegin.store(begin);
    g_SwapEnd.store(begin + m_Size);
    g_Swapping.store(true);
    ::UnmapViewOfFile(m_Data);
    void* again = ::VirtualAlloc(m_Data, m_Size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    g_SwapFailed.store(again != m_Data);
    g_Swapping.store(false);
}

// A mapping of the paging file cannot be made shorter: there is nothing to catch.
bool MappedView::guardAgainstCutShort() { return true; }

bool MappedView::cutShort() const { return false; }

bool MappedView::guardedViewCutShort() { return false; }

}  // namespace ovra::platform
