// Starts a Python test peer that prints its port on its first output line, and stops it
// by pid. Every wait is bounded.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawn so the peer inherits this process's environment.
extern char** environ;

// Owns at most one child at a time; copying is deleted so no two objects signal or reap the same
// pid, and the destructor stops the child.
class PeerProcess {
 public:
  PeerProcess() = default;
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess() { stop(); }

  // Runs TESK_PYTHON script args...; true once the port line arrived (within 10 s).
  bool start(const std::string& script, const std::vector<std::string>& args) {
    // The child's standard output becomes the pipe's write end, and the parent reads the port line
    // from the read end.
    int fds[2];
    if (pipe(fds) != 0) {
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> argv = {TESK_PYTHON, script};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) {
      raw.push_back(a.data());
    }
    raw.push_back(nullptr);
    int rc = posix_spawn(&m_pid, TESK_PYTHON, &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end so that read sees end of file once the child exits, which
    // ends the loop below early.
    close(fds[1]);
    if (rc != 0) {
      m_pid = -1;
      close(fds[0]);
      return false;
    }
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Reads until a line feed arrives or the deadline passes; poll waits at most 200 ms, so the
    // deadline is checked again even while the peer prints nothing.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{fds[0], POLLIN, 0};
      if (poll(&pfd, 1, 200) > 0) {
        char buf[64];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) {
          break;
        }
        line.append(buf, static_cast<size_t>(n));
      }
    }
    close(fds[0]);
    // atoi takes the leading digits, so "5123\n" gives 5123; no digits gives 0 and start returns
    // false, though the spawned child stays recorded for stop.
    m_port = std::atoi(line.c_str());
    return m_port > 0;
  }

  void stop() {
    if (m_pid <= 0) {
      return;
    }
    // Asks the child to end and checks for its exit 100 times, 50 ms apart (about 5 s), then kills
    // it and waits for it.
    kill(m_pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_pid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

  int port() const { return m_port; }

 private:
  pid_t m_pid = -1;
  int m_port = 0;
};
