#include "tests/support/WorkerJob.h"

namespace ovra::test {

SmallJob smallJob(std::int32_t lineLength, std::int32_t plates, std::int32_t columns) {
    SmallJob job;
    JobHeader& h = job.header;
    h.m_LineLength = lineLength;
    h.m_TotalLines = 400;
    h.m_Resolution = 600000;
    h.m_ColumnCount = columns;
    h.m_Interleave = 2;
    h.m_NozzlePitch = 1;
    h.m_LineOffset = 0;
    h.m_PassStep = 300;
    h.m_PlateCount = plates;
    h.m_BandBufferSize = std::int64_t{1328} * lineLength;
    h.m_PlateStride = static_cast<std::uint32_t>(((columns + 1056) / 2 + 1) * 336);
    h.m_PlateMask = (1U << plates) - 1;
    h.m_OutputOffset = static_cast<std::uint32_t>(plates * lineLength);
    h.m_OutputSize = std::uint64_t{h.m_PlateStride} * static_cast<std::uint64_t>(plates);
    job.mappingSize = kDataRegionOffset + h.m_OutputOffset + h.m_OutputSize;
    return job;
}

void WorkerTest::install(const std::string& settings) {
    const auto dir = m_Home.path() / "install";
    writeFile(m_Home.path() / "registry/HKEY_LOCAL_MACHINE/SOFTWARE/Calder/InstallDir", dir.string() + "\n");
    writeFile(dir / "Setting" / "CDR_Setting.xml", settings);
}

void WorkerTest::installWithLog() { install(R"(<Calder><OvraConv><General IsDebug="true"/></OvraConv></Calder>)"); }

std::unique_ptr<parent::JobArea> WorkerTest::prepare(const SmallJob& job) {
    auto area = std::make_unique<parent::JobArea>(m_Uid, job.mappingSize);
    area->writeHeader(job.header);
    return area;
}

parent::ChildProcess WorkerTest::startWorker(std::int64_t parentId) {
    return parent::ChildProcess::start(workerPath(), parentId, m_Uid);
}

}  // namespace ovra::test
