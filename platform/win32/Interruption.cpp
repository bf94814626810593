#include "platform/Interruption.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/win32/Windows.h"

// Console events reach a program on a thread of their own, which the
// system starts for the handler. The handler marks the process as
// interrupted and sets an event of its own that is never reset: every wait
// that waits on it beside what it waits for ends at once, whether it began
// before the event or after, so no interruption is lost between a look at
// the mark and a wait.

namespace ovra::platform {

namespace {

constexpr int kHangUp = 1;
constexpr int kControlC = 2;
constexpr int kControlBreak = 21;

std::atomic<int> g_Interruption{0};
// Manual reset, made by catchInterruptions() and kept for the life of the
// process; null until then.
std::atomic<HANDLE> g_Wake{nullptr};

BOOL WINAPI onConsoleEvent(DWORD event) {
    int number = 0;
    switch (event) {
        case CTRL_C_EVENT: number = kControlC; break;
        case CTRL_BREAK_EVENT: number = kControlBreak; break;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: number = kHangUp; break;
        default: return FALSE;
    }
    int none = 0;
    g_Interruption.compare_exchange_strong(none, number);
    if (const HANDLE wake = g_Wake.load(); wake != nullptr) {
        ::SetEvent(wake);
    }
    if (number == kHangUp) {
        // The system ends the process as soon as the handler returns from
        // one of these; waiting here gives the main thread the time it
        // needs to clean up (the system allows a few seconds), and the
        // process's own end ends this thread too.
        ::Sleep(INFINITE);
    }
    return TRUE;
}

}  // namespace

void catchInterruptions() {
    if (g_Wake.load() == nullptr) {
        g_Wake.store(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    }
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

std::vector<int> interruptionNumbers() { return {kHangUp, kControlC, kControlBreak}; }

int interruption() { return g_Interruption.load(); }

std::string interruptionName(int number) {
    switch (number) {
        case kHangUp: return "the console closing";
        case kControlC: return "Ctrl+C";
        case kControlBreak: return "Ctrl+Break";
        default: return "interruption " + std::to_string(number);
    }
}

void keepInterruptionsFromThisThread() {}

WaitEnd waitUnlessInterrupted(NativeHandle handle, std::chrono::milliseconds timeout) {
    // WaitForMultipleObjects takes at most 0xFFFFFFFE milliseconds at once.
    constexpr std::int64_t kLongest = 24LL * 3600 * 1000;
    const bool forever = timeout == std::chrono::milliseconds::max();
    const auto deadline = std::chrono::steady_clock::now() + (forever ? std::chrono::milliseconds(0) : timeout);
    HANDLE objects[2];
    DWORD count = 0;
    const bool hasHandle = handle != nullptr && handle != INVALID_HANDLE_VALUE;
    if (hasHandle) {
        objects[count++] = handle;
    }
    if (const HANDLE wake = g_Wake.load(); wake != nullptr) {
        objects[count++] = wake;
    }
    for (;;) {
        std::int64_t left = kLongest;
        if (!forever) {
            left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            left = std::clamp<std::int64_t>(left, 0, kLongest);
        }
        DWORD outcome = WAIT_TIMEOUT;
        if (count == 0) {
            ::Sleep(static_cast<DWORD>(left));
        } else {
            // The first object that is signalled gives the outcome: the
            // handle wins over the interruption.
            outcome = ::WaitForMultipleObjects(count, objects, FALSE, static_cast<DWORD>(left));
        }
        if (hasHandle && outcome == WAIT_OBJECT_0) {
            return WaitEnd::eReady;
        }
        if (outcome == WAIT_FAILED) {
            return WaitEnd::eReady;  // the caller's own call on the handle tells what is wrong
        }
        if (interruption() != 0) {
            return WaitEnd::eInterrupted;
        }
        if (!forever && left == 0) {
            return WaitEnd::eTimedOut;
        }
    }
}

bool interruptProcess(std::int32_t, int) { return false; }

}  // namespace ovra::platform
