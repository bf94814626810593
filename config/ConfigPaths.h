#pragma once
// The configuration files below the install directory.

#include <string>

namespace ovra {

// installDir + "/" + "/Setting/CDR_Setting.xml", with the system's path
// separator (the doubled separator is harmless).
std::u16string settingsFilePath(const std::u16string& installDir);
// installDir + "/" + "/Setting/BlkList.xml", the same way.
std::u16string plateListFilePath(const std::u16string& installDir);

}  // namespace ovra
