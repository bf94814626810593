#include "platform/FileMapping.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

#include "platform/posix/ObjectFile.h"
#include "platform/posix/ObjectNames.h"
#include "platform/posix/SystemError.h"

namespace ovra::platform {

// What a view shares with the fault handler. Guards are kept in a list that
// only grows: the handler may walk it at any moment, so a guard is never
// freed, only handed on to the next view once its own has let it go.
struct CutShortGuard {
    // Odd while the range changes: the handler reads begin and end only
    // between two equal, even versions, so it never takes half of an old
    // range and half of a new one for a range.
    std::atomic<std::uint32_t> version{0};
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> cutShort{false};
    std::atomic<bool> taken{false};
    CutShortGuard* next = nullptr;  // set once, before the guard joins the list
};

namespace {

static_assert(std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the fault handler reads the guards, so their atomics must not take a lock");

std::atomic<CutShortGuard*> g_Guards{nullptr};
std::atomic<bool> g_AnyCutShort{false};
struct sigaction g_PreviousBusAction {};

// MAP_FIXED replaces the old pages atomically: there is no moment at which
// the addresses are unmapped. Only a system call, so a signal handler may
// make it too.
bool replaceWithPrivatePages(void* data, std::size_t size) {
    return ::mmap(data, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
}

CutShortGuard* takeGuard() {
    for (CutShortGuard* guard = g_Guards.load(); guard != nullptr; guard = guard->next) {
        bool free = false;
        if (guard->taken.compare_exchange_strong(free, true)) {
            return guard;
        }
    }
    auto* fresh = new (std::nothrow) CutShortGuard;
    if (fresh == nullptr) {
        return nullptr;
    }
    fresh->taken.store(true);
    fresh->next = g_Guards.load();
    while (!g_Guards.compare_exchange_weak(fresh->next, fresh)) {
    }
    return fresh;
}

void setRange(CutShortGuard& guard, std::uintptr_t begin, std::uintptr_t end) {
    guard.version.fetch_add(1);
    guard.begin.store(begin);
    guard.end.store(end);
    guard.version.fetch_add(1);
}

// For the handler: the guard whose range holds `at`, with that range. A
// guard whose range changes on another thread all the while is passed by
// (the change is that of a view made or let go at this moment, not of the
// one being accessed).
CutShortGuard* guardAt(std::uintptr_t at, std::uintptr_t& begin, std::uintptr_t& end) {
    for (CutShortGuard* guard = g_Guards.load(); guard != nullptr; guard = guard->next) {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const std::uint32_t before = guard->version.load();
            if ((before & 1U) != 0) {
                continue;
            }
            begin = guard->begin.load();
            end = guard->end.load();
            if (guard->version.load() != before) {
                continue;
            }
            if (begin <= at && at < end) {
                return guard;
            }
            break;
        }
    }
    return nullptr;
}

// Not a fault of a guarded view: whatever handled SIGBUS before handles it
// now, or the default action ends the process.
void passOn(int signal, siginfo_t* info, void* context) {
    if ((g_PreviousBusAction.sa_flags & SA_SIGINFO) != 0 && g_PreviousBusAction.sa_sigaction != nullptr) {
        g_PreviousBusAction.sa_sigaction(signal, info, context);
        return;
    }
    if (g_PreviousBusAction.sa_handler != SIG_DFL && g_PreviousBusAction.sa_handler != SIG_IGN) {
        g_PreviousBusAction.sa_handler(signal);
        return;
    }
    // The default action: a fault comes back as soon as the handler returns
    // and then ends the process; a signal sent by a process is raised again.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(SIGBUS, &fallback, nullptr);
    if (info->si_code <= 0) {
        ::raise(SIGBUS);
    }
}

void onBusError(int signal, siginfo_t* info, void* context) {
    // si_code > 0: the kernel raised it for an access, not somebody's kill()
    // or sigqueue(), whatever address such a signal claims.
    if (info->si_code > 0) {
        std::uintptr_t begin = 0;
        std::uintptr_t end = 0;
        if (CutShortGuard* guard = guardAt(reinterpret_cast<std::uintptr_t>(info->si_addr), begin, end)) {
            if (replaceWithPrivatePages(reinterpret_cast<void*>(begin), end - begin)) {
                guard->cutShort.store(true);
                g_AnyCutShort.store(true);
                return;  // the access is made again, now on the private pages
            }
        }
    }
    passOn(signal, info, context);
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

Result<FileMapping> FileMapping::open(std::string_view name, const ObjectFolder& folder) {
    auto path = posix::objectPath(name, folder);
    if (!path) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    UniqueHandle fd = posix::openObjectFile(*path, O_RDWR, posix::ObjectType::eRegularFile);
    if (!fd) {
        return posix::lastError();
    }
    return FileMapping(std::move(fd));
}

Result<FileMapping> FileMapping::create(std::string_view name, std::size_t size, const ObjectFolder& folder) {
    auto path = posix::objectPath(name, folder);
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
    if (m_Guard != nullptr) {
        setRange(*m_Guard, 0, 0);
        m_Guard->cutShort.store(false);
        m_Guard->taken.store(false);
    }
    if (m_Data != nullptr) {
        ::munmap(m_Data, m_Size);
    }
}

void MappedView::detach() { replaceWithPrivatePages(m_Data, m_Size); }

bool MappedView::guardAgainstCutShort() {
    if (!installBusHandler()) {
        return false;
    }
    if (m_Guard == nullptr && (m_Guard = takeGuard()) == nullptr) {
        return false;
    }
    m_Guard->cutShort.store(false);
    const auto begin = reinterpret_cast<std::uintptr_t>(m_Data);
    setRange(*m_Guard, begin, begin + pageRounded(m_Size));
    return true;
}

bool MappedView::cutShort() const { return m_Guard != nullptr && m_Guard->cutShort.load(); }

bool MappedView::guardedViewCutShort() { return g_AnyCutShort.load(); }

}  // namespace ovra::platform
