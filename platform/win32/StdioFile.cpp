#include "platform/StdioFile.h"

#include <fcntl.h>
#include <io.h>

#include "platform/win32/Windows.h"

// The C runtime's narrow names are in the active code page; the wide ones
// take every name.

namespace ovra::platform {

std::FILE* openForReading(const std::string& path) { return ::_wfopen(win32::wide(path).c_str(), L"rb"); }

std::FILE* openForWriting(const std::string& path) { return ::_wfopen(win32::wide(path).c_str(), L"wb"); }

std::FILE* binaryStandardInput() {
    ::_setmode(::_fileno(stdin), _O_BINARY);
    return stdin;
}

// A pipe's buffer is set by the one who makes it.
bool enlargePipe(std::FILE*, std::size_t) { return false; }

}  // namespace ovra::platform
