#include "platform/FileMapping.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

#include "platform/posix/ObjectFile.h"
#include "platform/posix/ObjectNames.h"
#include "platform/posix/SystemError.h"

namespace ovra::platform {

namespace {

// MAP_FIXED replaces the old pages atomically: there is no moment at which
// the addresses are unmapped. Only a system call, so a signal handler may
// make it too.
void replaceWithPrivatePages(void* data, std::size_t size) {
    ::mmap(data, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}

// The one guarded view: its page-rounded address range, and whether a fault
// in it has been caught. Read by the signal handler, so plain atomics.
std::atomic<std::uintptr_t> g_GuardBegin{0};
std::atomic<std::uintptr_t> g_GuardEnd{0};
std::atomic<bool> g_CutShort{false};
struct sigaction g_PreviousBusAction {};

void onBusError(int signal, siginfo_t* info, void* context) {
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const std::uintptr_t begin = g_GuardBegin.load();
    const std::uintptr_t end = g_GuardEnd.load();
    // si_code > 0: the kernel raised it for an access, not somebody's kill().
    if (info->si_code > 0 && begin <= at && at < end) {
        replaceWithPrivatePages(reinterpret_cast<void*>(begin), end - begin);
        g_CutShort.store(true);
        return;  // the access is made again, now on the private pages
    }
    // Not the view's: whatever handled SIGBUS before handles it now.
    if ((g_PreviousBusAction.sa_flags & SA_SIGINFO) != 0 && g_PreviousBusAction.sa_sigaction != nullptr) {
        g_PreviousBusAction.sa_sigaction(signal, info, context);
        return;
    }
    if (g_PreviousBusAction.sa_handler != SIG_DFL && g_PreviousBusAction.sa_handler != SIG_IGN) {
        g_PreviousBusAction.sa_handler(signal);
        return;
    }
    // The default action: a fault comes back as soon as the handler returns
    // and then ends the process; a signal sent by kill() is raised again.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(SIGBUS, &fallback, nullptr);
    if (info->si_code <= 0) {
        ::raise(SIGBUS);
    }
}

bool installBusHandler() {
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        installed = ::sigaction(SIGBUS, &action, &g_PreviousBusAction) == 0;
    });
    return installed;
}

std::size_t pageRounded(std::size_t size) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

}  // namespace

Result<FileMapping> FileMapping::open(std::string_view name) {
    auto path = posix::objectPath(name);
    if (!path) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    UniqueHandle fd = posix::openObjectFile(*path, O_RDWR, posix::ObjectType::eRegularFile);
    if (!fd) {
        return posix::lastError();
    }
    return FileMapping(std::move(fd));
}

Result<FileMapping> FileMapping::create(std::string_view name, std::size_t size) {
    auto path = posix::objectPath(name);
    if (!path || size == 0) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    UniqueHandle fd(::open(path->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        return posix::lastError();
    }
    // Reserved now: a file that merely has a size gets its blocks at the
    // first write to each page, and a full folder then ends the writer with
    // SIGBUS.
    const int error = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(size));
    if (error != 0) {
        ::unlink(path->c_str());
        return std::error_code(error, std::system_category());
    }
    return FileMapping(std::move(fd));
}

Result<MappedView> MappedView::map(const FileMapping& mapping) {
    struct stat st {};
    if (::fstat(mapping.nativeHandle(), &st) != 0) {
        return posix::lastError();
    }
    if (!S_ISREG(st.st_mode) || st.st_size <= 0) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, mapping.nativeHandle(), 0);
    if (data == MAP_FAILED) {
        return posix::lastError();
    }
    return MappedView(static_cast<std::byte*>(data), size);
}

MappedView::~MappedView() {
    if (m_Data == nullptr) {
        return;
    }
    if (g_GuardBegin.load() == reinterpret_cast<std::uintptr_t>(m_Data)) {
        g_GuardEnd.store(0);
        g_GuardBegin.store(0);
    }
    ::munmap(m_Data, m_Size);
}

void MappedView::detach() { replaceWithPrivatePages(m_Data, m_Size); }

bool MappedView::guardAgainstCutShort() {
    if (!installBusHandler()) {
        return false;
    }
    const auto begin = reinterpret_cast<std::uintptr_t>(m_Data);
    g_GuardEnd.store(0);
    g_CutShort.store(false);
    g_GuardBegin.store(begin);
    g_GuardEnd.store(begin + pageRounded(m_Size));
    return true;
}

bool MappedView::guardedViewCutShort() { return g_CutShort.load(); }

}  // namespace ovra::platform
