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
    // the registry view of a 32-bit program whatever this program's width:
    // where the 32-bit parent application keeps its installation.
    static Result<RegistryKey> openForReading(std::string_view hive, std::string_view keyPath);
    // For an installer, a parent or a test that sets up an installation:
    // opens the key for writing, making it and the keys above it as needed,
    // in the same view.
    static Result<RegistryKey> createForWriting(std::string_view hive, std::string_view keyPath);
    // The same in the folder tree below `root`, for a registry that a parent
    // makes for the processes it starts (given to them through
    // registryRootVariable() in their environment) and leaves this process's
    // own alone. Fails with std::errc::not_supported where the registry is
    // the system's.
    static Result<RegistryKey> createForWritingInTree(const std::string& root, std::string_view hive,
                                                      std::string_view keyPath);

    RegistryKey(RegistryKey&& other) noexcept;
    RegistryKey& operator=(RegistryKey&& other) noexcept;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    // Closes the key, once.
    ~RegistryKey();

    // The value's data as UTF-16 text, whatever type the value has. Nothing
    // when there is no such value or it cannot be read.
    std::optional<std::u16string> queryText(std::string_view valueName) const;
    // Stores `text` as the string value `valueName`; false on failure.
    bool setText(std::string_view valueName, const std::u16string& text);
    // Removes the value; true when it is gone afterwards.
    bool removeValue(std::string_view valueName);

private:
    explicit RegistryKey(NativeHandle key) : m_Key(key) {}
    NativeHandle m_Key;  // a folder's descriptor on Linux, an HKEY on Windows
};

}  // namespace ovra::platform
