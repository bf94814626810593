#pragma once
// What the tests of the parent library share: headers of small pages for a
// given head geometry, an installation whose plate list puts every plate in
// mode 3 (so that conversions print), and stand-in worker programs that
// fail in one way each.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "ovraconv/wire.h"
#include "platform/FileMapping.h"
#include "platform/NamedLock.h"
#include "platform/Process.h"
#include "tests/support/WorkerJob.h"

namespace ovra::test {

struct PageGeometry {
    std::uint32_t resolution = 600000;
    int interleave = 2;
    int nozzlePitch = 1;
    int passStep = 529;
    int lineOffset = -2116;
};

// The header of a page of `width` x `height` pixels and `plates` plates
// (numbers 0 upwards) with this geometry: band buffers of one head height,
// the conversion 528 columns past the right edge, room for every record.
ovraconv::JobHeader pageHeader(int width, int height, int plates, const PageGeometry& geometry = {});

// Sets (a value) or unsets (nothing) an environment variable for a scope.
class EnvironmentValue {
public:
    EnvironmentValue(std::string name, const std::optional<std::string>& value);
    ~EnvironmentValue();
    EnvironmentValue(const EnvironmentValue&) = delete;
    EnvironmentValue& operator=(const EnvironmentValue&) = delete;

private:
    std::string m_Name;
    std::optional<std::string> m_Before;
};

// What a stand-in worker has of its job: the lock and the mapping named by
// the job identifier of its command line ("<parent id> <uid>"), in the
// object folder its environment names, as the worker has them.
class StandInJobArea {
public:
    // Throws std::runtime_error when they cannot be had.
    explicit StandInJobArea(const std::vector<std::string>& commandLine);

    const std::string& uid() const { return m_Uid; }
    platform::NamedLock& lock() { return *m_Lock; }
    // The status word, under the lock.
    std::int32_t status();
    void reply(std::int32_t value);
    // Waits until the word holds a request (eCarryOverLine, eStoreScrLine,
    // eConvertAllPlate, eEnd) and says which. A stand-in ends with its
    // parent, as the worker does: its parent kills it when it is done with
    // it, and one whose parent died (a failed test) does not linger.
    std::int32_t nextRequest();
    // Serves nothing more, until its parent ends.
    [[noreturn]] void idle();
    // Shortens the mapping file to `bytes` (Linux, where it is a file).
    void cutShort(std::uintmax_t bytes) const;

private:
    void endWithTheParent();
    std::string m_Uid;
    platform::ProcessHandle m_Parent;
    std::optional<platform::NamedLock> m_Lock;
    std::optional<platform::FileMapping> m_Mapping;
    std::optional<platform::MappedView> m_View;
};

// The child body "keepsTheLockLeftBehind" (arguments: the job identifier,
// the signal it raises once it has the job's lock, the signal that makes it
// let go): a process that is no worker and keeps the job's lock.

class ParentLibraryTest : public WorkerTest {
protected:
    // An installation whose plate list holds plates 0 to 13 in mode 3.
    void installModeThree();

    // A program that stands in for the worker: this test program, which
    // started from now on to the end of the test runs the child body `body`
    // with the worker's command line.
    std::string standInWorker(const std::string& body);

    // Files left in the object directory, and their names, but for the
    // lock "OvraConv" that every worker makes there and leaves, and the
    // tests' own signals.
    int objectFiles() const;
    std::string objectFileNames() const;

private:
    std::optional<EnvironmentValue> m_StandIn;
};

}  // namespace ovra::test
