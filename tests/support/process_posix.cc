// Processes as POSIX children: spawned with their output on a pipe, waited for and
// stopped by pid.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/process.h"

// The child gets the test's own environment.
extern char** environ;

namespace testpeer {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

Process::~Process() { stop(); }

bool Process::start(const std::vector<std::string>& argv) {
  int fds[2];
  // With O_CLOEXEC, the child keeps only the dup2'd copy of the write end, on stdout. Once the
  // parent closes its own write end below, the read end sees end-of-file when the child's stdout
  // closes.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH for args[0], so argv must not be empty. The char pointers borrow
  // argv's strings, which outlive the call.
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return false;
  }
  m_pid = pid;
  m_channel = fds[0];
  return true;
}

bool Process::receive(int ms) {
  if (m_channel < 0) return false;
  pollfd entry{static_cast<int>(m_channel), POLLIN, 0};
  // A timeout or a poll error counts as nothing more arriving.
  if (poll(&entry, 1, ms) <= 0) return false;
  char buffer[4096];
  ssize_t got = ::read(static_cast<int>(m_channel), buffer, sizeof buffer);
  // 0 means the child's stdout has closed, so there will be no more data.
  if (got <= 0) return false;
  m_pending.append(buffer, static_cast<size_t>(got));
  return true;
}

bool Process::exited(int ms, int* code) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int status = 0;
    // WNOHANG keeps each check from blocking. The loop sleeps 5 ms between checks, so it overruns
    // ms by at most about 5 ms.
    pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
      *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      // A child ended by a signal reports -1. Clearing m_pid keeps stop() from signalling a pid
      // that has already been reaped.
      m_pid = -1;
      return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool Process::finish(int ms, std::string* output, int* code) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  // Until the pipe's end: a closed pipe and a quiet one both end receive().
  while (msLeft(deadline) > 0) {
    pollfd entry{static_cast<int>(m_channel), POLLIN, 0};
    if (poll(&entry, 1, msLeft(deadline)) <= 0) break;
    // poll waits out the remaining time, and receive(0) then reads what is already there. Its
    // false at end-of-file ends the loop.
    if (!receive(0)) break;
  }
  *output = m_pending;
  // Whatever time reading the output left becomes the bound for the exit wait.
  return exited(msLeft(deadline), code);
}

void Process::stop() {
  if (m_pid > 0) {
    // The child gets up to 3 s after SIGTERM, then SIGKILL and another 3 s, so stop() returns
    // within about 6 s.
    kill(m_pid, SIGTERM);
    int code = 0;
    if (!exited(3000, &code)) {
      kill(m_pid, SIGKILL);
      exited(3000, &code);
    }
    m_pid = -1;
  }
  // The pipe is closed after the wait, and also when start() left no pid; any unread output is
  // dropped.
  if (m_channel >= 0) {
    ::close(static_cast<int>(m_channel));
    m_channel = -1;
  }
}

}  // namespace testpeer
