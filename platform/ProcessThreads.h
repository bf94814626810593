#pragma once
// The threads of this process, as the system counts them: for a program
// that must end with no thread of its own left.

#include <chrono>

namespace ovra::platform {

// Waits until the calling thread is the only thread of this process, at most
// `limit`: a thread whose procedure has returned may still be being taken
// down by the system for a while. True when it is the only one.
bool awaitOnlyThread(std::chrono::milliseconds limit);

}  // namespace ovra::platform
