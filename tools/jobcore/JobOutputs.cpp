/*
 * Holds the output folder for one run and writes its files through a buffer. Outputs takes the
 * folder, opens heads.bin at once and further files on request; commit() then puts the finished
 * files in place as a group. JobFile and open() report trouble as std::runtime_error, which
 * Outputs turns into JobRefused during construction and JobFailed afterwards.
 */
#include "tools/jobcore/JobOutputs.h"

#include <algorithm>
#include <system_error>

#include "platform/Paths.h"

namespace ovra::job {

namespace {

constexpr std::size_t kBufferBytes = 1 << 20;

std::string shown(const std::filesystem::path& path) { return platform::utf8Of(path); }

}  // namespace

JobFile::JobFile(platform::OutputFile file, std::filesystem::path path)
    : m_File(std::move(file)), m_Path(std::move(path)) {
    // write() uses the capacity as its limit, so without this reservation no data would be
    // buffered.
    m_Buffer.reserve(kBufferBytes);
}

void JobFile::fail(const std::string& what, std::error_code error) const {
    throw std::runtime_error(what + " " + shown(m_Path) + ": " + error.message());
}

// Flushing first keeps the bytes in order. With 1,000,000 bytes waiting, 100,000 more exceed the
// 1,048,576 reserved, so the old ones go out and the new ones are buffered; a block of 2,000,000
// goes straight to the file.
void JobFile::write(const void* data, std::size_t bytes) {
    if (!m_Open) {
        throw std::logic_error("write after finish: " + name());
    }
    const auto* from = static_cast<const std::uint8_t*>(data);
    if (m_Buffer.size() + bytes > m_Buffer.capacity()) {
        flush();
    }
    if (bytes >= m_Buffer.capacity()) {
        if (const std::error_code error = m_File.write(from, bytes)) {
            fail("cannot write", error);
        }
    } else {
        m_Buffer.insert(m_Buffer.end(), from, from + bytes);
    }
    // Counts accepted bytes, including those still in the buffer.
    m_Size += bytes;
}

void JobFile::flush() {
    const std::error_code error = m_File.write(m_Buffer.data(), m_Buffer.size());
    // clear() keeps the capacity, so the limit in write() stays the same.
    m_Buffer.clear();
    if (error) {
        fail("cannot write", error);
    }
}

void JobFile::finish() {
    if (!m_Open) {
        return;
    }
    // Set first, so that later writes are refused even when the flush throws.
    m_Open = false;
    flush();
    if (const std::error_code error = m_File.close()) {
        fail("cannot write", error);
    }
}

void JobFile::commit() {
    finish();
    if (const std::error_code error = m_File.commit()) {
        fail("cannot put in place", error);
    }
}

Outputs::Outputs(const std::filesystem::path& folder) : m_Folder(holdFolder(folder)) {
    // Done only once the folder is held, since the temporaries of a run still at work must stay.
    m_Folder.removeStaleTemporaries();
    try {
        m_Heads = open("heads.bin");
    } catch (const std::runtime_error& e) {
        throw JobRefused(e.what());
    }
}

void Outputs::clearEarlierOutputs() {
    for (const char* name : kNames) {
        m_Folder.remove(name);
    }
}

void Outputs::clearEarlierLog() { m_Folder.remove("Temp/OvraConvExe.log"); }

// Static because it runs before m_Folder exists.
platform::OutputFolder Outputs::holdFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        throw JobRefused("cannot make the output folder " + shown(folder) + ": " + error.message());
    }
    auto held = platform::OutputFolder::hold(folder);
    if (held.error() == std::errc::device_or_resource_busy) {
        throw JobRefused("the output folder " + shown(folder) +
                         " is in use by another ovraconv-job run; wait for it to end or choose another --out");
    }
    if (!held) {
        throw JobRefused("cannot write into the output folder " + shown(folder) + ": " + held.reason());
    }
    return std::move(*held);
}

std::unique_ptr<JobFile> Outputs::open(const std::string& name) {
    const std::filesystem::path path = m_Folder.path() / platform::pathFromUtf8(name);
    auto file = platform::OutputFile::create(m_Folder, name);
    if (!file) {
        throw std::runtime_error("cannot create " + shown(path) + ": " + file.reason());
    }
    return std::make_unique<JobFile>(std::move(*file), path);
}

std::unique_ptr<JobFile> Outputs::create(const std::string& name) {
    try {
        return open(name);
    } catch (const std::runtime_error& e) {
        throw JobFailed(e.what());
    }
}

// If the third of three files fails, the first two are withdrawn; the third was not yet in done.
void Outputs::commit(const std::vector<JobFile*>& files) {
    std::vector<JobFile*> done;
    try {
        for (JobFile* file : files) {
            file->commit();
            done.push_back(file);
        }
    } catch (const std::runtime_error& e) {
        for (JobFile* file : done) {
            file->withdraw();
        }
        throw JobFailed(e.what());
    }
}

}  // namespace ovra::job
