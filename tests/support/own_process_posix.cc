/*
 * POSIX versions of the process queries: memory from getrusage, descriptors by listing
 * /proc/self/fd, stop requests by kill() on the process's own pid, and environment changes through
 * setenv and unsetenv.
 */
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "support/own_process.h"

namespace testpeer {

long peakMemoryKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int openDescriptorCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  // Skips the "." and ".." entries, which name no descriptor.
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count - 1;  // the directory's own descriptor
}

void sendStopRequest(int signalNumber) { kill(getpid(), signalNumber); }

void restoreStopDefaults() {
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
}

void setEnvironment(const char* name, const char* value) {
  if (value != nullptr)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

}  // namespace testpeer
