#pragma once
// The registry is a folder tree: a key is a folder, a value a regular file in it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/UniqueFd.h"

namespace ovra::platform {

// $OVRACONV_REGISTRY_ROOT when set and not empty, otherwise /etc/ovraconv/registry.
std::string registryRoot();

class RegistryKey {
public:
    // Opens hive/keyPath for reading; each backslash of keyPath is one folder
    // level. Null when the folder does not exist or cannot be read.
    static std::unique_ptr<RegistryKey> openForReading(std::string_view hive, std::string_view keyPath);

    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // The value's data as UTF-16 text (the file's UTF-8 bytes; one line feed at
    // the very end is not part of the value). Nothing when there is no such
    // value or it cannot be read.
    std::optional<std::u16string> queryText(std::string_view valueName) const;

private:
    explicit RegistryKey(UniqueFd dir) : m_Dir(std::move(dir)) {}
    UniqueFd m_Dir;
};

}  // namespace ovra::platform
