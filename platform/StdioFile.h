#pragma once
// C streams (std::FILE*) over files named in UTF-8, for code and libraries
// that read and write through them (libpng, the image readers), and the
// standard input as such a stream of bytes.

#include <cstddef>
#include <cstdio>
#include <string>

namespace ovra::platform {

// Opens the file `path` for reading bytes; null, with errno set, when it
// cannot.
std::FILE* openForReading(const std::string& path);
// Creates the file `path`, or empties the one there, for writing bytes;
// null, with errno set, when it cannot.
std::FILE* openForWriting(const std::string& path);
// A new file in `folder` for reading and writing bytes that has no name
// another process could open, and is gone once closed or once this process
// ends, however it ends: room on disk for data too large to hold in memory.
// Null, with errno set, when it cannot be made.
std::FILE* openScratchFile(const std::string& folder);

// Standard input, set to pass its bytes on unchanged (on Windows a stream
// in text mode would turn CR LF into LF and end at the first Ctrl+Z).
std::FILE* binaryStandardInput();

}  // namespace ovra::platform
