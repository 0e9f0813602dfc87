// The stop signals the tools honour: SIGINT (Ctrl+C) and SIGTERM, through the C runtime's
// numbers on every system.
#pragma once

namespace platform {

// Installs handler for SIGINT and SIGTERM. It gets the signal's number and stays installed
// for every later signal. On POSIX a blocking call the signal arrives in is not restarted.
void installStopSignalHandler(void (*handler)(int));

}  // namespace platform
