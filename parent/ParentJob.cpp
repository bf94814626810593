#include "parent/ParentJob.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/ObjectNames.h"
#include "platform/Event.h"

extern char** environ;

namespace ovra::parent {

namespace {

using Clock = std::chrono::steady_clock;

std::string pathOf(const std::string& name) {
    auto path = platform::objectPath(name);
    if (!path) {
        throw std::runtime_error("not a valid object name: " + name);
    }
    return *path;
}

// Takes the lock for one scope.
class Locked {
public:
    explicit Locked(platform::NamedLock& lock) : m_Lock(lock) { m_Lock.take(); }
    ~Locked() { m_Lock.giveBack(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    platform::NamedLock& m_Lock;
};

}  // namespace

JobArea::JobArea(std::string uid, std::size_t size) : m_Uid(std::move(uid)), m_Size(size) {
    if (size < kDataRegionOffset) {
        throw std::runtime_error("a job area holds at least its header");
    }
    m_MappingPath = pathOf("OvraConvMem_" + m_Uid);
    m_LockPath = pathOf("OvraConv_" + m_Uid);
    m_Lock = platform::NamedLock::createOrOpen("OvraConv_" + m_Uid);
    if (!m_Lock) {
        throw std::runtime_error("cannot create the lock " + m_LockPath + ": " + std::strerror(errno));
    }
    platform::UniqueFd fd(::open(m_MappingPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        throw std::runtime_error("cannot create the mapping " + m_MappingPath + ": " + std::strerror(errno));
    }
    if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
        ::unlink(m_MappingPath.c_str());
        throw std::runtime_error("cannot size the mapping " + m_MappingPath + ": " + std::strerror(errno));
    }
    void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (base == MAP_FAILED) {
        ::unlink(m_MappingPath.c_str());
        throw std::runtime_error("cannot map " + m_MappingPath + ": " + std::strerror(errno));
    }
    m_Base = static_cast<std::byte*>(base);
}

JobArea::~JobArea() {
    if (m_Base != nullptr) {
        ::munmap(m_Base, m_Size);
    }
    remove();
}

void JobArea::remove() {
    if (!m_MappingPath.empty()) {
        ::unlink(m_MappingPath.c_str());
        m_MappingPath.clear();
    }
    if (!m_LockPath.empty()) {
        ::unlink(m_LockPath.c_str());
        m_LockPath.clear();
    }
}

void JobArea::writeHeader(const JobHeader& header) {
    Locked hold(*m_Lock);
    std::memcpy(m_Base, &header, sizeof header);
}

void JobArea::writeLine(int plate, std::span<const std::uint8_t> line) {
    Locked hold(*m_Lock);
    const std::size_t offset = kDataRegionOffset + static_cast<std::size_t>(plate) * line.size();
    if (plate < 0 || offset + line.size() > m_Size) {
        throw std::out_of_range("scan line outside the job area");
    }
    std::memcpy(m_Base + offset, line.data(), line.size());
}

std::vector<std::uint8_t> JobArea::readOutput(std::size_t bytes) {
    Locked hold(*m_Lock);
    const std::size_t offset = kDataRegionOffset + header().m_OutputOffset;
    if (offset > m_Size || bytes > m_Size - offset) {
        throw std::out_of_range("output region outside the job area");
    }
    const auto* from = reinterpret_cast<const std::uint8_t*>(m_Base + offset);
    return std::vector<std::uint8_t>(from, from + bytes);
}

std::int32_t JobArea::readStatus() {
    Locked hold(*m_Lock);
    std::int32_t value;
    std::memcpy(&value, m_Base, sizeof value);
    return value;
}

void JobArea::writeStatus(std::int32_t value) {
    Locked hold(*m_Lock);
    std::memcpy(m_Base, &value, sizeof value);
}

std::optional<std::int32_t> JobArea::waitForChange(std::int32_t from, std::chrono::milliseconds timeout) {
    // The worker writes its reply as the last step of a request. Looking at
    // the word without the lock keeps the lock free for the worker's own
    // polls; a change is then read again under the lock, as every access of
    // the parent's must be.
    std::atomic_ref<std::int32_t> word(*reinterpret_cast<std::int32_t*>(m_Base));
    const auto deadline = Clock::now() + timeout;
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

ChildProcess ChildProcess::startWithArguments(const std::string& program, const std::vector<std::string>& arguments,
                                              const Options& options) {
    std::vector<std::string> all;
    all.push_back(program);
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (options.closeStandardStreams) {
        for (int fd = 0; fd <= 2; ++fd) {
            ::posix_spawn_file_actions_addclose(&actions, fd);
        }
    }
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
    return ChildProcess(pid);
}

ChildProcess ChildProcess::start(const std::string& program, std::int64_t parentId, const std::string& uid) {
    return startWithArguments(program, {std::to_string(parentId), uid});
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_Pid(std::exchange(other.m_Pid, -1)), m_ExitStatus(other.m_ExitStatus) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        killAndReap();
        m_Pid = std::exchange(other.m_Pid, -1);
        m_ExitStatus = other.m_ExitStatus;
    }
    return *this;
}

ChildProcess::~ChildProcess() { killAndReap(); }

void ChildProcess::killAndReap() {
    if (m_Pid > 0 && !m_ExitStatus) {
        ::kill(m_Pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_Pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

namespace {

int decodeStatus(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

}  // namespace

bool ChildProcess::running() {
    if (m_ExitStatus || m_Pid <= 0) {
        return false;
    }
    int status = 0;
    const pid_t got = ::waitpid(m_Pid, &status, WNOHANG);
    if (got == m_Pid) {
        m_ExitStatus = decodeStatus(status);
        return false;
    }
    return true;
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (running()) {
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return m_ExitStatus;
}

void ChildProcess::kill(int signal) {
    if (m_Pid > 0 && !m_ExitStatus) {
        ::kill(m_Pid, signal);
    }
}

ChildProcess startStandInParent() {
    return ChildProcess::startWithArguments("/bin/sleep", {"1000000"});
}

std::string uniqueUid(const std::string& prefix) {
    static std::atomic<unsigned> counter{0};
    return prefix + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

}  // namespace ovra::parent
