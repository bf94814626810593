#pragma once
// A second thread that waits for the parent process to end or for the end
// event; the parent's loss ends the worker with kExitParentGone.

#include <string>

namespace ovra {

// Starts the watch when there is an end event; leaves
// g_Worker.mWatchParentThreadInfo empty when no thread is started, and then
// says why (empty when the watch runs).
std::string startWatchParentProcess();

// The thread procedure; `area` is the process's shared-area attachment,
// which the watch cuts off from the parent's memory when the parent is gone.
void watchParentProcess(void* area);

}  // namespace ovra
