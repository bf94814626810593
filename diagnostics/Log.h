#pragma once
// The diagnostic log. Off unless the settings file turns it on; each entry is
// appended through its own open and close of the one log file, so the log is
// complete up to the last entry whatever way the process ends.

#include <cstdint>
#include <string>

namespace ovra {

enum ELogLevel : int {
    eLogInfo = 1,
    eLogWarn = 2,
    eLogError = 3,
    eLogDebug = 4,  // and every other value
};

// Logging is on. Set once at start-up, before a second thread exists.
extern bool g_IsDebug;
// The worker's process identifier, written into every entry; 0 leaves the column out.
extern std::uint32_t g_ProcessId;

void logMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The log file, computed and cached at the first call.
std::string getLogFilePath();

}  // namespace ovra
