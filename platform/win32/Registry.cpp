#include "platform/Registry.h"

#include <utility>

#include "platform/win32/Windows.h"

// The registry itself, always in its 32-bit view: there the 32-bit parent
// application keeps its installation, and a program of either width must
// find the same keys. A 32-bit program is in that view already (on 32-bit
// Windows there is no other), and the flag changes nothing for it; a 64-bit
// one would otherwise see the 64-bit view.

namespace ovra::platform {

namespace {

HKEY hiveOf(std::string_view hive) {
    if (hive == "HKEY_LOCAL_MACHINE") {
        return HKEY_LOCAL_MACHINE;
    }
    if (hive == "HKEY_CURRENT_USER") {
        return HKEY_CURRENT_USER;
    }
    return nullptr;
}

HKEY keyOf(NativeHandle key) { return static_cast<HKEY>(key); }

constexpr REGSAM kView = KEY_WOW64_32KEY;

}  // namespace

Result<RegistryKey> RegistryKey::openForReading(std::string_view hive, std::string_view keyPath) {
    const HKEY root = hiveOf(hive);
    if (root == nullptr) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    HKEY key = nullptr;
    const LONG error = ::RegOpenKeyExW(root, win32::wide(keyPath).c_str(), 0, KEY_READ | kView, &key);
    if (error != ERROR_SUCCESS) {
        return std::error_code(static_cast<int>(error), std::system_category());
    }
    return RegistryKey(key);
}

Result<RegistryKey> RegistryKey::createForWriting(std::string_view hive, std::string_view keyPath) {
    const HKEY root = hiveOf(hive);
    if (root == nullptr) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    HKEY key = nullptr;
    const LONG error = ::RegCreateKeyExW(root, win32::wide(keyPath).c_str(), 0, nullptr, 0,
                                         KEY_READ | KEY_WRITE | kView, nullptr, &key, nullptr);
    if (error != ERROR_SUCCESS) {
        return std::error_code(static_cast<int>(error), std::system_category());
    }
    return RegistryKey(key);
}

// The registry is the system's: there is no tree of files to make one in.
Result<RegistryKey> RegistryKey::createForWritingInTree(const std::string&, std::string_view, std::string_view) {
    return std::make_error_code(std::errc::not_supported);
}

RegistryKey::RegistryKey(RegistryKey&& other) noexcept : m_Key(std::exchange(other.m_Key, nullptr)) {}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
    if (this != &other) {
        if (m_Key != nullptr) {
            ::RegCloseKey(keyOf(m_Key));
        }
        m_Key = std::exchange(other.m_Key, nullptr);
    }
    return *this;
}

RegistryKey::~RegistryKey() {
    if (m_Key != nullptr) {
        ::RegCloseKey(keyOf(m_Key));
    }
}

std::optional<std::u16string> RegistryKey::queryText(std::string_view valueName) const {
    const std::wstring name = win32::wide(valueName);
    DWORD bytes = 0;
    if (::RegQueryValueExW(keyOf(m_Key), name.c_str(), nullptr, nullptr, nullptr, &bytes) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // Whatever its type, the data is taken as wide text.
    std::u16string text((bytes + 1) / 2, u'\0');
    DWORD got = static_cast<DWORD>(text.size() * 2);
    if (::RegQueryValueExW(keyOf(m_Key), name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()),
                           &got) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    text.resize(got / 2);
    return text;
}

bool RegistryKey::setText(std::string_view valueName, const std::u16string& text) {
    const std::wstring name = win32::wide(valueName);
    const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));  // with the terminating zero
    return ::RegSetValueExW(keyOf(m_Key), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            bytes) == ERROR_SUCCESS;
}

// The system's own registry: no variable moves it.
std::string_view registryRootVariable() { return {}; }

bool RegistryKey::removeValue(std::string_view valueName) {
    const LONG error = ::RegDeleteValueW(keyOf(m_Key), win32::wide(valueName).c_str());
    return error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND;
}

}  // namespace ovra::platform
