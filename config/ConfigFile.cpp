/*
 * Sorts a path by file kind before the plate list and debug flag readers load it.
 */
#include "config/ConfigFile.h"

#include "diagnostics/Log.h"
#include "platform/File.h"
#include "platform/Paths.h"

namespace ovra {

bool isConfigFileToRead(const std::u16string& path) {
    const std::string file = platform::toUtf8(path);
    switch (platform::fileKind(file)) {
        case platform::FileKind::eRegular:
            return true;
        case platform::FileKind::eOther:
            logMessage(eLogError, "%s is not a regular file and is read as missing\n", file.c_str());
            return false;
        // A missing file is an ordinary case: false without a log line.
        case platform::FileKind::eMissing:
            break;
    }
    return false;
}

}  // namespace ovra
