/*
 * Converts text between UTF-16 and a narrow code page: one system call measures the result, a
 * second fills a string of that size. The public functions only choose the code page, and the two
 * for the active code page go from narrow to narrow by way of UTF-16.
 */
#include "platform/win32/Windows.h"

#include <vector>

namespace ovra::platform::win32 {

namespace {

std::wstring toWide(std::string_view text, UINT codePage) {
    // A length of zero makes the system call fail, so empty text is answered here.
    if (text.empty()) {
        return {};
    }
    // The explicit length means that no terminator is needed or counted: the two UTF-8 bytes C3 BC
    // give length 1. A failed measurement gives empty text.
    const int length = ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
    }
    return out;
}

std::string fromWide(std::wstring_view text, UINT codePage) {
    if (text.empty()) {
        return {};
    }
    const int length =
        ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr,
                              nullptr);
    }
    return out;
}

}  // namespace

std::wstring wide(std::string_view utf8Text) { return toWide(utf8Text, CP_UTF8); }
std::string utf8(std::wstring_view wideText) { return fromWide(wideText, CP_UTF8); }
std::string utf8FromActiveCodePage(std::string_view text) { return utf8(toWide(text, CP_ACP)); }
std::string activeCodePage(std::string_view utf8Text) { return fromWide(wide(utf8Text), CP_ACP); }

bool isObjectName(std::string_view name) {
    return !name.empty() && name.size() <= 255 && name.find('\\') == std::string_view::npos;
}

}  // namespace ovra::platform::win32
