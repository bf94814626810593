/*
 * Makes and recognises the temporary names of output files, and passes on the duty to remove an
 * uncommitted file when its object moves.
 */
#include "platform/OutputFolder.h"

#include <atomic>
#include <random>
#include <sstream>
#include <utility>

#include "platform/Process.h"

// What both systems share: the temporary names, and the move of a file.

namespace ovra::platform {

namespace {

constexpr const char* kTemporaryMark = ".ovraconv-";

}  // namespace

std::string OutputFile::temporaryNameFor(const std::string& name) {
    static std::atomic<unsigned> counter{0};
    // Each thread has its own generator, so no lock is needed; the shared counter keeps names
    // apart even if random parts agree. As std::hex stays in force, the eleventh name ends in
    // "-a".
    thread_local std::mt19937_64 random(std::random_device{}() ^ currentProcessId());
    std::ostringstream text;
    text << '.' << name << kTemporaryMark << currentProcessId() << '-' << std::hex << (random() & 0xFFFFFFFFU)
         << '-' << counter++;
    return text.str();
}

bool OutputFile::isTemporaryName(const std::string& entry) {
    return entry.size() > 1 && entry[0] == '.' && entry.find(kTemporaryMark, 1) != std::string::npos;
}

// The source is left marked as committed, so its destructor removes nothing.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : m_Folder(other.m_Folder),
      m_Name(std::move(other.m_Name)),
      m_Temporary(std::move(other.m_Temporary)),
      m_Handle(std::move(other.m_Handle)),
      m_Committed(std::exchange(other.m_Committed, true)) {}

OutputFile::~OutputFile() {
    close();
    if (!m_Committed) {
        removeTemporary();
    }
}

}  // namespace ovra::platform
