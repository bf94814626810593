#pragma once
// Which configuration files are read at all.

#include <string>

namespace ovra {

// True when `path` names a regular file, which the caller then loads. A
// missing file gives false; so does anything else in its place (a folder, a
// FIFO, a device, a socket, a link), with an error line in the log, since
// opening it could block the worker or read somebody else's file.
bool isConfigFileToRead(const std::u16string& path);

}  // namespace ovra
