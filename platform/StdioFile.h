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

// Standard input, set to pass its bytes on unchanged (on Windows a stream
// in text mode would turn CR LF into LF and end at the first Ctrl+Z).
std::FILE* binaryStandardInput();

// Where `file` reads from a pipe, asks the system to hold `bytes` of it at
// once, so that a fast writer and this reader hand each other large blocks
// instead of switching at every 64 KiB. Only a request: false when it was
// not granted or `file` is no pipe (and where the system has no such
// setting, as on Windows).
bool enlargePipe(std::FILE* file, std::size_t bytes);

}  // namespace ovra::platform
