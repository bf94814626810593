#include "tests/parent/ParentTestSupport.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/ChildProcess.h"
#include "platform/Environment.h"
#include "platform/FileMapping.h"
#include "platform/NamedLock.h"
#include "tests/support/ChildBody.h"
#include "tests/support/TestEnvironment.h"

namespace ovra::test {

ovraconv::JobHeader pageHeader(int width, int height, int plates, const PageGeometry& g) {
    // Zeroes the whole header, so a field not set below reaches the library as 0.
    ovraconv::JobHeader h{};
    h.m_LineLength = width;
    h.m_TotalLines = height;
    h.m_Resolution = g.resolution;
    h.m_Interleave = static_cast<std::int16_t>(g.interleave);
    h.m_NozzlePitch = static_cast<std::int16_t>(g.nozzlePitch);
    h.m_PassStep = static_cast<std::int16_t>(g.passStep);
    h.m_LineOffset = g.lineOffset;
    h.m_ColumnCount = width + ovraconv::kWidestRowOffset - ovraconv::kColumnSpan;
    h.m_PlateCount = plates;
    // One low bit per plate: 3 plates give (1 << 3) - 1 = 7. The count must stay below 32, the
    // width of the shifted value.
    h.m_PlateMask = (1u << plates) - 1;
    // Widened before the multiplication, so that a large page does not overflow int.
    h.m_BandBufferSize = std::int64_t{g.nozzlePitch} * ovraconv::kNozzles * width;
    // Column numbers below the limit and one more, each in a record of its own at worst.
    const int columns = h.m_ColumnCount + ovraconv::kColumnSpan + 1;
    // The + 1 makes up for the division rounding down: 101 columns at interleave 2 give 50 + 1 =
    // 51 records.
    h.m_PlateStride = static_cast<std::uint32_t>((columns / g.interleave + 1) * ovraconv::kRecordBytes);
    h.m_OutputOffset = static_cast<std::uint32_t>(plates * width);
    h.m_OutputSize = std::uint64_t{h.m_PlateStride} * static_cast<std::uint64_t>(plates);
    return h;
}

namespace {

void setOrUnset(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        platform::setEnvironmentVariable(name, *value);
    } else {
        platform::unsetEnvironmentVariable(name);
    }
}

}  // namespace

// Reads the old value through m_Name, since `name` has been moved from by then; this needs m_Name
// declared before m_Before.
EnvironmentValue::EnvironmentValue(std::string name, const std::optional<std::string>& value)
    : m_Name(std::move(name)), m_Before(platform::environmentVariable(m_Name)) {
    setOrUnset(m_Name, value);
}

// A variable that was unset before is unset again, not left empty. Nested scopes must end in
// reverse order to get the first value back.
EnvironmentValue::~EnvironmentValue() { setOrUnset(m_Name, m_Before); }

void ParentLibraryTest::installModeThree() {
    install("<Calder/>");
    std::string list = "<BlkList>";
    for (int plate = 0; plate < ovraconv::kMaxPlates; ++plate) {
        list += "<Plate color=\"" + std::to_string(plate) + "\" mode=\"3\"/>";
    }
    writeFile(m_Home.path() / "install" / "Setting" / "BlkList.xml", list + "</BlkList>");
}

std::string ParentLibraryTest::standInWorker(const std::string& body) {
    // A second call first destroys the earlier value, which restores the variable, so the
    // fixture's end still brings back what stood before the test.
    m_StandIn.emplace(kChildBodyVariable, body);
    return platform::currentExecutablePath();
}

namespace {

// A job's name: not the lock that every worker leaves, nor a test's signal.
bool isJobName(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    // Only the exact name "OvraConv" is left out; a job's own "OvraConv_" plus identifier counts
    // as a leftover.
    return name != "OvraConv" && name.rfind("ovratest_signal_", 0) != 0;
}

}  // namespace

int ParentLibraryTest::objectFiles() const {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_Objects.path())) {
        files += isJobName(entry.path());
    }
    return files;
}

std::string ParentLibraryTest::objectFileNames() const {
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(m_Objects.path())) {
        if (isJobName(entry.path())) {
            names += entry.path().filename().string() + " ";
        }
    }
    return names;
}

StandInJobArea::StandInJobArea(const std::vector<std::string>& commandLine) {
    if (commandLine.size() != 2) {
        throw std::runtime_error("not the worker's command line");
    }
    m_Uid = commandLine[1];
    m_Parent = platform::ProcessHandle::open(std::stoi(commandLine[0]));
    auto lock = platform::NamedLock::createOrOpen("OvraConv_" + m_Uid);
    auto mapping = platform::FileMapping::open("OvraConvMem_" + m_Uid);
    if (!lock || !mapping) {
        throw std::runtime_error("no job area");
    }
    m_Lock.emplace(std::move(*lock));
    // The mapping moves into its member before the view is made from it; members end in reverse
    // order, so the view goes first.
    m_Mapping.emplace(std::move(*mapping));
    auto view = platform::MappedView::map(*m_Mapping);
    if (!view) {
        throw std::runtime_error("no view of the job area");
    }
    m_View.emplace(std::move(*view));
}

std::int32_t StandInJobArea::status() {
    platform::ScopedLock hold(*m_Lock);
    return *reinterpret_cast<const std::int32_t*>(m_View->data());
}

void StandInJobArea::reply(std::int32_t value) {
    // keepsTheLock calls this while already holding the lock, so it relies on the lock letting its
    // holder take it again.
    platform::ScopedLock hold(*m_Lock);
    *reinterpret_cast<std::int32_t*>(m_View->data()) = value;
}

std::int32_t StandInJobArea::nextRequest() {
    for (;;) {
        // The lock is held only for the read, so the parent can write between polls. The request
        // is not cleared: without a reply in between, a second call returns the same one at once.
        const std::int32_t now = status();
        if (now == ovraconv::eCarryOverLine || now == ovraconv::eStoreScrLine || now == ovraconv::eConvertAllPlate ||
            now == ovraconv::eEnd) {
            return now;
        }
        endWithTheParent();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void StandInJobArea::idle() {
    for (;;) {
        endWithTheParent();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void StandInJobArea::endWithTheParent() {
    if (m_Parent.isNull() || m_Parent.hasEnded()) {
        platform::exitNow(0);
    }
}

void StandInJobArea::cutShort(std::uintmax_t bytes) const {
    const auto folder = platform::environmentVariable("OVRACONV_OBJECT_DIR").value_or("/dev/shm");
    // Changes the file by its path; the view keeps its old length, and touching a page past the
    // new end raises SIGBUS. After a cut to 4096 bytes the status word, at offset 0, can still be
    // written.
    std::filesystem::resize_file(std::filesystem::path(folder) / ("OvraConvMem_" + m_Uid), bytes);
}

namespace {

using namespace std::chrono_literals;

// A worker that attaches, says eReady, and then answers every carry-over
// with the reply of a conversion.
OVRA_CHILD_BODY(wrongReplyWorker) {
    StandInJobArea job(arguments);
    job.reply(ovraconv::eReady);
    for (;;) {
        if (job.nextRequest() == ovraconv::eCarryOverLine) {
            job.reply(ovraconv::eConvertAllPlateDone);
        }
    }
}

// In a process of its own: takes the lock of job arguments[0], raises the
// signal arguments[1], and keeps the lock until the signal arguments[2] (or
// the test's limit).
OVRA_CHILD_BODY(keepsTheLockLeftBehind) {
    auto lock = platform::NamedLock::createOrOpen("OvraConv_" + arguments.at(0));
    if (!lock) {
        return 1;
    }
    // Taken before the signal is raised, so whoever waits for the signal knows that the lock is
    // already held.
    lock->take();
    Signal::raise(arguments.at(1));
    Signal::wait(arguments.at(2));
    return 0;
}

// A worker that never answers.
OVRA_CHILD_BODY(silentWorker) { StandInJobArea(arguments).idle(); }

}  // namespace

}  // namespace ovra::test
