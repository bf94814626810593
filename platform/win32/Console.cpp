#include "platform/Console.h"

#include "platform/win32/Windows.h"

namespace ovra::platform {

bool standardErrorIsTerminal() {
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (error == nullptr || error == INVALID_HANDLE_VALUE || !::GetConsoleMode(error, &mode)) {
        return false;  // a file, a pipe, or no standard error at all
    }
    // A console before Windows 10 shows the escape sequences as text: no
    // progress line there.
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           ::SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace ovra::platform
