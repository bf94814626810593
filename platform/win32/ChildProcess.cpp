/*
 * Starts child processes with CreateProcessW and follows them by process handle until an exit
 * status is known. spawn joins the arguments into one quoted command line, merges environment
 * changes and passes redirected streams on as inheritable handles named in an explicit list.
 * Afterwards running is the place where the exit code is read and stored in m_ExitStatus; wait,
 * kill and killAndWait go through it. The functions at the end deal with program files: this
 * process's own path, and the lookup of others on PATH.
 */
#include "platform/ChildProcess.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <initializer_list>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/win32/Windows.h"

namespace ovra::platform {

namespace {

// One command-line item as the child's CommandLineToArgvW will read it back.
void appendQuoted(std::wstring& line, const std::wstring& item) {
    if (!line.empty()) {
        line += L' ';
    }
    // An empty item needs its quotes, or the child would not see an argument there at all.
    if (!item.empty() && item.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += item;
        return;
    }
    line += L'"';
    // The run of backslashes not yet written, held back until the next character shows what it
    // stands before. For the item a\"b the run is 1 at the quote, so three backslashes and the
    // quote go out.
    std::size_t backslashes = 0;
    for (const wchar_t c : item) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: there they are doubled,
        // and the quote itself is escaped.
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

DWORD milliseconds(std::chrono::milliseconds timeout) {
    // INFINITE is the largest DWORD and would wait for ever, so long timeouts stop one below it; a
    // negative one becomes 0, a mere poll.
    return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1));
}

// This process's environment with `changes` (NAME=VALUE) in place, as the
// block CreateProcessW takes: NAME=VALUE strings, each ended by a zero, and
// one more zero at the end. Names are compared without regard to case, as
// Windows compares them.
std::wstring environmentBlockWith(const std::vector<std::string>& changes) {
    std::vector<std::wstring> wanted;
    for (const std::string& change : changes) {
        wanted.push_back(win32::wide(change));
    }
    // The search for '=' starts at index 1, so "=C:=C:\work" yields "=C:" and not an empty name.
    auto nameOf = [](const std::wstring& item) {
        // A name may itself begin with '=' (the drive variables "=C:").
        std::wstring name = item.substr(0, item.find(L'=', 1));
        std::transform(name.begin(), name.end(), name.begin(), [](wchar_t c) { return ::towupper(c); });
        return name;
    };
    std::wstring block;
    if (wchar_t* current = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = current; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            const std::wstring item(entry);
            const std::wstring name = nameOf(item);
            // Entries that a change replaces are dropped here; the changes themselves are appended
            // after the loop.
            if (std::none_of(wanted.begin(), wanted.end(), [&](const std::wstring& w) { return nameOf(w) == name; })) {
                block += item;
                block += L'\0';
            }
        }
        ::FreeEnvironmentStringsW(current);
    }
    for (const std::wstring& item : wanted) {
        block += item;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// A handle that the child inherits: a copy of `handle` marked inheritable.
UniqueHandle inheritable(HANDLE handle) {
    HANDLE copy = nullptr;
    // Only the copy is inheritable; the given handle keeps its own setting. A missing handle or a
    // failed copy gives an empty result, which spawn reports as an error when that output was
    // asked for.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        return UniqueHandle();
    }
    return UniqueHandle(copy);
}

UniqueHandle inheritableOutputFile(const std::string& path) {
    // Inheritable from its creation, so this handle needs no copy. An existing file is emptied.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return UniqueHandle(::CreateFileW(win32::wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Inheritable handles made for one child must reach that child alone: a
// child started meanwhile by another thread would inherit them too, and
// keep its sibling's files open.
std::mutex g_InheritingStart;

// The handles a child inherits, and no other: without such a list every
// inheritable handle of this process (another part of the program's, say)
// would reach it too.
class InheritedHandles {
public:
    explicit InheritedHandles(std::initializer_list<HANDLE> handles) {
        for (HANDLE handle : handles) {
            // Absent streams leave no entry. If none remains, m_Ready stays false and spawn starts
            // the child without the attribute.
            if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
                std::find(m_Handles.begin(), m_Handles.end(), handle) == m_Handles.end()) {
                m_Handles.push_back(handle);
            }
        }
        // The first call is expected to fail and only tells the bytes needed for one attribute;
        // the second builds the list in a buffer of that size.
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        m_Buffer.resize(size);
        m_Ready = !m_Handles.empty() && ::InitializeProcThreadAttributeList(list(), 1, 0, &size);
        if (m_Ready && !::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, m_Handles.data(),
                                                    m_Handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
            ::DeleteProcThreadAttributeList(list());
            m_Ready = false;
        }
    }
    ~InheritedHandles() {
        if (m_Ready) {
            ::DeleteProcThreadAttributeList(list());
        }
    }
    // A copied list would still point at the handle array of the object it was copied from.
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;

    // Null when the list cannot be made (or would hold nothing).
    LPPROC_THREAD_ATTRIBUTE_LIST attributes() { return m_Ready ? list() : nullptr; }

private:
    LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_Buffer.data()); }
    // The attribute list points into this array and does not copy it, so it must stay alive and
    // unchanged until CreateProcessW has returned.
    std::vector<HANDLE> m_Handles;
    std::vector<unsigned char> m_Buffer;
    bool m_Ready = false;
};

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const std::string& program, const std::vector<std::string>& arguments,
                                         const Options& options) {
    const std::wstring application = win32::wide(program);
    std::wstring commandLine;
    // The child takes the first item as its program name. With argumentsOnly the first argument
    // stands in that place.
    if (!options.argumentsOnly) {
        appendQuoted(commandLine, application);
    }
    for (const std::string& argument : arguments) {
        appendQuoted(commandLine, win32::wide(argument));
    }
    // Left empty when there are no changes; CreateProcessW then gets null and gives the child this
    // process's environment.
    std::wstring environment;
    DWORD flags = 0;
    if (!options.environment.empty()) {
        environment = environmentBlockWith(options.environment);
        // Without this flag the wide characters would be read as a block of single-byte text.
        flags |= CREATE_UNICODE_ENVIRONMENT;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    const bool redirected = options.standardInput || options.standardOutput || !options.standardOutputFile.empty() ||
                            !options.standardErrorFile.empty();
    // Declared before the three handles and so destroyed after them: the inheritable copies are
    // closed before the lock lets another redirected start in. It stays unlocked when nothing is
    // redirected.
    std::unique_lock<std::mutex> inheriting;
    UniqueHandle input, output, error;
    if (options.closeStandardStreams) {
        // No standard handles at all, as a careless parent may start it.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = nullptr;
        startup.hStdError = nullptr;
    } else if (redirected) {
        inheriting = std::unique_lock<std::mutex>(g_InheritingStart);
        input = inheritable(options.standardInput ? *options.standardInput : ::GetStdHandle(STD_INPUT_HANDLE));
        if (options.standardOutput) {
            output = inheritable(*options.standardOutput);
        } else {
            output = options.standardOutputFile.empty() ? inheritable(::GetStdHandle(STD_OUTPUT_HANDLE))
                                                         : inheritableOutputFile(options.standardOutputFile);
        }
        error = options.standardErrorFile.empty() ? inheritable(::GetStdHandle(STD_ERROR_HANDLE))
                                                   : inheritableOutputFile(options.standardErrorFile);
        // A standard stream that this process itself lacks is no error; an output or error file
        // that was asked for and could not be had is.
        if (((options.standardOutput || !options.standardOutputFile.empty()) && !output) ||
            (!options.standardErrorFile.empty() && !error)) {
            return win32::lastError();
        }
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = input.get();
        startup.hStdOutput = output.get();
        startup.hStdError = error.get();
    }
    STARTUPINFOEXW extended{};
    extended.StartupInfo = startup;
    InheritedHandles inherited{input.get(), output.get(), error.get()};
    // Size, list and flag change together: with the flag set, CreateProcessW expects the extended
    // structure.
    if (redirected && inherited.attributes() != nullptr) {
        extended.StartupInfo.cb = sizeof extended;
        extended.lpAttributeList = inherited.attributes();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    PROCESS_INFORMATION process{};
    // The command line is passed as a writable buffer because CreateProcessW may alter it.
    if (!::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, redirected ? TRUE : FALSE, flags,
                          environment.empty() ? nullptr : environment.data(), nullptr, &extended.StartupInfo,
                          &process)) {
        return win32::lastError();
    }
    ::CloseHandle(process.hThread);
    // While this handle is open the exit code stays readable and the system does not give the
    // process id to another process.
    return ChildProcess(static_cast<std::int32_t>(process.dwProcessId), UniqueHandle(process.hProcess));
}

// Returns once the child is gone, but does not store its status; the next call of running or wait
// does that.
void ChildProcess::killAndWait() {
    if (m_Handle && running()) {
        ::TerminateProcess(m_Handle.get(), 1);
        ::WaitForSingleObject(m_Handle.get(), INFINITE);
    }
}

// Looks without blocking. The first call after the child's end stores its exit code, and later
// calls answer from that. An object without a handle counts as not running.
bool ChildProcess::running() {
    if (m_ExitStatus || !m_Handle) {
        return false;
    }
    // The handle's state decides, not the exit code: 259 means "still active" there, yet a child
    // may also exit with 259.
    if (::WaitForSingleObject(m_Handle.get(), 0) != WAIT_OBJECT_0) {
        return true;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(m_Handle.get(), &code);
    m_ExitStatus = static_cast<int>(code);
    return false;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (m_Handle && !m_ExitStatus) {
        ::WaitForSingleObject(m_Handle.get(), milliseconds(timeout));
    }
    // The result of the wait above is not needed: running looks again and collects the status. If
    // the time ran out, the answer is empty.
    if (running()) {
        return std::nullopt;
    }
    return m_ExitStatus;
}

// Does not wait for the end, so running may still say true for a moment afterwards.
void ChildProcess::kill() {
    if (m_Handle && running()) {
        ::TerminateProcess(m_Handle.get(), 1);
    }
}

std::optional<std::chrono::microseconds> ChildProcess::processorTime() const {
    // No figure is given once the exit status has been collected.
    if (!m_Handle || m_ExitStatus) {
        return std::nullopt;
    }
    FILETIME created, ended, kernel, user;
    if (!::GetProcessTimes(m_Handle.get(), &created, &ended, &kernel, &user)) {
        return std::nullopt;
    }
    // Both in units of 100 ns.
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    // 30000 kernel and 20000 user ticks make 5000 microseconds.
    return std::chrono::microseconds((ticks(kernel) + ticks(user)) / 10);
}

std::string currentExecutablePath() {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    return win32::utf8(std::wstring_view(path, length));
}

std::string programFileName(const std::string& name) { return name + ".exe"; }

// Windows files carry no execute bit, so whatever exists and is not a folder passes.
bool isExecutableFile(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(win32::wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<std::string> findProgramOnPath(const std::string& name) {
    // A name with a separator or a drive colon is already a path and is not looked up.
    if (name.empty() || name.find_first_of("/\\:") != std::string::npos) {
        return std::nullopt;
    }
    // The folders of PATH only, in their order, as a command prompt finds
    // a program; ".exe" is added to a name that has no extension.
    const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (size == 0) {
        return std::nullopt;
    }
    // The first call's size includes the ending zero; the second call returns the length without
    // it, and the string is cut to that.
    std::wstring path(size, L'\0');
    path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), size));
    wchar_t found[MAX_PATH * 4];
    const DWORD length = ::SearchPathW(path.c_str(), win32::wide(name).c_str(), L".exe",
                                       static_cast<DWORD>(std::size(found)), found, nullptr);
    // A length that reaches the buffer's size means the path did not fit.
    if (length == 0 || length >= std::size(found)) {
        return std::nullopt;
    }
    std::string program = win32::utf8(std::wstring_view(found, length));
    if (!isExecutableFile(program)) {
        return std::nullopt;
    }
    return program;
}

}  // namespace ovra::platform
