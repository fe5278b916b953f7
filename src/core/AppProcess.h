// Whether a process id names a running copy of the app: alive, not a zombie, and running a
// program named `AppProcess::executableName` (the bundle's Contents/MacOS/Nocturo, wherever the
// bundle lives). The mailbox asks this about the pid in the state file, so that a copy which lost
// its lock file for a moment is neither taken over nor reported as gone.
//
//   if (noxa::AppProcess::isRunning(state->pid)) { /* the app is there */ }
#pragma once

#include <cstdint>

namespace noxa::AppProcess {

inline constexpr const char* executableName = "Nocturo";

// False for this process itself, for pids below 1, and when the process cannot be looked at.
bool isRunning(std::int32_t pid);

}  // namespace noxa::AppProcess
