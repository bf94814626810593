#include "ovraconv/JobArea.h"

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <utility>

#include "ovraconv/JobFolder.h"
#include "parent/JobAreaImpl.h"
#include "platform/Event.h"
#include "platform/Memory.h"
#include "platform/ObjectName.h"
#include "platform/Process.h"
#include "platform/Registry.h"

namespace ovraconv {

namespace {

using Clock = std::chrono::steady_clock;
namespace platform = ovra::platform;

std::string lockName(const std::string& uid) { return "OvraConv_" + uid; }
std::string mappingName(const std::string& uid) { return "OvraConvMem_" + uid; }
std::string endEventName(const std::string& uid) { return "OvraConExe_" + uid; }

template <class T>
T orThrow(platform::Result<T> result, const std::string& what) {
    if (!result) {
        throw Error(ErrorCode::eSystem, what + ": " + result.reason());
    }
    return std::move(*result);
}

// A job area is reserved in full when it is made (a file of that many
// bytes in the job's folder), so one larger than the machine can hold is
// refused before anything is made.
void refuseOversized(std::size_t size, const JobAreaOptions& options) {
    if (size < kDataRegionOffset) {
        throw Error(ErrorCode::eArgument, "a job area of " + std::to_string(size) + " bytes cannot hold the " +
                                              std::to_string(kDataRegionOffset) + "-byte header");
    }
    const std::optional<std::uint64_t> limit =
        options.sizeLimit != 0 ? std::optional<std::uint64_t>(options.sizeLimit) : platform::availableMemory();
    if (limit && size > *limit) {
        throw Error(ErrorCode::eArgument,
                    "a job area of " + std::to_string(size) + " bytes is larger than the limit of " +
                        std::to_string(*limit) + " bytes (" +
                        (options.sizeLimit != 0 ? std::string("the limit the parent set")
                                                : std::string("the memory this machine has available now")) +
                        ")");
    }
}

struct Objects {
    platform::NamedLock lock;
    platform::FileMapping mapping;
    platform::MappedView view;
};

Objects makeObjects(const std::string& uid, std::size_t size, const platform::ObjectFolder& folder) {
    auto lock =
        orThrow(platform::NamedLock::createOrOpen(lockName(uid), folder), "cannot make the lock " + lockName(uid));
    // A job area that cannot be made leaves none of its names behind.
    auto mapping = platform::FileMapping::create(mappingName(uid), size, folder);
    if (!mapping) {
        platform::removeObjectName(lockName(uid), folder);
        throw Error(ErrorCode::eSystem, "cannot make the mapping " + mappingName(uid) + " of " +
                                            std::to_string(size) + " bytes: " + mapping.reason());
    }
    auto view = platform::MappedView::map(*mapping);
    // The worker may shorten the mapping under this view: an access past its
    // new end is then caught instead of ending this process.
    if (!view || !view->guardAgainstCutShort()) {
        const std::string reason = view ? std::string("no guard against a cut-short mapping") : view.reason();
        platform::removeObjectName(mappingName(uid), folder);
        platform::removeObjectName(lockName(uid), folder);
        throw Error(ErrorCode::eSystem, "cannot map " + mappingName(uid) + ": " + reason);
    }
    return Objects{std::move(lock), std::move(*mapping), std::move(*view)};
}

platform::ObjectFolder folderOf(const JobAreaOptions& options) {
    return options.folder != nullptr && !options.folder->path().empty()
               ? platform::ObjectFolder::at(options.folder->path())
               : platform::ObjectFolder::current();
}

std::vector<std::string> workerEnvironment(const platform::ObjectFolder& folder, const JobAreaOptions& options) {
    std::vector<std::string> environment = folder.environment();
    if (options.folder != nullptr && !options.folder->registryRoot().empty()) {
        environment.push_back(std::string(platform::registryRootVariable()) + "=" + options.folder->registryRoot());
    }
    return environment;
}

}  // namespace

LockHold::LockHold(LockHold&& other) noexcept : m_Area(std::exchange(other.m_Area, nullptr)) {}

LockHold& LockHold::operator=(LockHold&& other) noexcept {
    if (this != &other) {
        release();
        m_Area = std::exchange(other.m_Area, nullptr);
    }
    return *this;
}

LockHold::~LockHold() { release(); }

void LockHold::release() noexcept {
    if (m_Area != nullptr) {
        m_Area->m_Impl->lock.giveBack();
        m_Area = nullptr;
    }
}

JobArea::JobArea(std::string uid, std::size_t size) : JobArea(std::move(uid), size, JobAreaOptions{}) {}

JobArea::JobArea(std::string uid, std::size_t size, const JobAreaOptions& options) {
    refuseOversized(size, options);
    platform::ObjectFolder folder = folderOf(options);
    Objects objects = makeObjects(uid, size, folder);
    std::vector<std::string> environment = workerEnvironment(folder, options);
    m_Impl.reset(new Impl{std::move(uid), size, std::move(folder), std::move(environment), options.lockTimeout,
                          std::move(objects.lock), std::move(objects.mapping), std::move(objects.view)});
}

JobArea::~JobArea() {
    if (m_Impl) {
        remove();
    }
}

JobArea::JobArea(JobArea&& other) noexcept = default;

JobArea& JobArea::operator=(JobArea&& other) noexcept {
    if (this != &other) {
        if (m_Impl) {
            remove();
        }
        m_Impl = std::move(other.m_Impl);
    }
    return *this;
}

JobArea::Impl& JobArea::impl() const {
    if (!m_Impl) {
        throw Error(ErrorCode::eOrder, "this job area has been moved away");
    }
    return *m_Impl;
}

const std::string& JobArea::uid() const { return impl().uid; }
std::size_t JobArea::size() const { return impl().size; }
std::byte* JobArea::data() const { return impl().view.data(); }
const std::string& JobArea::objectFolder() const { return impl().folder.path(); }

LockHold JobArea::hold() {
    Impl& area = impl();
    if (!area.lock.takeBefore(Clock::now() + area.lockTimeout)) {
        throw Error(ErrorCode::eTimeout, "the job's lock " + lockName(area.uid) +
                                             " was kept by another process (the worker, or one it left behind) "
                                             "for longer than " +
                                             std::to_string(area.lockTimeout.count()) + " ms");
    }
    return LockHold(*this);
}

std::optional<LockHold> JobArea::tryHold(std::chrono::milliseconds within) {
    if (!impl().lock.takeBefore(Clock::now() + within)) {
        return std::nullopt;
    }
    return LockHold(*this);
}

void JobArea::checkIntact() const {
    const Impl& area = impl();
    if (area.view.cutShort()) {
        throw Error(ErrorCode::eAreaCutShort,
                    "the job area " + mappingName(area.uid) +
                        " was cut short: its mapping was shortened while the job ran (by the worker, or by "
                        "somebody else who may write the job's folder), and it holds nothing of the job any more");
    }
}

void JobArea::writeHeader(const JobHeader& header) {
    const LockHold held = hold();
    std::memcpy(data(), &header, sizeof header);
    checkIntact();
}

JobHeader JobArea::readHeader() {
    const LockHold held = hold();
    JobHeader header;
    std::memcpy(&header, data(), sizeof header);
    checkIntact();
    return header;
}

void JobArea::writeLine(int plate, std::span<const std::uint8_t> line) {
    const LockHold held = hold();
    const std::size_t room = size() - kDataRegionOffset;
    if (plate < 0 || (line.size() != 0 && static_cast<std::size_t>(plate) >= room / line.size())) {
        throw Error(ErrorCode::eArgument, "the scan line of plate " + std::to_string(plate) + " (" +
                                              std::to_string(line.size()) + " bytes) lies outside the job area of " +
                                              std::to_string(size()) + " bytes");
    }
    if (!line.empty()) {
        std::memcpy(data() + kDataRegionOffset + static_cast<std::size_t>(plate) * line.size(), line.data(),
                    line.size());
    }
    checkIntact();
}

void JobArea::readOutput(std::span<std::uint8_t> into) {
    const LockHold held = hold();
    JobHeader header;
    std::memcpy(&header, data(), sizeof header);
    checkIntact();
    // In 64 bits: the worker may have written any offset, and 72 more than
    // the largest one passes a 32-bit size_t.
    const std::uint64_t offset = kDataRegionOffset + std::uint64_t{header.m_OutputOffset};
    if (offset > size() || into.size() > size() - offset) {
        throw Error(ErrorCode::eArgument, std::to_string(into.size()) + " bytes of the output region at " +
                                              std::to_string(offset) + " lie outside the job area of " +
                                              std::to_string(size()) + " bytes");
    }
    if (!into.empty()) {
        std::memcpy(into.data(), data() + static_cast<std::size_t>(offset), into.size());
    }
    checkIntact();
}

std::vector<std::uint8_t> JobArea::readOutput(std::size_t bytes) {
    std::vector<std::uint8_t> output(bytes);
    readOutput(std::span<std::uint8_t>(output));
    return output;
}

std::int32_t JobArea::readStatus() {
    const LockHold held = hold();
    std::int32_t value;
    std::memcpy(&value, data(), sizeof value);
    checkIntact();
    return value;
}

std::optional<std::int32_t> JobArea::readStatusBefore(Clock::time_point deadline) {
    if (!impl().lock.takeBefore(deadline)) {
        return std::nullopt;
    }
    const LockHold held(*this);
    std::int32_t value;
    std::memcpy(&value, data(), sizeof value);
    checkIntact();
    return value;
}

void JobArea::writeStatus(std::int32_t value) {
    const LockHold held = hold();
    std::memcpy(data(), &value, sizeof value);
    checkIntact();
}

std::optional<std::int32_t> JobArea::waitForChange(std::int32_t from, std::chrono::milliseconds timeout) {
    // The worker writes its reply as the last step of a request. Looking at
    // the word without the lock keeps the lock free for the worker's own
    // looks; a change is then read again under the lock.
    std::atomic_ref<std::int32_t> word(*reinterpret_cast<std::int32_t*>(data()));
    std::int32_t now = from;
    const auto start = Clock::now();
    const auto deadline = start + timeout;
    const auto changed = [&] {
        if (word.load(std::memory_order_acquire) == from) {
            checkIntact();  // a word cut off from the worker reads 0, which may be `from`
            return false;
        }
        // A worker that keeps the lock holds this wait up no longer than
        // its time-out.
        now = readStatusBefore(deadline).value_or(from);
        return now != from;
    };
    // A reply mostly comes within microseconds, and a yield is a system
    // call that costs about as much: for the first 50 us the word is looked
    // at again at once, then between yields.
    while (Clock::now() - start < std::chrono::microseconds(50)) {
        if (changed()) {
            return now;
        }
    }
    for (;;) {
        for (int look = 0; look < 1000; ++look) {
            if (changed()) {
                return now;
            }
            std::this_thread::yield();
        }
        if (Clock::now() >= deadline) {
            now = readStatusBefore(deadline).value_or(from);
            return now != from ? std::optional<std::int32_t>(now) : std::nullopt;
        }
    }
}

std::optional<std::int32_t> JobArea::request(std::int32_t code, std::chrono::milliseconds timeout) {
    writeStatus(code);
    return waitForChange(code, timeout);
}

bool JobArea::signalEnd() { return platform::NamedEvent::signalByName(endEventName(impl().uid), impl().folder); }

void JobArea::remove() {
    Impl& area = impl();
    if (!area.removed) {
        platform::removeObjectName(mappingName(area.uid), area.folder);
        platform::removeObjectName(lockName(area.uid), area.folder);
        // A worker removes its end event as it ends, but one that was
        // killed cannot.
        platform::removeObjectName(endEventName(area.uid), area.folder);
        area.removed = true;
    }
}

std::string uniqueJobId(const std::string& prefix) {
    // The process identifier keeps jobs of different processes apart, the
    // count those of one process; the tag keeps this process's jobs apart
    // from those of an earlier process that had the same identifier and
    // left its names behind.
    static const unsigned tag = std::random_device{}() & 0xFFFFFU;
    static std::atomic<unsigned> counter{0};
    return prefix + std::to_string(platform::currentProcessId()) + "_" + std::to_string(tag) + "_" +
           std::to_string(counter++);
}

}  // namespace ovraconv
