#include "diagnostics/Log.h"

#include <cstdarg>
#include <cstdio>

#include "diagnostics/Timestamp.h"
#include "platform/File.h"
#include "platform/Paths.h"

namespace ovra {

bool g_IsDebug = false;
std::uint32_t g_ProcessId = 0;

namespace {

constexpr const char* kLogName = "OvraConvExe.log";

// Filled by the first entry, which the main thread writes before the second
// thread starts; only read afterwards.
std::string g_LogFilePath;
std::string g_FallbackFolder;
// The fallback folder is one any user can make: it is written into only
// while it is the effective user's own and nobody else may write into it.
bool g_LogInFallback = false;

const char* levelWord(int level) {
    switch (level) {
        case eLogInfo:
            return "Info \t";
        case eLogWarn:
            return "Warn \t";
        case eLogError:
            return "Error\t";
        default:
            return "Debug\t";
    }
}

// Creates every missing level of `folder`, private to the user, as the Temp
// folder below the user's data folder always exists on Windows.
void ensureFolders(const std::string& folder) {
    for (std::size_t at = folder.find(platform::kPathSeparator, 1); at != std::string::npos;
         at = folder.find(platform::kPathSeparator, at + 1)) {
        platform::ensureFolder(folder.substr(0, at));
    }
    platform::ensureFolder(folder);
}

bool folderUsable() { return !g_LogInFallback || platform::folderIsPrivate(g_FallbackFolder); }

// The log is never rotated by anyone else and grows across runs: a log past
// the limit at the first entry of a run becomes the one older log.
void keepUnderLimit(const std::string& path) {
    const auto size = platform::regularFileSize(path);
    if (size && *size > kLogSizeLimit && folderUsable()) {
        platform::renameFile(path, path + ".1");
    }
}

// The entry as one piece, so that it reaches the file in one write: entries
// of the two threads, and of other workers, never mix.
void writeEntry(int level, const char* format, va_list args) {
    const std::string path = getLogFilePath();
    if (!folderUsable()) {
        return;
    }
    cTimestamp stamp;
    char head[64];
    int headLength = g_ProcessId != 0 ? std::snprintf(head, sizeof head, "%s\t%s%u\t", stamp.getDateTime("/", ":"),
                                                      levelWord(level), g_ProcessId)
                                      : std::snprintf(head, sizeof head, "%s\t%s", stamp.getDateTime("/", ":"),
                                                      levelWord(level));
    if (headLength < 0) {
        return;
    }
    std::string entry(head, static_cast<std::size_t>(headLength));

    va_list again;
    va_copy(again, args);
    char message[1024];
    const int length = std::vsnprintf(message, sizeof message, format, args);
    if (length < 0) {
        va_end(again);
        return;
    }
    if (static_cast<std::size_t>(length) < sizeof message) {
        entry.append(message, static_cast<std::size_t>(length));
    } else {
        const std::size_t at = entry.size();
        entry.resize(at + static_cast<std::size_t>(length) + 1);
        std::vsnprintf(entry.data() + at, static_cast<std::size_t>(length) + 1, format, again);
        entry.pop_back();
    }
    va_end(again);
    // A file that cannot be had, or a write that fails, loses the entry; the
    // next one tries again.
    platform::appendToFile(path, entry);
}

}  // namespace

std::string getLogFilePath() {
    if (!g_LogFilePath.empty()) {
        return g_LogFilePath;
    }
    if (auto folder = platform::localAppDataFolder()) {
        const std::string temp = *folder + platform::kPathSeparator + "Temp";
        ensureFolders(temp);
        g_LogFilePath = temp + platform::kPathSeparator;
    } else {
        g_FallbackFolder = platform::fallbackLogFolder();
        g_LogFilePath = g_FallbackFolder + platform::kPathSeparator;
        g_LogInFallback = true;
    }
    g_LogFilePath += kLogName;
    keepUnderLimit(g_LogFilePath);
    return g_LogFilePath;
}

void logMessage(int level, const char* format, ...) {
    if (!g_IsDebug) {
        return;
    }
    va_list args;
    va_start(args, format);
    writeEntry(level, format, args);
    va_end(args);
}

void logInfo(const char* format, ...) {
    if (!g_IsDebug) {
        return;
    }
    va_list args;
    va_start(args, format);
    writeEntry(eLogInfo, format, args);
    va_end(args);
}

}  // namespace ovra
