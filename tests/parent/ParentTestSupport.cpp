#include "tests/parent/ParentTestSupport.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/ChildProcess.h"
#include "platform/Environment.h"
#include "platform/FileMapping.h"
#include "platform/NamedLock.h"
#include "tests/support/ChildBody.h"
#include "tests/support/TestEnvironment.h"

namespace ovra::test {

ovraconv::JobHeader pageHeader(int width, int height, int plates, const PageGeometry& g) {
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
    h.m_PlateMask = (1u << plates) - 1;
    h.m_BandBufferSize = std::int64_t{g.nozzlePitch} * ovraconv::kNozzles * width;
    // Column numbers below the limit and one more, each in a record of its own at worst.
    const int columns = h.m_ColumnCount + ovraconv::kColumnSpan + 1;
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

EnvironmentValue::EnvironmentValue(std::string name, const std::optional<std::string>& value)
    : m_Name(std::move(name)), m_Before(platform::environmentVariable(m_Name)) {
    setOrUnset(m_Name, value);
}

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
    m_StandIn.emplace(kChildBodyVariable, body);
    return platform::currentExecutablePath();
}

int ParentLibraryTest::objectFiles() const {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_Objects.path())) {
        files += entry.path().filename() != "OvraConv";
    }
    return files;
}

std::string ParentLibraryTest::objectFileNames() const {
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(m_Objects.path())) {
        if (entry.path().filename() != "OvraConv") {
            names += entry.path().filename().string() + " ";
        }
    }
    return names;
}

namespace {

using namespace std::chrono_literals;

// A worker that attaches, says eReady, and then answers every carry-over
// with the reply of a conversion.
OVRA_CHILD_BODY(wrongReplyWorker) {
    if (arguments.size() != 2) {
        return 2;
    }
    auto lock = platform::NamedLock::createOrOpen("OvraConv_" + arguments[1]);
    auto mapping = platform::FileMapping::open("OvraConvMem_" + arguments[1]);
    if (!lock || !mapping) {
        return 3;
    }
    auto view = platform::MappedView::map(*mapping);
    if (!view) {
        return 4;
    }
    auto* status = reinterpret_cast<std::int32_t*>(view->data());
    const auto write = [&](std::int32_t value) {
        platform::ScopedLock hold(*lock);
        *status = value;
    };
    write(ovraconv::eReady);
    for (;;) {
        std::int32_t now;
        {
            platform::ScopedLock hold(*lock);
            now = *status;
        }
        if (now == ovraconv::eCarryOverLine) {
            write(ovraconv::eConvertAllPlateDone);
        }
        std::this_thread::sleep_for(1ms);
    }
}

// A worker that never answers.
OVRA_CHILD_BODY(silentWorker) {
    for (;;) {
        std::this_thread::sleep_for(1s);
    }
}

}  // namespace

}  // namespace ovra::test
