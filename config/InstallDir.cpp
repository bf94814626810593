#include "config/InstallDir.h"

#include <optional>

#include "platform/Registry.h"

namespace ovra {

namespace {

// The value is read into a buffer of 256 wide characters, so the text fits
// when its code units and a terminating zero make at most 256.
constexpr std::size_t kBufferChars = 256;

bool fitsTheBuffer(const std::u16string& data) {
    return data.size() < kBufferChars || (data.size() == kBufferChars && data.back() == u'\0');
}

}  // namespace

std::u16string getInstallDir() {
    try {
        const auto key = platform::RegistryKey::openForReading("HKEY_LOCAL_MACHINE", "SOFTWARE\\Calder");
        if (!key) {
            return {};
        }
        const std::optional<std::u16string> data = key->queryText("InstallDir");
        if (!data || !fitsTheBuffer(*data)) {
            return {};
        }
        // The text ends at its first zero character; a leading zero leaves it empty.
        return data->substr(0, data->find(u'\0'));
    } catch (...) {
        // Nobody learns why a lookup failed: no installation found is all it says.
        return {};
    }
}

}  // namespace ovra
