#include "platform/FileMapping.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/ObjectNames.h"
#include "platform/posix/ObjectFile.h"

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

std::unique_ptr<FileMapping> FileMapping::open(std::string_view name) {
    auto path = objectPath(name);
    if (!path) {
        return nullptr;
    }
    UniqueFd fd = posix::openObjectFile(*path, O_RDWR, posix::ObjectType::eRegularFile);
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

MappedView::~MappedView() {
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
