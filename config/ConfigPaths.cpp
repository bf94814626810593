#include "config/ConfigPaths.h"

#include "platform/Paths.h"

namespace ovra {

namespace {

// installDir, one separator, then separator + "Setting" + separator + name:
// two separators stand between the install directory and "Setting".
std::u16string settingFile(const std::u16string& installDir, const char16_t* name) {
    const std::u16string separator(1, static_cast<char16_t>(platform::kPathSeparator));
    return installDir + separator + separator + u"Setting" + separator + name;
}

}  // namespace

std::u16string settingsFilePath(const std::u16string& installDir) {
    return settingFile(installDir, u"CDR_Setting.xml");
}

std::u16string plateListFilePath(const std::u16string& installDir) { return settingFile(installDir, u"BlkList.xml"); }

}  // namespace ovra
