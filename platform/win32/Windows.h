#pragma once
// The one place that includes the Windows headers for the layer, with the
// settings every source of it shares, and the small helpers they all use.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>

namespace ovra::platform::win32 {

// The reason of a failed call, as the layer's results carry it.
inline std::error_code lastError() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

// The layer's narrow text is UTF-8; the system's wide text is UTF-16.
std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view wide);
// Narrow text in the active code page (the "A" functions' text), to UTF-8.
std::string utf8FromActiveCodePage(std::string_view text);
// UTF-8 to the active code page, for the "A" functions' names.
std::string activeCodePage(std::string_view utf8);

// A kernel-object name as the system takes it, or nothing when the name
// cannot name an object: empty, longer than 255 bytes, or holding a
// backslash (which the system reads as a namespace).
bool isObjectName(std::string_view name);

}  // namespace ovra::platform::win32
