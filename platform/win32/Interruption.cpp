#include "platform/Interruption.h"

#include <atomic>

#include "platform/win32/Windows.h"

// Console events reach a program on a thread of their own, which the
// system starts for the handler. The handler marks the process as
// interrupted and cancels what the main thread waits for in a read, as a
// signal cuts a POSIX read short.

namespace ovra::platform {

namespace {

constexpr int kHangUp = 1;
constexpr int kControlC = 2;
constexpr int kControlBreak = 21;

std::atomic<int> g_Interruption{0};
// The thread that made catchInterruptions(): the one whose reads are cut short.
HANDLE g_MainThread = nullptr;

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
    if (g_MainThread != nullptr) {
        ::CancelSynchronousIo(g_MainThread);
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
    HANDLE self = nullptr;
    if (::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self, 0, FALSE,
                          DUPLICATE_SAME_ACCESS)) {
        g_MainThread = self;  // kept for the life of the process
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

bool interruptProcess(std::int32_t, int) { return false; }

}  // namespace ovra::platform
