#include "platform/LockWaiter.h"

#include "platform/win32/Windows.h"

#include <tlhelp32.h>

#include <cstdint>

#include "platform/NativeHandle.h"

// A thread blocked in a wait for kernel objects is stopped inside the wait's
// system-call stub of ntdll: a suspended thread's context shows its
// instruction pointer there, just after the system call. (Wine's
// WaitForSingleObject goes through NtWaitForMultipleObjects; Windows' own
// through NtWaitForSingleObject.) ntdll lies at the same address in every
// process of one width, so the stubs' addresses here are the other
// process's too.

namespace ovra::platform {

namespace {

// Bytes from a stub's start to past its system call: 32 covers the stubs
// of both widths.
constexpr std::uintptr_t kStubSpan = 32;

bool inWaitStub(std::uintptr_t ip) {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) {
        return false;
    }
    for (const char* stub : {"NtWaitForSingleObject", "NtWaitForMultipleObjects"}) {
        const auto start = reinterpret_cast<std::uintptr_t>(::GetProcAddress(ntdll, stub));
        if (start != 0 && ip >= start && ip < start + kStubSpan) {
            return true;
        }
    }
    return false;
}

std::uint64_t creationTime(HANDLE thread) {
    FILETIME created{}, ended{}, kernel{}, user{};
    if (!::GetThreadTimes(thread, &created, &ended, &kernel, &user)) {
        return UINT64_MAX;
    }
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// The process's first thread (its main thread), opened to be suspended and
// looked at; an invalid handle when it has none or cannot be opened.
UniqueHandle firstThreadOf(DWORD pid) {
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot) {
        return {};
    }
    UniqueHandle first;
    std::uint64_t firstCreated = UINT64_MAX;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot.get(), &entry); more; more = ::Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID != pid) {
            continue;
        }
        UniqueHandle thread(::OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_LIMITED_INFORMATION,
                                         FALSE, entry.th32ThreadID));
        const std::uint64_t created = thread ? creationTime(thread.get()) : UINT64_MAX;
        if (created < firstCreated) {
            firstCreated = created;
            first = std::move(thread);
        }
    }
    return first;
}

// The thread `id`, when it belongs to process `pid`.
UniqueHandle threadOf(DWORD pid, DWORD id) {
    UniqueHandle thread(
        ::OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_LIMITED_INFORMATION, FALSE, id));
    if (!thread || ::GetProcessIdOfThread(thread.get()) != pid) {
        return {};
    }
    return thread;
}

}  // namespace

std::optional<bool> waitsForLock(std::string_view, std::int32_t pid, std::uint32_t threadId) {
    // A thread cannot be suspended and looked at by itself; nor can this
    // process's first thread be told from the caller's.
    const bool self = pid > 0 && static_cast<DWORD>(pid) == ::GetCurrentProcessId();
    if (pid <= 0 || threadId == ::GetCurrentThreadId() || (self && threadId == 0)) {
        return std::nullopt;
    }
    const UniqueHandle thread =
        threadId != 0 ? threadOf(static_cast<DWORD>(pid), threadId) : firstThreadOf(static_cast<DWORD>(pid));
    if (!thread) {
        return std::nullopt;
    }
    if (::SuspendThread(thread.get()) == static_cast<DWORD>(-1)) {
        return std::nullopt;
    }
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    const bool got = ::GetThreadContext(thread.get(), &context) != FALSE;
    ::ResumeThread(thread.get());
    if (!got) {
        return std::nullopt;
    }
#if defined(_WIN64)
    return inWaitStub(static_cast<std::uintptr_t>(context.Rip));
#else
    return inWaitStub(static_cast<std::uintptr_t>(context.Eip));
#endif
}

}  // namespace ovra::platform
