#pragma once
// The diagnostic log. Off unless the settings file turns it on; each entry is
// appended in one write through its own open and close of the one log file,
// so the log is complete up to the last entry whatever way the process ends.
// The file is only ever a regular file of its own: a link or a FIFO planted
// under its name drops the entries, as a missing folder does.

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

// The formats are checked as the C99 printf family reads them, which is also
// what MinGW's runtime implements when its ANSI printf is chosen.
#if defined(__MINGW32__)
#define OVRA_PRINTF_CHECK(formatIndex, firstArgument) __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#else
#define OVRA_PRINTF_CHECK(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#endif

void logMessage(int level, const char* format, ...) OVRA_PRINTF_CHECK(2, 3);
void logInfo(const char* format, ...) OVRA_PRINTF_CHECK(1, 2);

// The log file, computed and cached at the first call. A log larger than
// kLogSizeLimit then is renamed to the same name with ".1" appended,
// replacing the older one, and a new log begins.
std::string getLogFilePath();

inline constexpr std::uint64_t kLogSizeLimit = 16 * 1024 * 1024;

}  // namespace ovra
