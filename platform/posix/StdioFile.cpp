#include "platform/StdioFile.h"

// Linux names files in bytes and reads every stream as bytes.

namespace ovra::platform {

std::FILE* openForReading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

std::FILE* openForWriting(const std::string& path) { return std::fopen(path.c_str(), "wb"); }

std::FILE* binaryStandardInput() { return stdin; }

}  // namespace ovra::platform
