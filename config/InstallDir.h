#pragma once
// Where the parent application is installed.

#include <string>

namespace ovra {

// The value "InstallDir" of HKEY_LOCAL_MACHINE\SOFTWARE\Calder, or empty text
// when it cannot be read. Never throws; reads the registry again at every call.
std::u16string getInstallDir();

}  // namespace ovra
