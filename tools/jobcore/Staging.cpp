#include "tools/jobcore/Staging.h"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "platform/Environment.h"
#include "platform/NamedLock.h"
#include "platform/Paths.h"
#include "platform/Registry.h"

namespace ovra::job {

namespace {

// Where the worker looks for its installation.
constexpr const char* kHive = "HKEY_LOCAL_MACHINE";
constexpr const char* kKey = "SOFTWARE\\Calder";
constexpr const char* kValue = "InstallDir";
// Taken by every run of the session that sets that value in the machine's
// registry, from the moment it sets it until its worker has read it.
constexpr const char* kRegistryLock = "OvraConvJob_InstallDir";

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + platform::utf8Of(path));
    }
}

std::string variable(std::string_view name, const std::filesystem::path& value) {
    return std::string(name) + "=" + platform::utf8Of(value);
}

// The key in the machine's registry, or in the tree below `tree` where the
// registry is a folder tree.
platform::RegistryKey openKey(const std::optional<std::filesystem::path>& tree = std::nullopt) {
    auto key = tree ? platform::RegistryKey::createForWritingInTree(platform::utf8Of(*tree), kHive, kKey)
                    : platform::RegistryKey::createForWriting(kHive, kKey);
    if (!key) {
        throw std::runtime_error(std::string("cannot open the registry key ") + kHive + "\\" + kKey + ": " +
                                 key.reason());
    }
    return std::move(*key);
}

void setInstallDir(platform::RegistryKey& key, const std::filesystem::path& installDir) {
    if (!key.setText(kValue, installDir.u16string())) {
        throw std::runtime_error(std::string("cannot set the registry value ") + kHive + "\\" + kKey + "\\" + kValue);
    }
}

}  // namespace

// The jobs of this process that set the machine's registry value take
// turns: the session's named lock is one process's at a time, whichever of
// its threads took it, and a job may give the value back on another thread
// than the one that set it.
class ProcessTurn {
public:
    static ProcessTurn& forRegistry() {
        static ProcessTurn turn;
        return turn;
    }
    void take() {
        std::unique_lock hold(m_Mutex);
        m_Free.wait(hold, [this] { return !m_Taken; });
        m_Taken = true;
    }
    void giveBack() {
        {
            std::lock_guard hold(m_Mutex);
            m_Taken = false;
        }
        m_Free.notify_one();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Free;
    bool m_Taken = false;
};

// The install directory set in the machine's registry for one run, under
// the session's lock for that value; the earlier value back at the end.
class JobStaging::MachineRegistry {
public:
    explicit MachineRegistry(const std::filesystem::path& installDir) {
        auto lock = platform::NamedLock::createOrOpen(kRegistryLock);
        if (!lock) {
            throw std::runtime_error(std::string("cannot make the lock ") + kRegistryLock + ": " + lock.reason());
        }
        ProcessTurn::forRegistry().take();
        m_Lock.emplace(std::move(*lock));
        m_Lock->take();
        try {
            m_Key.emplace(openKey());
            m_Earlier = m_Key->queryText(kValue);
            // The text as stored ends with the zero that setText() adds
            // again when it is put back.
            if (m_Earlier && !m_Earlier->empty() && m_Earlier->back() == u'\0') {
                m_Earlier->pop_back();
            }
            setInstallDir(*m_Key, installDir);
        } catch (...) {
            m_Lock->giveBack();
            ProcessTurn::forRegistry().giveBack();
            throw;
        }
    }
    ~MachineRegistry() { giveBack(); }
    MachineRegistry(const MachineRegistry&) = delete;
    MachineRegistry& operator=(const MachineRegistry&) = delete;

    void giveBack() noexcept {
        if (!m_Lock || m_Lock->depth() == 0) {
            return;
        }
        if (m_Earlier) {
            m_Key->setText(kValue, *m_Earlier);
        } else {
            m_Key->removeValue(kValue);
        }
        m_Lock->giveBack();
        ProcessTurn::forRegistry().giveBack();
    }

private:
    std::optional<platform::NamedLock> m_Lock;
    std::optional<platform::RegistryKey> m_Key;
    std::optional<std::u16string> m_Earlier;
};

// The part of the user's log that this run's worker writes, copied into the
// run's log folder at the end (the worker appends to that log, which every
// worker of the user shares).
class JobStaging::LogCopy {
public:
    LogCopy(std::filesystem::path from, std::filesystem::path to) : m_From(std::move(from)), m_To(std::move(to)) {
        std::error_code error;
        m_Start = std::filesystem::file_size(m_From, error);
        if (error) {
            m_Start = 0;
        }
    }
    ~LogCopy() {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(m_From, error);
        if (error) {
            return;
        }
        // A log that has shrunk was set aside as the older log when this
        // worker began: all of it is this run's.
        const std::uintmax_t start = size >= m_Start ? m_Start : 0;
        std::ifstream in(m_From, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(start));
        std::filesystem::create_directories(m_To.parent_path(), error);
        std::ofstream out(m_To, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
    }
    LogCopy(const LogCopy&) = delete;
    LogCopy& operator=(const LogCopy&) = delete;

private:
    std::filesystem::path m_From;
    std::filesystem::path m_To;
    std::uintmax_t m_Start = 0;
};

std::string JobStaging::plateListXml(const PlateModes& plates) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BlkList>\n";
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
                       bool debug, const std::optional<std::filesystem::path>& logFolder) {
    const auto folder = platform::makeTemporaryFolder("ovraconv-job-");
    if (!folder) {
        throw std::runtime_error("cannot make a temporary folder for the job: " + folder.reason());
    }
    m_Root = platform::pathFromUtf8(*folder);
    try {
        if (existingInstall) {
            m_InstallDir = std::filesystem::absolute(*existingInstall);
        } else {
            m_InstallDir = m_Root / "install";
            writeText(m_InstallDir / "Setting" / "BlkList.xml", plateListXml(plates));
            writeText(m_InstallDir / "Setting" / "CDR_Setting.xml", settingsXml(debug));
        }

        // Where the registry is a folder tree, the worker reads one of the
        // job's own, named in its environment.
        const std::string_view registryVariable = platform::registryRootVariable();
        if (!registryVariable.empty()) {
            const std::filesystem::path tree = m_Root / "registry";
            platform::RegistryKey key = openKey(tree);
            setInstallDir(key, m_InstallDir);
            m_Environment.push_back(variable(registryVariable, tree));
        } else {
            m_Registry = std::make_unique<MachineRegistry>(m_InstallDir);
        }

        // The worker's log: in the run's log folder, or (for a run without
        // one, whose installation may still turn the log on) in the job's.
        const std::string_view dataVariable = platform::dataFolderVariable();
        if (!dataVariable.empty()) {
            const std::filesystem::path data = logFolder ? *logFolder : m_Root / "data";
            std::filesystem::create_directories(data);
            m_Environment.push_back(variable(dataVariable, data));
        } else if (logFolder) {
            if (const auto userData = platform::localAppDataFolder()) {
                const std::filesystem::path log = std::filesystem::path("Temp") / "OvraConvExe.log";
                m_Log = std::make_unique<LogCopy>(platform::pathFromUtf8(*userData) / log, *logFolder / log);
            }
        }
    } catch (...) {
        m_Registry.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_Root, ignored);
        throw;
    }
}

void JobStaging::workerHasRead() {
    if (m_Registry) {
        m_Registry->giveBack();
    }
}

JobStaging::~JobStaging() {
    m_Log.reset();
    m_Registry.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_Root, ignored);
}

}  // namespace ovra::job
