#pragma once
// A fixture for tests that drive a real worker process that gives every test its own object directory, registry and data
// folder.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "parent/ParentJob.h"
#include "tests/support/JobHeaders.h"
#include "platform/Process.h"
#include "tests/support/TestEnvironment.h"

namespace ovra::test {

inline constexpr std::chrono::seconds kReplyTimeout{10};

// Sends conversion requests one after another until `stop` is set, so the
// worker is in the middle of a conversion at any moment the caller picks.
void keepConverting(parent::JobArea& area, const std::atomic<bool>& stop);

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

    // The job area of m_Uid with `header` in place, as large as the header needs.
    std::unique_ptr<parent::JobArea> prepare(const JobHeader& header);
    std::unique_ptr<parent::JobArea> prepare(const JobHeader& header, std::size_t mappingSize);
    platform::ChildProcess startWorker(std::int64_t parentId);
};

}  // namespace ovra::test
