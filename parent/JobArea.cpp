#include "ovraconv/JobArea.h"

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <utility>

#include "parent/JobAreaImpl.h"
#include "platform/Event.h"
#include "platform/ObjectName.h"
#include "platform/Process.h"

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

struct Objects {
    platform::NamedLock lock;
    platform::FileMapping mapping;
    platform::MappedView view;
};

Objects makeObjects(const std::string& uid, std::size_t size) {
    if (size < kDataRegionOffset) {
        throw Error(ErrorCode::eArgument, "a job area of " + std::to_string(size) + " bytes cannot hold the " +
                                              std::to_string(kDataRegionOffset) + "-byte header");
    }
    auto lock = orThrow(platform::NamedLock::createOrOpen(lockName(uid)), "cannot make the lock " + lockName(uid));
    // A job area that cannot be made leaves none of its names behind.
    auto mapping = platform::FileMapping::create(mappingName(uid), size);
    if (!mapping) {
        platform::removeObjectName(lockName(uid));
        throw Error(ErrorCode::eSystem, "cannot make the mapping " + mappingName(uid) + " of " +
                                            std::to_string(size) + " bytes: " + mapping.reason());
    }
    auto view = platform::MappedView::map(*mapping);
    if (!view) {
        platform::removeObjectName(mappingName(uid));
        platform::removeObjectName(lockName(uid));
        throw Error(ErrorCode::eSystem, "cannot map " + mappingName(uid) + ": " + view.reason());
    }
    return Objects{std::move(lock), std::move(*mapping), std::move(*view)};
}

}  // namespace

LockHold::LockHold(JobArea& area) : m_Area(&area) { area.impl().lock.take(); }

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

JobArea::JobArea(std::string uid, std::size_t size) {
    Objects objects = makeObjects(uid, size);
    m_Impl.reset(new Impl{std::move(uid), size, std::move(objects.lock), std::move(objects.mapping),
                          std::move(objects.view)});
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

LockHold JobArea::hold() { return LockHold(*this); }

void JobArea::writeHeader(const JobHeader& header) {
    const LockHold held = hold();
    std::memcpy(data(), &header, sizeof header);
}

JobHeader JobArea::readHeader() {
    const LockHold held = hold();
    JobHeader header;
    std::memcpy(&header, data(), sizeof header);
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
    std::memcpy(data() + kDataRegionOffset + static_cast<std::size_t>(plate) * line.size(), line.data(), line.size());
}

void JobArea::readOutput(std::span<std::uint8_t> into) {
    const LockHold held = hold();
    JobHeader header;
    std::memcpy(&header, data(), sizeof header);
    const std::size_t offset = kDataRegionOffset + header.m_OutputOffset;
    if (offset > size() || into.size() > size() - offset) {
        throw Error(ErrorCode::eArgument, std::to_string(into.size()) + " bytes of the output region at " +
                                              std::to_string(offset) + " lie outside the job area of " +
                                              std::to_string(size()) + " bytes");
    }
    std::memcpy(into.data(), data() + offset, into.size());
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
    return value;
}

void JobArea::writeStatus(std::int32_t value) {
    const LockHold held = hold();
    std::memcpy(data(), &value, sizeof value);
}

std::optional<std::int32_t> JobArea::waitForChange(std::int32_t from, std::chrono::milliseconds timeout) {
    // The worker writes its reply as the last step of a request. Looking at
    // the word without the lock keeps the lock free for the worker's own
    // looks; a change is then read again under the lock.
    std::atomic_ref<std::int32_t> word(*reinterpret_cast<std::int32_t*>(data()));
    std::int32_t now = from;
    const auto changed = [&] {
        if (word.load(std::memory_order_acquire) == from) {
            return false;
        }
        now = readStatus();
        return now != from;
    };
    // A reply mostly comes within microseconds, and a yield is a system
    // call that costs about as much: for the first 50 us the word is looked
    // at again at once, then between yields.
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::microseconds(50)) {
        if (changed()) {
            return now;
        }
    }
    const auto deadline = start + timeout;
    for (;;) {
        for (int look = 0; look < 1000; ++look) {
            if (changed()) {
                return now;
            }
            std::this_thread::yield();
        }
        if (Clock::now() >= deadline) {
            now = readStatus();
            return now != from ? std::optional<std::int32_t>(now) : std::nullopt;
        }
    }
}

std::optional<std::int32_t> JobArea::request(std::int32_t code, std::chrono::milliseconds timeout) {
    writeStatus(code);
    return waitForChange(code, timeout);
}

bool JobArea::signalEnd() { return platform::NamedEvent::signalByName(endEventName(impl().uid)); }

void JobArea::remove() {
    Impl& area = impl();
    if (!area.removed) {
        platform::removeObjectName(mappingName(area.uid));
        platform::removeObjectName(lockName(area.uid));
        // A worker removes its end event as it ends, but one that was
        // killed cannot.
        platform::removeObjectName(endEventName(area.uid));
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
