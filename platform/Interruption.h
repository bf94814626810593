#pragma once
// The user or the system asking a program to stop before it is done: a
// signal on Linux (SIGHUP, SIGINT, SIGTERM), a console event on Windows
// (Ctrl+C, Ctrl+Break, the console closing, the session ending). A program
// that catches them gets the chance to end its child processes and remove
// its files, and ends with 128 + the interruption's number, as a shell
// reports a program ended by that signal.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/NativeHandle.h"

namespace ovra::platform {

// From now on an interruption only marks the process as interrupted and
// ends every wait of waitUnlessInterrupted() (and of InputStream's reads),
// on whichever thread it waits, also one that began before the
// interruption came: a pending interruption is never lost between a look
// and a wait. Call it first thing in main, once.
void catchInterruptions();

// The number of the first interruption that reached the process, or 0. The
// number is the signal's on Linux (1, 2, 15); on Windows the one the C
// runtime gives the same event: 2 for Ctrl+C, 21 for Ctrl+Break, and 1
// (as for a hang-up) for the console closing or the session ending. Any
// thread may ask.
int interruption();

// The numbers of the interruptions that catchInterruptions() catches, in
// that order: SIGHUP, SIGINT, SIGTERM; on Windows the console closing,
// Ctrl+C, Ctrl+Break.
std::vector<int> interruptionNumbers();

// "SIGINT" on Linux, "Ctrl+C" on Windows; "interruption 42" for a number
// that names none.
std::string interruptionName(int number);

// For a thread the program starts: keeps the interruptions away from it, so
// that its own system calls (a write to a pipe, say) are never cut short by
// one; the main thread takes them. (On Windows they never reach a program's
// own threads.)
void keepInterruptionsFromThisThread();

// How a wait that an interruption may end came to its end.
enum class WaitEnd {
    eReady,        // what it waited for is there
    eInterrupted,  // an interruption is pending, and what it waited for is not there
    eTimedOut,
};

// Waits at most `timeout` (milliseconds::max(): without a time-out) until
// `handle` is ready, or until an interruption is pending, whichever comes
// first. Ready is, on Linux, a descriptor with something to read or an end
// to report (a pidfd: its process has ended); on Windows, an object that is
// signalled (a process: it has ended). With no handle it waits for the
// interruption or the time-out alone. What is ready wins over an
// interruption pending at the same time.
WaitEnd waitUnlessInterrupted(NativeHandle handle, std::chrono::milliseconds timeout);

// For tests: interrupts another process with interruption `number`, as the
// user or the system would. False when it cannot be sent (on Windows
// interruptions come only from the console). Number 0 sends nothing and
// says whether one could be sent.
bool interruptProcess(std::int32_t pid, int number);

}  // namespace ovra::platform
