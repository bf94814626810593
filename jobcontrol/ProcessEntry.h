#pragma once
// The worker's entry: command line, start-up, serving, shutdown, exit status.

namespace ovra {

// The command line's two items are the parent's process identifier and the
// job identifier (platform::commandLineItems says where they stand).
// Returns the exit status of the normal end; every other end leaves the
// process from inside.
int runWorker(int argc, char** argv);

// Reads a decimal 32-bit number as the command line gives it: leading white
// space, one optional sign, digits up to the first other character; no
// digits give 0 and a value beyond the 32-bit range the nearest limit.
int parseProcessId(const char* text);

}  // namespace ovra
