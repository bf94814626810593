#pragma once
// The driver's whole use of the parent library: the job area, the worker
// process and the dialogue in the status word, with a time-out on every
// reply and an eye on the worker while waiting. Kept in one place so that a
// change of that library's shape touches only this file and its source.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tools/joblib/JobLayout.h"

namespace ovra::job {

// "eReady (1)", or the bare number of a code the protocol does not know.
std::string statusText(std::int32_t code);
// "ended with exit status 3", "was killed by signal 9".
std::string exitText(int status);
std::string secondsText(double value);


class WorkerSession {
public:
    // Creates the job area (the mapping of `mappingSize` bytes, its space
    // reserved, and the lock for `uid` in the object directory) and writes
    // the header into it. No worker runs yet. Throws JobRefused when the
    // area cannot be made. `poll` is called while waiting for a reply and
    // throws to end the wait (an interruption).
    WorkerSession(const std::string& uid, const JobHeader& header, std::size_t mappingSize,
                  std::chrono::milliseconds timeout, std::function<void()> poll);
    ~WorkerSession();
    WorkerSession(const WorkerSession&) = delete;
    WorkerSession& operator=(const WorkerSession&) = delete;

    const std::string& uid() const { return m_Uid; }

    // Starts the worker, with `environment` (NAME=VALUE) on top of this
    // process's; its set-up goes on while the caller does other work.
    void launch(const std::filesystem::path& program, std::int64_t parentId,
                const std::vector<std::string>& environment);
    // Waits for the set-up of the worker that launch() started to end in
    // eReady.
    void awaitSetUp();
    // Writes `code` and waits for the reply `wanted`; `where` says where in
    // the job this happens, for the messages (made only for one).
    using Where = std::function<std::string()>;
    void request(std::int32_t code, std::int32_t wanted, const Where& where);
    // Puts one scan line of every plate into the data region and asks for
    // its store, under one hold of the lock, then waits for the reply
    // `wanted`; every row is `length` bytes.
    void store(std::span<const std::uint8_t* const> rows, std::size_t length, std::int32_t wanted, const Where& where);
    // A copy of the output region, into `into` (its memory reused).
    void readOutput(std::vector<std::uint8_t>& into);
    // Sends eEnd and waits for the worker to exit with 0; then removes the
    // job area's files.
    void end();
    // Kills the worker if it runs, and removes the job area's files: the
    // job was given up.
    void abandon() noexcept;

private:
    std::int32_t awaitChange(std::int32_t from, const Where& where);
    void expectReply(std::int32_t code, std::int32_t wanted, const Where& where);
    struct Parts;
    std::string m_Uid;
    JobHeader m_Header;
    std::chrono::milliseconds m_Timeout;
    std::function<void()> m_Poll;
    std::unique_ptr<Parts> m_Parts;
};

}  // namespace ovra::job
