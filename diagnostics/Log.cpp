#include "diagnostics/Log.h"

#include <cstdarg>
#include <cstdio>

#include "diagnostics/Timestamp.h"
#include "platform/Paths.h"

namespace ovra {

bool g_IsDebug = false;
std::uint32_t g_ProcessId = 0;

namespace {

// Filled by the first entry, which the main thread writes before the second
// thread starts; only read afterwards.
std::string g_LogFilePath;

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

// Creates every missing level of `folder` (mode 0700), as the Temp folder
// below the user's data folder always exists on the system the log was
// designed for.
void ensureFolders(const std::string& folder) {
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
        platform::ensureFolder(folder.substr(0, slash), 0700);
    }
    platform::ensureFolder(folder, 0700);
}

void writeEntry(int level, const char* format, va_list args) {
    const std::string path = getLogFilePath();
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (file == nullptr) {
        return;  // the entry is lost; the next one tries again
    }
    cTimestamp stamp;
    std::fprintf(file, "%s\t", stamp.getDateTime("/", ":"));
    std::fputs(levelWord(level), file);
    if (g_ProcessId != 0) {
        std::fprintf(file, "%u\t", g_ProcessId);
    }
    std::vfprintf(file, format, args);
    std::fclose(file);
}

}  // namespace

std::string getLogFilePath() {
    if (!g_LogFilePath.empty()) {
        return g_LogFilePath;
    }
    if (auto folder = platform::localAppDataFolder()) {
        const std::string temp = *folder + "/Temp";
        ensureFolders(temp);
        g_LogFilePath = temp + "/";
    } else {
        g_LogFilePath = "/tmp/test/";
    }
    g_LogFilePath += "OvraConvExe.log";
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
