// The POSIX side of the driver's system needs.

#include "tools/ovraconv-job/OsFacilities.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace ovra::job::os {

namespace {

// Set by the handler and read by every thread of the run: a lock-free
// atomic is both safe in a signal handler and free of races between threads.
std::atomic<int> g_Interruption{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Exchanges only when the value is still 0, so the first signal is kept: after SIGINT (2) a later
// SIGTERM (15) leaves 2 in place. A failed exchange changes nothing but the local variable.
extern "C" void onInterruption(int signal) {
    int none = 0;
    g_Interruption.compare_exchange_strong(none, signal);
}

// Used both for installing the handler and for blocking in threads, so the two sets cannot drift
// apart. A signal added here also needs a case in signalName, or it is reported by number.
constexpr int kInterruptions[] = {SIGHUP, SIGINT, SIGTERM};

std::string reason(int error) { return std::strerror(error); }

// Temporary names: ".<name>.ovraconv-<pid>-<random>", recognised again by
// removeStaleTemporaries.
constexpr const char* kTemporaryMark = ".ovraconv-";

// Gives names such as ".plates.png.ovraconv-1234-9f3c01aa-0". The process id is decimal; the
// random part and the counter are hexadecimal, since std::hex stays in force. The shared counter
// tells names apart even if two threads draw the same random number, and each thread has its own
// generator, so no lock is needed.
std::string temporaryName(const std::string& name) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 random(std::random_device{}() ^ static_cast<std::uint64_t>(::getpid()));
    std::ostringstream text;
    text << '.' << name << kTemporaryMark << ::getpid() << '-' << std::hex << (random() & 0xFFFFFFFFU) << '-'
         << counter++;
    return text.str();
}

// The folder that holds `name` inside `dirFd`, opened without following a
// link, and the last component; -1 when a middle component is no folder.
struct Entry {
    int folder = -1;
    bool own = false;  // folder was opened here and must be closed
    std::string leaf;
};

// For "pages/a/x.png" this opens "pages", then "a" relative to it, and returns the descriptor of
// "a" with the leaf "x.png". A name without a slash returns dirFd itself with own false, so the
// caller must close the folder only when own is set.
Entry entryOf(int dirFd, const std::string& name) {
    const auto slash = name.rfind('/');
    if (slash == std::string::npos) {
        return {dirFd, false, name};
    }
    int folder = dirFd;
    bool own = false;
    std::size_t start = 0;
    while (start < slash) {
        const auto next = name.find('/', start);
        const std::string part = name.substr(start, next - start);
        const int opened = ::openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The parent is closed only after its child has been opened relative to it. In the first
        // round it is the caller's dirFd, which stays open.
        if (own) {
            ::close(folder);
        }
        if (opened < 0) {
            return {};
        }
        folder = opened;
        own = true;
        start = next + 1;
    }
    return {folder, own, name.substr(slash + 1)};
}

}  // namespace

void catchInterruptions() {
    struct sigaction action {};
    action.sa_handler = onInterruption;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking read of a pipe or a FIFO returns, so the run
    // can notice the interruption instead of waiting for data.
    action.sa_flags = 0;
    for (const int s : kInterruptions) {
        ::sigaction(s, &action, nullptr);
    }
    // With these two ignored, a write to a closed pipe or past the file size limit returns an
    // error (EPIPE, EFBIG) instead of killing the process, so destructors still get to remove
    // temporary files.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

// 0 until one of the caught signals has arrived.
int interruption() { return g_Interruption.load(); }

std::string signalName(int signal) {
    switch (signal) {
        case SIGHUP: return "SIGHUP";
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        default: return "signal " + std::to_string(signal);
    }
}

// Blocks the signals for the calling thread, so the system hands them to a thread that leaves them
// open, whose blocking call is then cut short. At least one thread must leave them open, or they
// stay pending. Threads started from this one inherit the mask.
void keepInterruptionsFromThisThread() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : kInterruptions) {
        sigaddset(&set, s);
    }
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// ---- OutputFolder ----

OutputFolder::OutputFolder(const std::filesystem::path& path) : m_Path(path) {
    std::error_code error;
    // The result is not tested here, since the open below decides; error only supplies the more
    // telling reason for the message.
    std::filesystem::create_directories(path, error);
    m_Fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_Fd < 0) {
        const int e = errno;
        throw std::runtime_error("cannot make the output folder " + path.string() + ": " +
                                 (error ? error.message() : reason(e)));
    }
    // The lock belongs to the open descriptor and lasts as long as this object. It is advisory: it
    // holds off only programs that also call flock on the folder.
    if (::flock(m_Fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(m_Fd);
        // A constructor that throws gets no destructor call, so the failure paths after the open
        // close the descriptor themselves.
        m_Fd = -1;
        if (e == EWOULDBLOCK) {
            throw FolderBusy("the output folder " + path.string() +
                             " is in use by another ovraconv-job run; wait for it to end or choose another --out");
        }
        throw std::runtime_error("cannot lock the output folder " + path.string() + ": " + reason(e));
    }
    // Root may write anywhere; for everybody else a folder without write
    // permission is refused now rather than after the job.
    if (::faccessat(m_Fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        const int e = errno;
        ::close(m_Fd);
        m_Fd = -1;
        throw std::runtime_error("cannot write into the output folder " + path.string() + ": " + reason(e));
    }
}

OutputFolder::~OutputFolder() {
    if (m_Fd >= 0) {
        ::close(m_Fd);  // drops the lock
    }
}

// A folder on the way that is missing or is a link ends the call quietly. Only a folder opened by
// entryOf is closed, as closing m_Fd would drop the lock.
void OutputFolder::remove(const std::string& name) {
    const Entry entry = entryOf(m_Fd, name);
    if (entry.folder < 0) {
        return;
    }
    ::unlinkat(entry.folder, entry.leaf.c_str(), 0);  // fails harmlessly on a folder or a missing entry
    if (entry.own) {
        ::close(entry.folder);
    }
}

// Relies on the folder lock: no other run is at work here, so files with the mark are leftovers.
// It would also delete the temporaries of this run, so call it before the first OutputFile is
// made. Subfolders are not searched.
void OutputFolder::removeStaleTemporaries() {
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(m_Path, error)) {
        const std::string name = item.path().filename().string();
        if (name.size() > 1 && name[0] == '.' && name.find(kTemporaryMark) != std::string::npos) {
            ::unlinkat(m_Fd, name.c_str(), 0);
        }
    }
}

// ---- OutputFile ----

OutputFile::OutputFile(OutputFolder& folder, std::string name) : m_Folder(folder), m_Name(std::move(name)) {
    for (int attempt = 0; attempt < 100 && m_Fd < 0; ++attempt) {
        // The dot goes in front of the whole name, so m_Name must be a plain file name without a
        // slash.
        m_Temporary = temporaryName(m_Name);
        m_Fd = ::openat(folder.m_Fd, m_Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        // Only a name that is already taken is worth another try; O_EXCL reports that as EEXIST.
        if (m_Fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (m_Fd < 0) {
        fail("cannot create", errno);
    }
    m_Buffer.reserve(1 << 20);
}

// A file that was never committed disappears with its object, so an exception leaves no
// half-written output. The folder is held by reference and must outlive the file.
OutputFile::~OutputFile() {
    if (m_Fd >= 0) {
        ::close(m_Fd);
    }
    if (!m_Committed) {
        ::unlinkat(m_Folder.m_Fd, m_Temporary.c_str(), 0);
    }
}

void OutputFile::fail(const std::string& what, int error) const {
    throw std::runtime_error(what + " " + (m_Folder.path() / m_Name).string() + ": " + reason(error));
}

void OutputFile::write(const void* data, std::size_t bytes) {
    if (m_Fd < 0) {
        throw std::logic_error("write after finish: " + m_Name);
    }
    const auto* from = static_cast<const std::uint8_t*>(data);
    // Flushing first keeps the bytes in order. With a capacity of 1048576, a second block of
    // 600000 bytes empties the buffer and is then stored; a block of 2 MiB goes straight to the
    // file. The insert below never exceeds the capacity, so the buffer does not grow.
    if (m_Buffer.size() + bytes > m_Buffer.capacity()) {
        flush();
    }
    if (bytes >= m_Buffer.capacity()) {
        std::size_t done = 0;
        while (done < bytes) {
            const ssize_t n = ::write(m_Fd, from + done, bytes - done);
            // The handlers are installed without SA_RESTART, so a signal can cut a write short; it
            // is simply repeated.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                fail("cannot write", n < 0 ? errno : ENOSPC);
            }
            done += static_cast<std::size_t>(n);
        }
    } else {
        m_Buffer.insert(m_Buffer.end(), from, from + bytes);
    }
    m_Size += bytes;
}

void OutputFile::flush() {
    std::size_t done = 0;
    while (done < m_Buffer.size()) {
        const ssize_t n = ::write(m_Fd, m_Buffer.data() + done, m_Buffer.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // Emptied before the throw, so a later flush does not write the part that already went
            // out a second time.
            m_Buffer.clear();
            fail("cannot write", n < 0 ? errno : ENOSPC);
        }
        done += static_cast<std::size_t>(n);
    }
    m_Buffer.clear();
}

// May be called twice; the second call does nothing. commit relies on this.
void OutputFile::finish() {
    if (m_Fd < 0) {
        return;
    }
    flush();
    const int fd = m_Fd;
    // Cleared before close, so the destructor does not close the same number again if close
    // reports an error.
    m_Fd = -1;
    if (::close(fd) != 0) {
        fail("cannot write", errno);
    }
}

// The rename stays inside one folder and replaces an older file of that name in a single step, so
// a reader sees the old content or the new, never a part. finish comes first so that buffered
// bytes and late write errors are dealt with before the swap.
void OutputFile::commit() {
    finish();
    if (::renameat(m_Folder.m_Fd, m_Temporary.c_str(), m_Folder.m_Fd, m_Name.c_str()) != 0) {
        fail("cannot put in place", errno);
    }
    m_Committed = true;
}

// Deletes a file already put in place; an older one that commit replaced does not come back.
// Before commit it does nothing, as the destructor removes the temporary.
void OutputFile::withdraw() {
    if (m_Committed) {
        ::unlinkat(m_Folder.m_Fd, m_Name.c_str(), 0);
        m_Committed = false;
    }
}

// ---- Memory, space, the process ----

namespace {

std::optional<std::uint64_t> readNumber(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text == "max") {
        return std::nullopt;
    }
    try {
        return std::stoull(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The control group's own limit (cgroup v2), less what it uses already.
std::optional<std::uint64_t> cgroupRoom() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        // A prefix test: "0::/user.slice" passes, and substr(3) leaves "/user.slice" as the path
        // below /sys/fs/cgroup.
        if (line.rfind("0::", 0) != 0) {
            continue;
        }
        const std::string folder = "/sys/fs/cgroup" + line.substr(3);
        const auto limit = readNumber(folder + "/memory.max");
        const auto used = readNumber(folder + "/memory.current");
        if (limit && used) {
            // Usage can exceed the limit; the test gives 0 there instead of an unsigned wrap to a
            // huge number.
            return *limit > *used ? *limit - *used : 0;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> availableMemory() {
    std::optional<std::uint64_t> available;
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t value = 0;
    std::string unit;
    while (in >> key >> value) {
        std::getline(in, unit);
        if (key == "MemAvailable:") {
            // The file counts in units of 1024 bytes: 2048 becomes 2097152.
            available = value * 1024;
            break;
        }
    }
    if (const auto room = cgroupRoom()) {
        // The smaller figure counts, since a control group may allow less than the machine has
        // free. With neither known the result is empty.
        available = available ? std::min(*available, *room) : *room;
    }
    return available;
}

void reserveFileSpace(const std::string& path, std::uint64_t bytes) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error(reason(errno));
    }
    int error = 0;
    do {
        // posix_fallocate returns its error and does not set errno. Reserving the blocks now
        // brings out a full disk here and not in a later write; the file must already exist and is
        // never shortened.
        error = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes));
    } while (error == EINTR);
    ::close(fd);
    if (error != 0) {
        throw std::runtime_error(reason(error));
    }
}

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::int64_t processId() { return ::getpid(); }

std::optional<std::filesystem::path> ownProgram() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::nullopt;
    }
    return self;
}

bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code error;
    // The regular-file test is needed because access with X_OK also succeeds on a folder that may
    // be entered.
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// Overwrites an existing value. setenv is not safe while other threads read the environment, so
// call it before they start.
void setEnvironment(const std::string& name, const std::string& value) {
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
        throw std::runtime_error("cannot set " + name + ": " + reason(errno));
    }
}

std::filesystem::path makePrivateFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    // mkdtemp replaces the six X in place and makes the folder for this user only, so pattern then
    // holds the real path. Removing the folder is up to the caller.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder " + pattern + ": " + reason(errno));
    }
    return pattern;
}

}  // namespace ovra::job::os
