#pragma once
// A fixture for tests that drive a real worker process; it gives every test
// its own object directory, registry and data folder.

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

// The worker's exit codes, and the status a parent sees for them: their
// low 8 bits on Linux (255, 254, 253, 252), the 32-bit value on Windows.
inline constexpr int kBadCommandLine = -1;
inline constexpr int kAttachFailed = -2;
inline constexpr int kParentGone = -3;
inline constexpr int kOtherException = -4;

// How soon a worker whose parent died has ended: the worker promises a
// second. A sanitized worker's end (its shadow memory, the threads it
// checks) can take longer than that on a loaded machine; there the bound
// says only that the end came at once, not after some later time-out.
#if defined(OVRA_TEST_SANITIZED)
inline constexpr std::chrono::milliseconds kParentGoneLimit{3000};
#else
inline constexpr std::chrono::milliseconds kParentGoneLimit{1000};
#endif

constexpr int exitStatus(int code) {
#if defined(_WIN32)
    return code;
#else
    return code & 0xFF;
#endif
}

// A process that stands in for the parent: it lives until it is killed, so
// a test can watch what the worker does when its parent dies.
platform::ChildProcess startStandInParent();

// Sends conversion requests one after another until `stop` is set, so the
// worker is in the middle of a conversion at any moment the caller picks.
void keepConverting(parent::JobArea& area, const std::atomic<bool>& stop);

class WorkerTest : public ::testing::Test {
protected:
    WorkerTest();

    TempDir m_Objects;
    TempDir m_Home;
    ScopedEnv m_ObjectDir{"OVRACONV_OBJECT_DIR", m_Objects.str()};
    ScopedEnv m_Registry{"OVRACONV_REGISTRY_ROOT", (m_Home.path() / "registry").string()};
    ScopedEnv m_DataHome{"XDG_DATA_HOME", (m_Home.path() / "data").string()};
    std::string m_Uid = parent::uniqueUid("w");

    // The worker's log: in the test's own data folder on Linux, the user's
    // (in the local application-data folder's Temp) on Windows, where the
    // fixture removes it first.
    std::filesystem::path logFile() const;
    // The log's text, its line ends as "\n" (Windows stores them as CR LF).
    std::string logText() const;

    // An installation whose settings file holds `settings`.
    void install(const std::string& settings);
    void installWithLog();

    // The job area of m_Uid with `header` in place, as large as the header needs.
    std::unique_ptr<parent::JobArea> prepare(const JobHeader& header);
    std::unique_ptr<parent::JobArea> prepare(const JobHeader& header, std::size_t mappingSize);
    platform::ChildProcess startWorker(std::int64_t parentId);
};

}  // namespace ovra::test
