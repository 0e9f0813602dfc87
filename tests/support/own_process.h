// What a test asks of its own process: memory use, open descriptors, stop requests, its
// environment.
#pragma once

namespace testpeer {

// The most memory the process has held so far (resident set; peak working set on
// Windows), in KiB.
long peakMemoryKb();

// Open descriptors (handles on Windows) of this process.
int openDescriptorCount();

// Sends the process a stop request (SIGINT or SIGTERM) from outside the calling code's
// flow: kill() to itself on POSIX; on Windows the handler runs on the calling thread, as
// a console's Ctrl+C runs it on a thread of its own.
void sendStopRequest(int signalNumber);

// Puts every stop request back to its default action.
void restoreStopDefaults();

// Sets an environment variable, or removes it when value is null.
void setEnvironment(const char* name, const char* value);

}  // namespace testpeer
