#include "tests/converter/ConverterFixture.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>

#include "diagnostics/Log.h"
#include "platform/Environment.h"
#include "platform/Process.h"
#include "platform/Registry.h"

namespace ovra::test {
namespace {

// The log file of the whole test process. The log writer settles on its
// path at the first entry; on Linux the data folder is one of the test's
// own, set before logging is first turned on.
const std::filesystem::path& logFile() {
    static TempDir folder;
    static const std::filesystem::path file = [] {
        platform::setEnvironmentVariable("XDG_DATA_HOME", folder.str());
        return std::filesystem::u8path(getLogFilePath());
    }();
    return file;
}

std::uintmax_t fileSize(const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

}  // namespace

void PrintTo(const LogEntry& entry, std::ostream* out) { *out << "[" << entry.level << "] " << entry.message; }

LogCapture::LogCapture() {
    m_Start = fileSize(logFile());
    g_IsDebug = true;
}

LogCapture::~LogCapture() { g_IsDebug = false; }

std::vector<LogEntry> LogCapture::entries() const {
    std::ifstream in(logFile(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(m_Start));
    std::vector<LogEntry> entries;
    std::string line;
    while (std::getline(in, line)) {
        // Windows stores a line end as CR LF.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // time stamp, tab, five-character level word, tab, message
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos || line.size() < tab + 7) {
            ADD_FAILURE() << "not a log entry: " << line;
            continue;
        }
        entries.push_back({line.substr(tab + 1, 5), line.substr(tab + 7) + "\n"});
    }
    return entries;
}

std::vector<std::string> LogCapture::errors() const {
    std::vector<std::string> messages;
    for (const LogEntry& entry : entries()) {
        if (entry.level == "Error") {
            messages.push_back(entry.message);
        }
    }
    return messages;
}

ConverterTest::ConverterTest()
    : m_ObjectDir("OVRACONV_OBJECT_DIR", (m_Dir.path() / "objects").string()),
      m_Registry("OVRACONV_REGISTRY_ROOT", (m_Dir.path() / "registry").string()) {
    std::filesystem::create_directories(m_Dir.path() / "objects");
    // Every plate number in a mode with a table at every resolution.
    install("<BlkList><Plate color=\"0\" mode=\"0\"/><Plate color=\"1\" mode=\"0\"/><Plate color=\"2\" mode=\"0\"/>"
            "<Plate color=\"3\" mode=\"0\"/></BlkList>");
}

void ConverterTest::TearDown() { detach(); }

void ConverterTest::detach() {
    m_Converter.reset();
    m_Area.reset();
    m_View.reset();
    m_Mapping.reset();
    m_Lock.reset();
}

void ConverterTest::install(const std::string& plateList) {
    const auto dir = m_Dir.path() / "install";
    auto key = platform::RegistryKey::createForWriting("HKEY_LOCAL_MACHINE", "SOFTWARE\\Calder");
    ASSERT_TRUE(key) << key.reason();
    ASSERT_TRUE(key->setText("InstallDir", dir.u16string()));
    std::filesystem::remove(dir / "Setting" / "BlkList.xml");
    if (!plateList.empty()) {
        writeFile(dir / "Setting" / "BlkList.xml", plateList);
    }
}

void ConverterTest::uninstall() {
    auto key = platform::RegistryKey::createForWriting("HKEY_LOCAL_MACHINE", "SOFTWARE\\Calder");
    ASSERT_TRUE(key) << key.reason();
    ASSERT_TRUE(key->removeValue("InstallDir"));
}

void ConverterTest::attach(const JobHeader& header, std::size_t size) {
    detach();
    // A new job each time: on Windows an object's name stays taken while
    // anybody has it open.
    static int jobs = 0;
    m_Uid = "conv" + std::to_string(platform::currentProcessId()) + "_" + std::to_string(jobs++);
    auto lock = platform::NamedLock::createOrOpen("OvraConv_" + m_Uid);
    auto mapping = platform::FileMapping::create("OvraConvMem_" + m_Uid, size);
    ASSERT_TRUE(lock && mapping) << (lock ? mapping.reason() : lock.reason());
    m_Lock.emplace(std::move(*lock));
    m_Mapping.emplace(std::move(*mapping));
    auto view = platform::MappedView::map(*m_Mapping);
    ASSERT_TRUE(view);
    m_View.emplace(std::move(*view));
    ASSERT_GE(m_View->size(), size);
    std::memcpy(m_View->data(), &header, std::min(size, sizeof header));
    // The converter is told the size the job area was made with; a view
    // may reach to the end of its last page.
    m_Area.emplace(m_View->data(), size, *m_Lock);
}

BandConverter& ConverterTest::start(const JobHeader& header) { return start(header, mappingSizeFor(header)); }

BandConverter& ConverterTest::start(const JobHeader& header, std::size_t size) {
    attach(header, size);
    m_Converter = std::make_unique<BandConverter>(*m_Area);
    return *m_Converter;
}

std::uint8_t* ConverterTest::base() const { return m_Area->bytes(); }
std::size_t ConverterTest::size() const { return m_Area->size(); }
JobHeader& ConverterTest::header() const { return m_Area->header(); }

std::int32_t ConverterTest::status() const {
    std::int32_t value = 0;
    std::memcpy(&value, base(), sizeof value);
    return value;
}

std::span<std::uint8_t> ConverterTest::output() const {
    return {base() + kDataRegionOffset + header().m_OutputOffset, static_cast<std::size_t>(header().m_OutputSize)};
}

void ConverterTest::writeLine(std::int32_t plate, std::span<const std::uint8_t> line) {
    std::memcpy(base() + kDataRegionOffset + static_cast<std::size_t>(plate) * line.size(), line.data(), line.size());
}

int ConverterTest::storeLine(std::span<const std::uint8_t> line) {
    for (std::int32_t plate = 0; plate < header().m_PlateCount; ++plate) {
        writeLine(plate, line);
    }
    return m_Converter->store();
}

}  // namespace ovra::test
