#include "parent/ParentJob.h"

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/Event.h"
#include "platform/ObjectName.h"
#include "platform/Process.h"

namespace ovra::parent {

namespace {

using Clock = std::chrono::steady_clock;

std::string lockName(const std::string& uid) { return "OvraConv_" + uid; }
std::string mappingName(const std::string& uid) { return "OvraConvMem_" + uid; }

template <class T>
T orThrow(platform::Result<T> result, const std::string& what) {
    if (!result) {
        throw std::runtime_error(what + ": " + result.reason());
    }
    return std::move(*result);
}

}  // namespace

JobArea::Objects JobArea::createObjects(const std::string& uid, std::size_t size) {
    if (size < kDataRegionOffset) {
        throw std::runtime_error("a job area holds at least its header");
    }
    auto lock = orThrow(platform::NamedLock::createOrOpen(lockName(uid)), "cannot create the lock " + lockName(uid));
    auto mapping =
        orThrow(platform::FileMapping::create(mappingName(uid), size), "cannot create the mapping " + mappingName(uid));
    auto view = platform::MappedView::map(mapping);
    if (!view) {
        platform::removeObjectName(mappingName(uid));
        throw std::runtime_error("cannot map " + mappingName(uid) + ": " + view.reason());
    }
    return {std::move(lock), std::move(mapping), std::move(*view)};
}

JobArea::JobArea(std::string uid, std::size_t size) : JobArea(uid, createObjects(uid, size)) {}

JobArea::JobArea(std::string uid, Objects objects)
    : m_Uid(std::move(uid)),
      m_Lock(std::move(objects.lock)),
      m_Mapping(std::move(objects.mapping)),
      m_View(std::move(objects.view)) {}

JobArea::~JobArea() { remove(); }

void JobArea::remove() {
    if (!m_Removed) {
        platform::removeObjectName(mappingName(m_Uid));
        platform::removeObjectName(lockName(m_Uid));
        m_Removed = true;
    }
}

void JobArea::writeHeader(const JobHeader& header) {
    platform::ScopedLock hold(m_Lock);
    std::memcpy(base(), &header, sizeof header);
}

void JobArea::writeLine(int plate, std::span<const std::uint8_t> line) {
    platform::ScopedLock hold(m_Lock);
    const std::size_t offset = kDataRegionOffset + static_cast<std::size_t>(plate) * line.size();
    if (plate < 0 || offset + line.size() > size()) {
        throw std::out_of_range("scan line outside the job area");
    }
    std::memcpy(base() + offset, line.data(), line.size());
}

std::vector<std::uint8_t> JobArea::readOutput(std::size_t bytes) {
    platform::ScopedLock hold(m_Lock);
    const std::size_t offset = kDataRegionOffset + header().m_OutputOffset;
    if (offset > size() || bytes > size() - offset) {
        throw std::out_of_range("output region outside the job area");
    }
    const auto* from = reinterpret_cast<const std::uint8_t*>(base() + offset);
    return std::vector<std::uint8_t>(from, from + bytes);
}

std::int32_t JobArea::readStatus() {
    platform::ScopedLock hold(m_Lock);
    std::int32_t value;
    std::memcpy(&value, base(), sizeof value);
    return value;
}

void JobArea::writeStatus(std::int32_t value) {
    platform::ScopedLock hold(m_Lock);
    std::memcpy(base(), &value, sizeof value);
}

std::optional<std::int32_t> JobArea::waitForChange(std::int32_t from, std::chrono::milliseconds timeout) {
    // The worker writes its reply as the last step of a request. Looking at
    // the word without the lock keeps the lock free for the worker's own
    // polls; a change is then read again under the lock, as every access of
    // the parent's must be.
    // A reply mostly comes within microseconds, and a yield is a system
    // call that costs about as much: for the first 50 us the word is looked
    // at again at once, then between yields.
    std::atomic_ref<std::int32_t> word(*reinterpret_cast<std::int32_t*>(base()));
    const auto start = Clock::now();
    const auto deadline = start + timeout;
    while (Clock::now() - start < std::chrono::microseconds(50)) {
        if (word.load(std::memory_order_acquire) != from) {
            const std::int32_t now = readStatus();
            if (now != from) {
                return now;
            }
        }
    }
    for (;;) {
        for (int look = 0; look < 1000; ++look) {
            if (word.load(std::memory_order_acquire) != from) {
                const std::int32_t now = readStatus();
                if (now != from) {
                    return now;
                }
            }
            std::this_thread::yield();
        }
        if (Clock::now() >= deadline) {
            const std::int32_t now = readStatus();
            return now != from ? std::optional<std::int32_t>(now) : std::nullopt;
        }
    }
}

std::optional<std::int32_t> JobArea::request(std::int32_t code, std::chrono::milliseconds timeout) {
    writeStatus(code);
    return waitForChange(code, timeout);
}

bool JobArea::signalEnd() { return platform::NamedEvent::signalByName("OvraConExe_" + m_Uid); }

platform::ChildProcess startProcess(const std::string& program, const std::vector<std::string>& arguments,
                                    const platform::ChildProcess::Options& options) {
    return orThrow(platform::ChildProcess::spawn(program, arguments, options), "cannot start " + program);
}

platform::ChildProcess startWorker(const std::string& program, std::int64_t parentId, const std::string& uid) {
    return startProcess(program, {std::to_string(parentId), uid});
}

platform::ChildProcess startStandInParent() { return startProcess("/bin/sleep", {"1000000"}); }

std::string uniqueUid(const std::string& prefix) {
    static std::atomic<unsigned> counter{0};
    return prefix + std::to_string(platform::currentProcessId()) + "_" + std::to_string(counter++);
}

}  // namespace ovra::parent
