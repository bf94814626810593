#pragma once
// Runs ovraconv-job (or a program around it) as a user does: a real process
// with its output in files, its own temporary folder and object folder, and
// an eye on what it leaves behind in them.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/Environment.h"
#include "platform/ObjectName.h"
#include "platform/Paths.h"
#include "platform/Pipe.h"
#include "tests/support/TestEnvironment.h"

namespace ovra::job {

namespace fs = std::filesystem;

// The files of a folder, by name.
inline std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& e : fs::directory_iterator(folder, error)) names.push_back(platform::utf8Of(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

// A path as the tool's command line takes it.
inline std::string arg(const fs::path& path) { return platform::utf8Of(path); }

struct ToolRun {
    int status = -1;  // the exit status (on Linux 128 + the signal for a run a signal ended)
    std::string out;
    std::string err;
    std::optional<std::uint64_t> peakMemory;  // bytes, where the system tells
};

struct RunSetting {
    // When set, standard input is a pipe that gets these bytes and is then closed.
    std::optional<std::string> input;
    // Extra environment, NAME=VALUE.
    std::vector<std::string> env;
    // Called with the process id once it runs (to interrupt it).
    std::function<void(std::int32_t)> whileRunning;
    // The job's temporary and object folders must be empty afterwards.
    bool expectClean = true;
    // Standard input, when `input` is not set: this handle (the read end of
    // a pipe that the test holds, say).
    std::optional<platform::NativeHandle> standardInput;
};

inline std::vector<std::string> toolCommand(std::vector<std::string> args) {
    args.insert(args.begin(), OVRACONV_TOOL_PATH);
    return args;
}

// How long a run may take before the test gives up on it.
inline constexpr std::chrono::minutes kRunLimit{4};

// Runs `command` with the temporary folder and (where named objects are
// files) the object folder inside `scratch`.
inline ToolRun runCommand(const fs::path& scratch, std::vector<std::string> command, const RunSetting& setting = {}) {
    const fs::path tmp = scratch / "tmp";
    const fs::path objects = scratch / "objects";
    fs::create_directories(tmp);
    fs::create_directories(objects);
    platform::ChildProcess::Options options;
    options.standardOutputFile = arg(scratch / "stdout.txt");
    options.standardErrorFile = arg(scratch / "stderr.txt");
    for (const std::string& variable : platform::temporaryFolderVariables()) {
        options.environment.push_back(variable + "=" + arg(tmp));
    }
    const std::string objectVariable(platform::objectFolderVariable());
    const bool ownObjects = !objectVariable.empty() &&
                            std::none_of(setting.env.begin(), setting.env.end(), [&](const std::string& e) {
                                return e.rfind(objectVariable + "=", 0) == 0;
                            });
    if (ownObjects) options.environment.push_back(objectVariable + "=" + arg(objects));
    options.environment.insert(options.environment.end(), setting.env.begin(), setting.env.end());

    std::optional<platform::Pipe> feed;
    options.standardInput = setting.standardInput;
    if (setting.input) {
        auto pipe = platform::Pipe::create();
        EXPECT_TRUE(pipe) << pipe.reason();
        if (!pipe) return {};
        feed.emplace(std::move(*pipe));
        options.standardInput = feed->readEnd();
    }
    ToolRun run;
    const std::string program = command.front();
    command.erase(command.begin());
    auto child = platform::ChildProcess::spawn(program, command, options);
    EXPECT_TRUE(child) << "cannot start " << program << ": " << child.reason();
    if (!child) return run;
    std::thread writer;
    if (feed) {
        feed->closeReadEnd();
        writer = std::thread([&] {
            feed->write(*setting.input);
            feed->closeWriteEnd();
        });
    }
    if (setting.whileRunning) setting.whileRunning(child->id());
    const std::optional<int> status = child->wait(kRunLimit);
    EXPECT_TRUE(status) << program << " did not end within " << kRunLimit.count() << " minutes";
    if (!status) child->kill();
    if (writer.joinable()) writer.join();
    run.status = status.value_or(-1);
    run.peakMemory = child->peakMemory();
    run.out = test::readFile(scratch / "stdout.txt");
    run.err = test::readFile(scratch / "stderr.txt");
    if (setting.expectClean) {
        EXPECT_TRUE(fs::is_empty(tmp)) << "the job left files in its temporary folder";
        // Every worker opens the machine-wide default lock "OvraConv" before
        // it attaches to its job, and leaves it; nothing of the job's own
        // may stay.
        auto left = entriesOf(objects);
        left.erase(std::remove(left.begin(), left.end(), "OvraConv"), left.end());
        EXPECT_EQ(left, std::vector<std::string>{}) << "the job left objects in its object folder";
    }
    return run;
}

inline ToolRun runTool(const fs::path& scratch, std::vector<std::string> args, const RunSetting& setting = {}) {
    return runCommand(scratch, toolCommand(std::move(args)), setting);
}

inline std::vector<std::int64_t> jsonNumbers(const std::string& json, const std::string& key) {
    std::vector<std::int64_t> values;
    const std::regex pattern("\"" + key + "\": (-?[0-9]+)");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), pattern); it != std::sregex_iterator(); ++it) {
        values.push_back(std::stoll((*it)[1].str()));
    }
    return values;
}

inline std::int64_t jsonNumber(const std::string& json, const std::string& key) {
    const auto values = jsonNumbers(json, key);
    EXPECT_FALSE(values.empty()) << key;
    return values.empty() ? -1 : values.front();
}

}  // namespace ovra::job
