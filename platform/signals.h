// Requests from outside to stop a run: Ctrl+C, a kill, a closed terminal. The tools treat
// every one of them alike, so the caller sees one handler and never a signal's name.
#pragma once

namespace platform {

// Sends every stop request to handler (with the request's signal number) from now on,
// without resuming the interrupted system call. A request that was held back until now
// (blocked when the process started) arrives at once; a hang-up that the process was
// started to ignore (nohup) stays ignored.
void installStopHandler(void (*handler)(int));

}  // namespace platform
