#include "tests/platform/LockProbe.h"

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/NamedLock.h"

#if !defined(_WIN32)
#include <sys/stat.h>

#include "platform/posix/ObjectNames.h"
#endif

namespace ovra::test {

namespace {

// Ends with 0 when the lock arguments[0] is free, 1 when another process
// holds it, 2 when it cannot be opened.
OVRA_CHILD_BODY(probeLock) {
    auto lock = platform::NamedLock::createOrOpen(arguments.at(0));
    if (!lock) {
        return 2;
    }
    return lock->tryTake() ? 0 : 1;
}

}  // namespace

std::optional<bool> lockIsFree(const std::string& name) {
    const auto end = runChild("probeLock", {name});
    if (end == 0) {
        return true;
    }
    if (end == 1) {
        return false;
    }
    return std::nullopt;
}

#if defined(_WIN32)

bool awaitLockWaiter(const std::string&, std::int32_t, std::chrono::milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return true;
}

#else

bool awaitLockWaiter(const std::string& name, std::int32_t waiter, std::chrono::milliseconds limit) {
    const auto path = platform::posix::objectPath(name);
    struct stat st {};
    if (!path || ::stat(path->c_str(), &st) != 0) {
        return false;
    }
    const std::string pid = std::to_string(waiter);
    const std::string inode = ":" + std::to_string(st.st_ino);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        // A blocked request reads "N: -> FLOCK  ADVISORY  WRITE <pid> <maj>:<min>:<inode> 0 EOF".
        std::ifstream locks("/proc/locks");
        std::string line;
        while (std::getline(locks, line)) {
            std::istringstream fields(line);
            std::string number, arrow, kind, mode, access, who, where;
            fields >> number >> arrow >> kind >> mode >> access >> who >> where;
            if (arrow == "->" && kind == "FLOCK" && who == pid && where.size() > inode.size() &&
                where.compare(where.size() - inode.size(), inode.size(), inode) == 0) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

#endif

}  // namespace ovra::test
