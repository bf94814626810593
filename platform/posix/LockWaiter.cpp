/*
 * Tells whether a process is queued for a named flock, by scanning /proc/locks for a blocked
 * request that carries its pid and the inode of the lock's file. An empty result means the
 * question could not be answered; false means that no such line was found.
 */
#include "platform/LockWaiter.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/posix/ObjectNames.h"

namespace ovra::platform {

std::optional<bool> waitsForLock(std::string_view lockName, std::int32_t pid, std::uint32_t) {
    const auto path = posix::objectPath(lockName);
    struct stat st {};
    if (!path || ::stat(path->c_str(), &st) != 0) {
        return std::nullopt;
    }
    std::ifstream locks("/proc/locks");
    if (!locks) {
        return std::nullopt;
    }
    const std::string process = std::to_string(pid);
    // The leading colon ties the suffix match to the whole inode field: for inode 42, 08:01:42
    // matches and 08:01:142 does not.
    const std::string inode = ":" + std::to_string(st.st_ino);
    std::string line;
    while (std::getline(locks, line)) {
        // A blocked request reads "N: -> FLOCK  ADVISORY  WRITE <pid> <maj>:<min>:<inode> 0 EOF".
        std::istringstream fields(line);
        std::string number, arrow, kind, mode, access, who, where;
        fields >> number >> arrow >> kind >> mode >> access >> who >> where;
        if (arrow == "->" && kind == "FLOCK" && who == process && where.size() > inode.size() &&
            where.compare(where.size() - inode.size(), inode.size(), inode) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace ovra::platform
