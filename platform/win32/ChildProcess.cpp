#include "platform/ChildProcess.h"

#include <algorithm>
#include <utility>

#include "platform/win32/Windows.h"

namespace ovra::platform {

namespace {

// One command-line item as the child's CommandLineToArgvW will read it back.
void appendQuoted(std::wstring& line, const std::wstring& item) {
    if (!line.empty()) {
        line += L' ';
    }
    if (!item.empty() && item.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += item;
        return;
    }
    line += L'"';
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
    return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1));
}

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const std::string& program, const std::vector<std::string>& arguments,
                                         const Options& options) {
    const std::wstring application = win32::wide(program);
    std::wstring commandLine;
    if (!options.argumentsOnly) {
        appendQuoted(commandLine, application);
    }
    for (const std::string& argument : arguments) {
        appendQuoted(commandLine, win32::wide(argument));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (options.closeStandardStreams) {
        // No standard handles at all, as a careless parent may start it.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = nullptr;
        startup.hStdError = nullptr;
    }
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
        return win32::lastError();
    }
    ::CloseHandle(process.hThread);
    return ChildProcess(static_cast<std::int32_t>(process.dwProcessId), UniqueHandle(process.hProcess));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_Id(std::exchange(other.m_Id, -1)),
      m_Handle(std::move(other.m_Handle)),
      m_ExitStatus(std::exchange(other.m_ExitStatus, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        killAndWait();
        m_Id = std::exchange(other.m_Id, -1);
        m_Handle = std::move(other.m_Handle);
        m_ExitStatus = std::exchange(other.m_ExitStatus, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() { killAndWait(); }

void ChildProcess::killAndWait() {
    if (m_Handle && running()) {
        ::TerminateProcess(m_Handle.get(), 1);
        ::WaitForSingleObject(m_Handle.get(), INFINITE);
    }
}

bool ChildProcess::running() {
    if (m_ExitStatus || !m_Handle) {
        return false;
    }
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
    if (running()) {
        return std::nullopt;
    }
    return m_ExitStatus;
}

void ChildProcess::kill() {
    if (m_Handle && running()) {
        ::TerminateProcess(m_Handle.get(), 1);
    }
}

std::optional<std::chrono::microseconds> ChildProcess::processorTime() const {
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
    return std::chrono::microseconds((ticks(kernel) + ticks(user)) / 10);
}

std::string currentExecutablePath() {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    return win32::utf8(std::wstring_view(path, length));
}

std::optional<std::string> findProgramOnPath(const std::string& name) {
    if (name.empty() || name.find_first_of("/\\:") != std::string::npos) {
        return std::nullopt;
    }
    // The folders of PATH only, in their order, as a command prompt finds
    // a program; ".exe" is added to a name that has no extension.
    const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (size == 0) {
        return std::nullopt;
    }
    std::wstring path(size, L'\0');
    path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), size));
    wchar_t found[MAX_PATH * 4];
    const DWORD length = ::SearchPathW(path.c_str(), win32::wide(name).c_str(), L".exe",
                                       static_cast<DWORD>(std::size(found)), found, nullptr);
    if (length == 0 || length >= std::size(found)) {
        return std::nullopt;
    }
    const DWORD attributes = ::GetFileAttributesW(found);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::nullopt;
    }
    return win32::utf8(std::wstring_view(found, length));
}

}  // namespace ovra::platform
