/*
 * POSIX side of localsystem; most helpers are one system call, and errno is left as that call set
 * it. startFileHolder is the exception. It spawns python3 with a flock script and reads the
 * child's standard output through a pipe until a line arrives. It returns the pid only if that
 * line is exactly "locked". stopProcess kills and reaps the child.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/local_system.h"

// posix_spawn is passed this process's own environment.
extern char** environ;

namespace localsystem {

// The effective user id is the one permission checks use.
bool privileged() { return geteuid() == 0; }

bool makeDirectory(const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }

bool makeSymlink(const std::string& target, const std::string& link) {
  return symlink(target.c_str(), link.c_str()) == 0;
}

bool setAccess(const std::string& path, Access access) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  const bool folder = S_ISDIR(st.st_mode);
  mode_t mode = 0;
  // Folders keep the execute bit so they can still be entered; kNone leaves mode 0, shutting out
  // even the owner.
  if (access == Access::kReadOnly) mode = folder ? 0500 : 0400;
  if (access == Access::kFull) mode = folder ? 0700 : 0600;
  return chmod(path.c_str(), mode) == 0;
}

std::string permissionsOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "";
  char text[8];
  // Keeps the setuid, setgid, sticky and nine permission bits and drops the file type, giving text
  // such as "0640".
  snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return text;
}

std::string nullDevice() { return "/dev/null"; }

std::string fullDevice() { return ::access("/dev/full", W_OK) == 0 ? "/dev/full" : ""; }

int startFileHolder(const std::string& path) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe's write end, and its copy of the read end is
  // closed.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const char* script =
      "import fcntl, sys, time\n"
      "f = open(sys.argv[1], 'r+b')\n"
      "fcntl.flock(f, fcntl.LOCK_EX)\n"
      "print('locked', flush=True)\n"
      "time.sleep(60)\n";
  std::vector<char*> argv = {const_cast<char*>(TESK_PYTHON), const_cast<char*>("-c"),
                             const_cast<char*>(script), const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, TESK_PYTHON, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, a read returns 0 once the child exits instead of waiting.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  // Wait (bounded) for the child to report that it holds the lock.
  std::string said;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Reads until a newline arrives or 20 s pass; each poll waits at most 200 ms, so the deadline is
  // checked again.
  while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    struct pollfd p = {fds[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buffer[64];
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    // 0 means the child closed its output, for instance by exiting when it could not open the
    // file; an error also ends the wait.
    if (n <= 0) break;
    said.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  // A partial line, other text or a timeout all count as failure, and the child is killed.
  if (said != "locked\n") {
    stopProcess(pid);
    return -1;
  }
  return pid;
}

void stopProcess(int pid) {
  if (pid <= 0) return;
  // SIGKILL cannot be caught, so the sleeping script ends at once.
  kill(pid, SIGKILL);
  // A killed process is gone at once; the bound only guards against the unforeseen.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // WNOHANG gives 0 while the child still runs; reaping it, or an error, ends the loop.
  while (waitpid(pid, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int hangUpSignal() { return SIGHUP; }

bool holdSignal(int number) {
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, number);
  // SIG_BLOCK adds to the current mask; releaseSignals later clears the whole mask with
  // SIG_SETMASK.
  return sigprocmask(SIG_BLOCK, &held, nullptr) == 0;
}

void releaseSignals() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

bool resumesInterruptedCalls(int number, bool* resumes) {
  struct sigaction action {};
  // A null new action only reads the handler now installed.
  if (sigaction(number, nullptr, &action) != 0) return false;
  *resumes = (action.sa_flags & SA_RESTART) != 0;
  return true;
}

}  // namespace localsystem
