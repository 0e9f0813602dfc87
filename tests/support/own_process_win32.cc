#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#include <winternl.h>

#include <csignal>
#include <cstdlib>
#include <vector>

#include "support/own_process.h"

namespace testpeer {

long peakMemoryKb() {
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
  return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}

// The process's entries in the system's handle table (GetProcessHandleCount is a constant
// under Wine; this list is kept there too, sockets included).
int openDescriptorCount() {
  struct Entry {
    ULONG process;
    BYTE type, flags;
    USHORT handle;
    PVOID object;
    ACCESS_MASK access;
  };
  struct Table {
    ULONG count;
    Entry entries[1];
  };
  const auto kSystemHandleInformation = static_cast<SYSTEM_INFORMATION_CLASS>(16);
  const NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ULONG needed = 0;
    NTSTATUS status = NtQuerySystemInformation(kSystemHandleInformation, buffer.data(),
                                               static_cast<ULONG>(buffer.size()), &needed);
    if (status == kInfoLengthMismatch && buffer.size() < (256u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (status != 0) return -1;
    break;
  }
  const auto* table = reinterpret_cast<const Table*>(buffer.data());
  const ULONG self = GetCurrentProcessId();
  int count = 0;
  for (ULONG i = 0; i < table->count; ++i) count += table->entries[i].process == self;
  return count;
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
