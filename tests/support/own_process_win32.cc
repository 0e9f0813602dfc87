#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <csignal>
#include <cstdlib>

#include "support/own_process.h"

namespace testpeer {

long peakMemoryKb() {
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
  return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}

void sendStopRequest(int signalNumber) { std::raise(signalNumber); }

// Windows has no SIGHUP.
void restoreStopDefaults() {
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
}

// An empty value removes the variable in the C runtime.
void setEnvironment(const char* name, const char* value) {
  _putenv_s(name, value != nullptr ? value : "");
}

}  // namespace testpeer
