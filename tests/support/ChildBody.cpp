/*
 * Runs named test bodies in processes of their own by starting the current executable again.
 * Registrations fill a map from name to body; a start puts the flag, the name and the arguments on
 * the new command line, and there runRequestedChildBody looks the name up and returns the body's
 * result. Signals are named events, so two processes can meet on one by passing its name as an
 * argument.
 */
#include "tests/support/ChildBody.h"

#include <atomic>
#include <map>
#include <stdexcept>

#include "platform/Environment.h"
#include "platform/Process.h"

namespace ovra::test {

namespace {

constexpr const char* kChildFlag = "--ovra-child";

// Built on first use, so a registration made during static initialisation of another source file
// finds the map ready in whatever order those files run.
std::map<std::string, ChildBody>& bodies() {
    static std::map<std::string, ChildBody> all;
    return all;
}

}  // namespace

ChildBodyRegistration::ChildBodyRegistration(const char* name, ChildBody body) { bodies()[name] = body; }

platform::ChildProcess startChild(const std::string& name, const std::vector<std::string>& arguments,
                                  const platform::ChildProcess::Options& options) {
    std::vector<std::string> all = {kChildFlag, name};
    all.insert(all.end(), arguments.begin(), arguments.end());
    auto child = platform::ChildProcess::spawn(platform::currentExecutablePath(), all, options);
    if (!child) {
        throw std::runtime_error("cannot start the child " + name + ": " + child.reason());
    }
    return std::move(*child);
}

#if !defined(_WIN32)
platform::ChildProcess startChildIgnoringChildEnds(const std::string& name, const std::vector<std::string>& arguments,
                                                   const platform::ChildProcess::Options& options) {
    // After -c and the script, bash takes the next argument as $0, here the executable, and the
    // rest as $@. An ignored signal stays ignored across exec, and exec keeps the process id.
    std::vector<std::string> all = {"-c", "trap '' CHLD; exec \"$0\" \"$@\"", platform::currentExecutablePath(),
                                    kChildFlag, name};
    all.insert(all.end(), arguments.begin(), arguments.end());
    auto child = platform::ChildProcess::spawn("/bin/bash", all, options);
    if (!child) {
        throw std::runtime_error("cannot start the child " + name + ": " + child.reason());
    }
    return std::move(*child);
}
#endif

std::optional<int> runChild(const std::string& name, const std::vector<std::string>& arguments,
                            std::chrono::milliseconds limit) {
    platform::ChildProcess child = startChild(name, arguments);
    return child.wait(limit);
}

namespace {

int runBody(const std::string& name, std::vector<std::string> arguments) {
    const auto found = bodies().find(name);
    if (found == bodies().end()) {
        // 127 means an unknown name and 126 an escaped exception; a body returning either itself
        // could not be told apart.
        return 127;
    }
    try {
        return found->second(arguments);
    } catch (...) {
        return 126;
    }
}

}  // namespace

std::optional<int> runRequestedChildBody(int argc, char** argv) {
    // With argc of exactly 3 the argument range is empty, and the body gets no arguments.
    if (argc >= 3 && std::string(argv[1]) == kChildFlag) {
        return runBody(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    }
    // Without the flag, the variable names the body, which then receives the command line's own
    // items; an empty value counts as unset.
    if (const auto body = platform::environmentVariable(kChildBodyVariable); body && !body->empty()) {
        return runBody(*body, platform::commandLineItems(argc, argv));
    }
    return std::nullopt;
}

Signal::Signal() {
    static std::atomic<unsigned> counter{0};
    // The process id separates concurrent processes and the counter separates signals within one,
    // as in ovratest_signal_812_0 and ovratest_signal_812_1.
    m_Name = "ovratest_signal_" + std::to_string(platform::currentProcessId()) + "_" + std::to_string(counter++);
    auto event = platform::NamedEvent::createOrOpen(m_Name);
    if (!event) {
        throw std::runtime_error("cannot make the signal " + m_Name + ": " + event.reason());
    }
    m_Event.emplace(std::move(*event));
}

bool Signal::wait(const std::string& name, std::chrono::milliseconds limit) {
    auto event = platform::NamedEvent::createOrOpen(name);
    // False covers both an event that could not be opened and a limit that ran out.
    return event && event->waitSignalled(limit);
}

}  // namespace ovra::test
