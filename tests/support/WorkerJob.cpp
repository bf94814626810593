/*
 * Sets up what a real worker process runs against: settings, a job area and a parent. A test
 * installs its settings if it wants them, prepares the area with a header, and then starts the
 * worker, which is given the same m_Uid as the area. Afterwards logText gives what the log file
 * holds.
 */
#include "tests/support/WorkerJob.h"

#include "platform/Paths.h"
#include "platform/Registry.h"
#include "tests/support/ChildBody.h"

namespace ovra::test {

void keepConverting(parent::JobArea& area, const std::atomic<bool>& stop) {
    using namespace std::chrono_literals;
    while (!stop.load()) {
        area.writeStatus(eConvertAllPlate);
        // Waiting in slices of 10 ms lets a stop be noticed even when the status stays as it is.
        while (!stop.load() && !area.waitForChange(eConvertAllPlate, 10ms)) {
        }
    }
}

namespace {

OVRA_CHILD_BODY(standInParent) { platform::parkForever(); }

}  // namespace

platform::ChildProcess startStandInParent() { return startChild("standInParent"); }

WorkerTest::WorkerTest() {
#if defined(_WIN32)
    // What every test on Linux gets from folders of its own: no log yet, and
    // a registry without an installation.
    std::error_code ignored;
    std::filesystem::remove(logFile(), ignored);
    if (auto key = platform::RegistryKey::createForWriting("HKEY_LOCAL_MACHINE", "SOFTWARE\\Calder")) {
        key->removeValue("InstallDir");
    }
#endif
}

std::filesystem::path WorkerTest::logFile() const {
#if defined(_WIN32)
    return std::filesystem::u8path(platform::localAppDataFolder().value_or("C:")) / "Temp" / "OvraConvExe.log";
#else
    return m_Home.path() / "data" / "Temp" / "OvraConvExe.log";
#endif
}

std::string WorkerTest::logText() const {
    std::string text = readFile(logFile());
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR right before an LF is dropped; a lone one, or one at the very end, stays in
        // the text.
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            plain += text[i];
        }
    }
    return plain;
}

void WorkerTest::install(const std::string& settings) {
    const auto dir = m_Home.path() / "install";
    auto key = platform::RegistryKey::createForWriting("HKEY_LOCAL_MACHINE", "SOFTWARE\\Calder");
    // A failed ASSERT_TRUE returns from this method only: the settings file is not written, and
    // the calling test runs on with the failure recorded.
    ASSERT_TRUE(key) << key.reason();
    ASSERT_TRUE(key->setText("InstallDir", dir.u16string()));
    writeFile(dir / "Setting" / "CDR_Setting.xml", settings);
}

void WorkerTest::installWithLog() { install(R"(<Calder><OvraConv><General IsDebug="true"/></OvraConv></Calder>)"); }

std::unique_ptr<parent::JobArea> WorkerTest::prepare(const JobHeader& header) {
    return prepare(header, mappingSizeFor(header));
}

std::unique_ptr<parent::JobArea> WorkerTest::prepare(const JobHeader& header, std::size_t mappingSize) {
    auto area = std::make_unique<parent::JobArea>(m_Uid, mappingSize);
    area->writeHeader(header);
    return area;
}

platform::ChildProcess WorkerTest::startWorker(std::int64_t parentId) {
    return parent::startWorker(workerPath(), parentId, m_Uid);
}

}  // namespace ovra::test
