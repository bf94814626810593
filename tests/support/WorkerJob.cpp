#include "tests/support/WorkerJob.h"

#include "platform/Registry.h"

namespace ovra::test {

void keepConverting(parent::JobArea& area, const std::atomic<bool>& stop) {
    using namespace std::chrono_literals;
    while (!stop.load()) {
        area.writeStatus(eConvertAllPlate);
        while (!stop.load() && !area.waitForChange(eConvertAllPlate, 10ms)) {
        }
    }
}

void WorkerTest::install(const std::string& settings) {
    const auto dir = m_Home.path() / "install";
    auto key = platform::RegistryKey::createForWriting("HKEY_LOCAL_MACHINE", "SOFTWARE\\Calder");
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
