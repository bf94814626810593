/*
 * Waits, up to a limit, until the calling thread is the only one left in its process. Each round
 * lists the other threads afresh and waits for them one after another against one shared deadline.
 * Success comes only from an empty list, since new threads may start during a round.
 */
#include "platform/ProcessThreads.h"

#include "platform/win32/Windows.h"

#include <tlhelp32.h>

#include <optional>
#include <vector>

#include "platform/NativeHandle.h"

namespace ovra::platform {

namespace {

// The identifiers of this process's threads but the calling one; nothing
// when the system gives no list.
std::optional<std::vector<DWORD>> otherThreads() {
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot) {
        return std::nullopt;
    }
    std::vector<DWORD> others;
    const DWORD process = ::GetCurrentProcessId();
    const DWORD self = ::GetCurrentThreadId();
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    // The snapshot holds the threads of the whole system, so the owner is compared.
    for (BOOL more = ::Thread32First(snapshot.get(), &entry); more; more = ::Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self) {
            others.push_back(entry.th32ThreadID);
        }
    }
    return others;
}

}  // namespace

bool awaitOnlyThread(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto others = otherThreads();
        if (!others) {
            return false;
        }
        if (others->empty()) {
            return true;
        }
        // A thread's handle is signalled once the system has taken it down.
        for (const DWORD id : *others) {
            // With a limit of 50 ms, a first thread that takes 30 leaves the second at most 20.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            UniqueHandle thread(::OpenThread(SYNCHRONIZE, FALSE, id));
            // A thread that cannot be opened, perhaps already gone, is passed over; the next list
            // decides.
            if (thread && ::WaitForSingleObject(thread.get(), static_cast<DWORD>(left.count())) == WAIT_TIMEOUT) {
                return false;
            }
        }
    }
}

}  // namespace ovra::platform
