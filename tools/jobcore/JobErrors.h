#pragma once
// How a job ends when it does not end well, and the exit status of each way.

#include <stdexcept>
#include <string>

namespace ovra::job {

// Exit statuses of the tool.
inline constexpr int kExitOk = 0;
inline constexpr int kExitJobFailed = 1;   // the worker failed, did not answer, or sent bad records
inline constexpr int kExitRefused = 2;     // bad options, images or geometry; no worker was started
inline constexpr int kExitWrongPrint = 3;  // the job ran, but the head data does not match the page
// An interrupted run ends with 128 + the interruption's number, as a shell
// reports a program ended by that signal (platform/Interruption.h).
inline constexpr int kExitInterruptedBase = 128;

class JobRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class JobFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The job was cancelled by its caller (PageJob::cancel()).
class JobCancelled : public std::runtime_error {
public:
    JobCancelled() : std::runtime_error("the job was cancelled") {}
};
class JobInterrupted : public std::runtime_error {
public:
    JobInterrupted(int number, const std::string& what) : std::runtime_error(what), m_Number(number) {}
    int number() const { return m_Number; }

private:
    int m_Number;
};

}  // namespace ovra::job
