#pragma once
// The system registry, read only: a key opened for reading, and its text values.

#include <optional>
#include <string>
#include <string_view>

#include "platform/NativeHandle.h"
#include "platform/Result.h"

namespace ovra::platform {

// The environment variable that makes a process, and the processes it
// starts, read the registry from a folder tree of its choice; empty where
// the registry is the system's own (Windows).
std::string_view registryRootVariable();

class RegistryKey {
public:
    // Opens hive\keyPath (levels separated by backslashes) for reading, in
    // the registry view of a 32-bit program.
    static Result<RegistryKey> openForReading(std::string_view hive, std::string_view keyPath);

    RegistryKey(RegistryKey&&) noexcept = default;
    RegistryKey& operator=(RegistryKey&&) noexcept = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    // Closes the key, once.
    ~RegistryKey() = default;

    // The value's data as UTF-16 text, whatever type the value has, without
    // a terminating zero that the data may end with. Nothing when there is
    // no such value or it cannot be read.
    std::optional<std::u16string> queryText(std::string_view valueName) const;

private:
    explicit RegistryKey(UniqueHandle key) : m_Key(std::move(key)) {}
    UniqueHandle m_Key;
};

}  // namespace ovra::platform
