/*
 * Tells from outside the holder whether a file's flock is taken and whether a given process is
 * queued for it. flockIsFree tries the lock in a child process and maps its exit status to an
 * answer, while awaitFlockWaiter only polls the kernel's lock table and so never disturbs the
 * lock.
 */
#include "tests/platform/FlockProbe.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

namespace ovra::test {

namespace {

// Ends with 0 when the flock on the file arguments[0] is free, 1 when it
// is held, anything else when the probe fails.
OVRA_CHILD_BODY(probeFlock) {
    const int fd = ::open(arguments.at(0).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return 2;
    }
    // No unlock is needed: the lock goes when the child exits and its descriptor closes.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return 0;
    }
    return errno == EWOULDBLOCK ? 1 : 3;
}

}  // namespace

bool awaitFlockWaiter(const std::string& path, std::int32_t waiter, std::chrono::milliseconds limit) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    const std::string pid = std::to_string(waiter);
    // The colon keeps inode 42 from matching an entry that ends in ":142".
    const std::string inode = ":" + std::to_string(st.st_ino);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        // A blocked request reads "N: -> FLOCK  ADVISORY  WRITE <pid> <maj>:<min>:<inode> 0 EOF".
        std::ifstream locks("/proc/locks");
        std::string line;
        while (std::getline(locks, line)) {
            std::istringstream fields(line);
            std::string number, arrow, kind, mode, access, who, where;
            // A holder's line has no arrow, so its second field is "FLOCK" and the test below
            // rejects it.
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

std::optional<bool> flockIsFree(const std::string& path) {
    const auto end = runChild("probeFlock", {path});
    if (end == 0) {
        return true;
    }
    if (end == 1) {
        return false;
    }
    return std::nullopt;
}

}  // namespace ovra::test
