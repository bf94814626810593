#pragma once
// Outside input shown in a message: a file name, a header line, what a
// library says about a file. Its bytes may be anything, and a control
// character or an escape sequence that reached the terminal would drive it.

#include <filesystem>
#include <string>
#include <string_view>

namespace ovra::job {

// `text` with every byte that cannot be printed as it is shown as \xHH:
// the control characters (line breaks and tabs among them), DEL, the C1
// controls of UTF-8 (U+0080 to U+009F) and bytes that are no UTF-8. Any
// other character, of any script, stays as it is. With `keepLineBreaks`
// a line feed stays too, for a message of several lines.
std::string printable(std::string_view text, bool keepLineBreaks = false);
// A path, in UTF-8, made printable.
std::string printablePath(const std::filesystem::path& path);

}  // namespace ovra::job
