#pragma once
// The user or the system asking a program to stop before it is done: a
// signal on Linux (SIGHUP, SIGINT, SIGTERM), a console event on Windows
// (Ctrl+C, Ctrl+Break, the console closing, the session ending). A program
// that catches them gets the chance to end its child processes and remove
// its files, and ends with 128 + the interruption's number, as a shell
// reports a program ended by that signal.

#include <cstdint>
#include <string>
#include <vector>

namespace ovra::platform {

// From now on an interruption only marks the process as interrupted, and
// cuts short a blocking read of standard input, a pipe or a FIFO on the
// thread that made this call, so that the program can notice it instead of
// waiting for data. Call it first thing in main, once.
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
// that they reach the main thread, whose blocking calls they are meant to
// cut short. (On Windows they never reach a program's own threads.)
void keepInterruptionsFromThisThread();

// For tests: interrupts another process with interruption `number`, as the
// user or the system would. False when it cannot be sent (on Windows
// interruptions come only from the console). Number 0 sends nothing and
// says whether one could be sent.
bool interruptProcess(std::int32_t pid, int number);

}  // namespace ovra::platform
