#include "platform/Process.h"

#include "platform/win32/Windows.h"

#include <shellapi.h>
#include <stdlib.h>

#include "platform/Event.h"

namespace ovra::platform {

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

unsigned usableProcessorCount() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned count = 0;
        for (; process != 0; process &= process - 1) {
            ++count;
        }
        return count;
    }
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<unsigned>(info.dwNumberOfProcessors) : 1u;
}

// Split by the Windows rules; the items come as the active code page has
// them, as the "A" functions take a job identifier.
std::vector<std::string> commandLineItems(int, char**) {
    std::vector<std::string> items;
    int count = 0;
    LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (words == nullptr) {
        return items;
    }
    // A command line that is empty still yields the program's path as its
    // one word; the parent gave no item then.
    const std::wstring commandLine = ::GetCommandLineW();
    const bool nothingGiven = commandLine.find_first_not_of(L" \t") == std::wstring::npos;
    for (int i = 0; i < count && !nothingGiven; ++i) {
        items.push_back(win32::utf8(words[i]));
    }
    ::LocalFree(words);
    return items;
}

std::vector<std::string> programArguments(int, char**) {
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (words == nullptr) {
        return arguments;
    }
    for (int i = 1; i < count; ++i) {
        arguments.push_back(win32::utf8(words[i]));
    }
    ::LocalFree(words);
    return arguments;
}

// Nothing to make safe: a closed standard stream is a null handle that
// writes fail on, and there are no signals for a broken pipe or a file-size
// limit. The process is kept from showing error boxes, which would wait for
// a user who is not there.
void prepareProcess() { ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX); }

void exitNow(int code) { ::_exit(code); }

void parkForever() {
    for (;;) {
        ::Sleep(INFINITE);
    }
}

ProcessHandle ProcessHandle::open(std::int32_t pid) {
    if (pid <= 0) {
        return ProcessHandle();
    }
    // The standard rights (delete, read control, write DAC, write owner),
    // synchronize and terminate.
    constexpr DWORD kAccess = 0x1F0001;
    return ProcessHandle(UniqueHandle(::OpenProcess(kAccess, FALSE, static_cast<DWORD>(pid))));
}

bool ProcessHandle::hasEnded() const {
    return !isNull() && ::WaitForSingleObject(m_Handle.get(), 0) == WAIT_OBJECT_0;
}

WaitOutcome waitForAny(const ProcessHandle& process, const NamedEvent& event) {
    if (process.isNull()) {
        return WaitOutcome::eFailed;
    }
    const HANDLE handles[2] = {process.nativeHandle(), event.nativeHandle()};
    switch (::WaitForMultipleObjects(2, handles, FALSE, INFINITE)) {
        case WAIT_OBJECT_0:
            return WaitOutcome::eProcessEnded;  // the lowest index wins when both are ready
        case WAIT_OBJECT_0 + 1:
            return WaitOutcome::eEventSignalled;
        default:
            return WaitOutcome::eFailed;
    }
}

}  // namespace ovra::platform
