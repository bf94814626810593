#pragma once
// Runs ovraconv-job (or a shell around it) as a user does: a real process
// with its output in files, its own temporary folder and object folder, and
// an eye on what it leaves behind in them.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestEnvironment.h"

extern char** environ;

namespace ovra::job {

namespace fs = std::filesystem;

// The files of a folder, by name.
inline std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& e : fs::directory_iterator(folder, error)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct ToolRun {
    int status = -1;  // the exit status, or 128 + signal
    std::string out;
    std::string err;
};

struct RunSetting {
    // When set, standard input is a pipe that gets these bytes and is then closed.
    std::optional<std::string> input;
    // Extra environment, NAME=VALUE.
    std::vector<std::string> env;
    // Called with the process id once it runs (to send it a signal).
    std::function<void(pid_t)> whileRunning;
    // The job's temporary and object folders must be empty afterwards.
    bool expectClean = true;
};

inline std::vector<std::string> toolCommand(std::vector<std::string> args) {
    args.insert(args.begin(), OVRACONV_TOOL_PATH);
    return args;
}

// Runs `command` with TMPDIR and OVRACONV_OBJECT_DIR inside `scratch`.
inline ToolRun runCommand(const fs::path& scratch, std::vector<std::string> command, const RunSetting& setting = {}) {
    const fs::path tmp = scratch / "tmp";
    const fs::path objects = scratch / "objects";
    fs::create_directories(tmp);
    fs::create_directories(objects);
    const std::string outFile = (scratch / "stdout.txt").string();
    const std::string errFile = (scratch / "stderr.txt").string();
    std::vector<char*> argv;
    for (auto& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string item(*e);
        if (item.rfind("TMPDIR=", 0) != 0 && item.rfind("OVRACONV_OBJECT_DIR=", 0) != 0) env.push_back(item);
    }
    env.push_back("TMPDIR=" + tmp.string());
    const bool ownObjects = std::none_of(setting.env.begin(), setting.env.end(), [](const std::string& e) {
        return e.rfind("OVRACONV_OBJECT_DIR=", 0) == 0;
    });
    if (ownObjects) env.push_back("OVRACONV_OBJECT_DIR=" + objects.string());
    env.insert(env.end(), setting.env.begin(), setting.env.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int feed[2] = {-1, -1};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    if (setting.input) {
        EXPECT_EQ(::pipe2(feed, O_CLOEXEC), 0);
        posix_spawn_file_actions_adddup2(&files, feed[0], 0);
    }
    posix_spawn_file_actions_addopen(&files, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    ToolRun run;
    const int rc = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    EXPECT_EQ(rc, 0) << "cannot start " << argv[0];
    if (rc != 0) return run;
    std::thread writer;
    if (setting.input) {
        ::close(feed[0]);
        writer = std::thread([&, fd = feed[1]] {
            std::size_t done = 0;
            while (done < setting.input->size()) {
                const ssize_t n = ::write(fd, setting.input->data() + done, setting.input->size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
    }
    if (setting.whileRunning) setting.whileRunning(pid);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (writer.joinable()) writer.join();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = test::readFile(outFile);
    run.err = test::readFile(errFile);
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

// Waits until `ready` holds, at most about ten seconds.
inline bool waitFor(const std::function<bool()>& ready) {
    for (int i = 0; i < 2000; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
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
