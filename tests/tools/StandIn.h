#pragma once
// Stand-in workers: this test program given to the tool as --worker, with
// OVRATEST_CHILD_BODY naming the body it runs (tests/support/ChildBody.h).
// A stand-in and its test meet through named events. The tool gives its
// worker the object folder of its run, so the test keeps its own events in
// a folder of its own and names it in a variable that the stand-in reads.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Environment.h"
#include "platform/Event.h"
#include "platform/Interruption.h"
#include "platform/ObjectName.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "tests/support/ChildBody.h"
#include "tests/support/TestEnvironment.h"

namespace ovra::job {

inline constexpr char kSignalFolderVariable[] = "OVRATEST_SIGNAL_FOLDER";

// The test's side. While it lives, the test's named events are made in
// `folder` (where named objects are files; on Windows they are the
// session's anyway): make it before the test's signals.
class StandInSignals {
public:
    explicit StandInSignals(const std::filesystem::path& folder) {
        const std::string variable(platform::objectFolderVariable());
        if (!variable.empty()) {
            std::filesystem::create_directories(folder);
            m_Folder = platform::utf8Of(folder);
            m_Scope.emplace(variable, m_Folder);
        }
    }
    // The stand-in's environment: the body to run, and each signal under
    // the variable that names it to the stand-in.
    std::vector<std::string> environment(const char* body,
                                         const std::vector<std::pair<const char*, const test::Signal*>>& signals) const {
        std::vector<std::string> env = {std::string(test::kChildBodyVariable) + "=" + body,
                                        std::string(kSignalFolderVariable) + "=" + m_Folder};
        for (const auto& [variable, signal] : signals) {
            env.push_back(std::string(variable) + "=" + signal->name());
        }
        return env;
    }

private:
    std::string m_Folder;
    std::optional<test::ScopedEnv> m_Scope;
};

// The stand-in's side: the test's event that `variable` names, opened in
// the test's folder; nothing when the variable is not set.
inline std::optional<platform::NamedEvent> testEvent(const char* variable) {
    const auto name = platform::environmentVariable(variable);
    if (!name) {
        return std::nullopt;
    }
    std::optional<test::ScopedEnv> scope;
    const std::string objects(platform::objectFolderVariable());
    if (const auto folder = platform::environmentVariable(kSignalFolderVariable); folder && !objects.empty()) {
        scope.emplace(objects, *folder);
    }
    auto event = platform::NamedEvent::createOrOpen(*name);
    if (!event) {
        return std::nullopt;
    }
    return std::move(*event);
}

// Raises the test's event that `variable` names, if any.
inline void raiseTestEvent(const char* variable) {
    if (auto event = testEvent(variable)) {
        event->set();
    }
}

// The stand-in's wait for the end of the tool that started it (its
// process identifier is the first item of a worker's command line),
// however the tool ends, or else for the test's event that `variable`
// names.
inline void waitForTheToolOrEvent(const std::vector<std::string>& commandLine, const char* variable) {
    const platform::ProcessHandle tool = platform::ProcessHandle::open(std::stoi(commandLine.at(0)));
    if (auto event = testEvent(variable)) {
        platform::waitForAny(tool, *event);
    } else if (!tool.isNull()) {
        platform::waitUnlessInterrupted(tool.nativeHandle(), std::chrono::milliseconds::max());
    }
}

}  // namespace ovra::job
