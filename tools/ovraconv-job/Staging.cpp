/*
 * Builds a private folder whose small registry tree leads a reader to an install directory, and
 * deletes it all again. The constructor fixes the install directory first, either the caller's or
 * a generated one with two XML files, since the registry entry written last records that path. An
 * existing install is only pointed at, never written to.
 */
#include "tools/ovraconv-job/Staging.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

#include "tools/ovraconv-job/OsFacilities.h"

namespace ovra::job {

namespace {

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing comes before the test because buffered text may reach the disk only now; a full disk
    // would otherwise go unnoticed.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

}  // namespace

std::string JobStaging::plateListXml(const PlateModes& plates) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BlkList>\n";
    // Only `numbers` bounds the loop, so `modes` must be at least as long.
    for (std::size_t i = 0; i < plates.numbers.size(); ++i) {
        xml += "  <Plate color=\"" + std::to_string(plates.numbers[i]) + "\" mode=\"" +
               std::to_string(plates.modes[i]) + "\"/>\n";
    }
    return xml + "</BlkList>\n";
}

std::string JobStaging::settingsXml(bool debug) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Calder><OvraConv><General IsDebug=\"") +
           (debug ? "true" : "false") + "\"/></OvraConv></Calder>\n";
}

JobStaging::JobStaging(const std::optional<std::filesystem::path>& existingInstall, const PlateModes& plates,
                       bool debug) {
    m_Root = os::makePrivateFolder("ovraconv-job-");
    // A constructor that throws gets no destructor call, so the half-made folder is removed here.
    try {
        std::filesystem::create_directories(dataHome());
        if (existingInstall) {
            // Made absolute so that the registry entry holds whatever the reader's working
            // directory is.
            m_InstallDir = std::filesystem::absolute(*existingInstall);
        } else {
            m_InstallDir = m_Root / "install";
            writeText(m_InstallDir / "Setting" / "BlkList.xml", plateListXml(plates));
            writeText(m_InstallDir / "Setting" / "CDR_Setting.xml", settingsXml(debug));
        }
        writeText(registryRoot() / "HKEY_LOCAL_MACHINE" / "SOFTWARE" / "Calder" / "InstallDir",
                  m_InstallDir.string() + "\n");
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(m_Root, ignored);
        throw;
    }
}

JobStaging::~JobStaging() {
    std::error_code ignored;
    std::filesystem::remove_all(m_Root, ignored);
}

}  // namespace ovra::job
