#pragma once
// A small, valid job for tests that drive a real worker process, and a
// fixture that gives every test its own object directory, registry and data
// folder.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "parent/ParentJob.h"
#include "tests/support/TestEnvironment.h"

namespace ovra::test {

inline constexpr std::chrono::seconds kReplyTimeout{10};

struct SmallJob {
    JobHeader header{};
    std::size_t mappingSize = 0;
};

// A 600000 job of `plates` plates with `lineLength`-byte lines, interleave 2,
// nozzle pitch 1 and pass step 300, whose output region follows the data
// region and holds every record a pass writes.
SmallJob smallJob(std::int32_t lineLength = 64, std::int32_t plates = 1, std::int32_t columns = 0);

class WorkerTest : public ::testing::Test {
protected:
    TempDir m_Objects;
    TempDir m_Home;
    ScopedEnv m_ObjectDir{"OVRACONV_OBJECT_DIR", m_Objects.str()};
    ScopedEnv m_Registry{"OVRACONV_REGISTRY_ROOT", (m_Home.path() / "registry").string()};
    ScopedEnv m_DataHome{"XDG_DATA_HOME", (m_Home.path() / "data").string()};
    std::string m_Uid = parent::uniqueUid("w");

    std::filesystem::path logFile() const { return m_Home.path() / "data" / "Temp" / "OvraConvExe.log"; }

    // An installation whose settings file holds `settings`.
    void install(const std::string& settings);
    void installWithLog();

    std::unique_ptr<parent::JobArea> prepare(const SmallJob& job);
    parent::ChildProcess startWorker(std::int64_t parentId);
};

}  // namespace ovra::test
