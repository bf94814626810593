/*
 * Waits until the process is down to one thread, by counting its threads about once a millisecond
 * until a deadline.
 */
#include "platform/ProcessThreads.h"

#include <filesystem>
#include <system_error>
#include <thread>

namespace ovra::platform {

namespace {

// The entries of /proc/self/task, one per thread; 0 when it cannot be read.
int threadCount() {
    std::error_code error;
    int count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error)) {
        ++count;
    }
    return error ? 0 : count;
}

}  // namespace

bool awaitOnlyThread(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const int count = threadCount();
        if (count == 1) {
            return true;
        }
        // A count of 0 means the folder could not be read, so the wait is given up at once. The
        // deadline is tested after the count, so a limit of 0 still gets one look.
        if (count == 0 || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace ovra::platform
