// Processes for a Windows test program under Wine. Wine starts a Linux program without
// a handle to wait on and without its output on a pipe, so the peers are children of
// tests/support/peer_broker.py instead: one loopback connection to the broker per peer,
// carrying the peer's output and its exit code back, and the request to stop it by pid.
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come before windows.h.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "support/hex.h"
#include "support/loopback.h"
#include "support/process.h"

namespace testpeer {

namespace {

using Clock = std::chrono::steady_clock;

bool sendAll(SOCKET s, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    int n = ::send(s, data.data() + sent, static_cast<int>(data.size() - sent), 0);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

Process::~Process() { stop(); }

bool Process::start(const std::vector<std::string>& argv) {
  const char* port = std::getenv("TESK_PEER_BROKER");
  if (port == nullptr) {
    std::fprintf(stderr, "no peer broker: run this program under tests/support/peer_broker.py\n");
    return false;
  }
  m_channel = connectToLoopback(std::atoi(port));
  if (m_channel < 0) return false;
  SOCKET s = static_cast<SOCKET>(m_channel);
  m_pending.clear();
  m_frames.clear();
  m_exitCode.reset();
  std::string request = "start";
  for (const std::string& arg : argv) request += " " + hex(arg);
  if (!sendAll(s, request + "\n")) {
    stop();
    return false;
  }
  // The broker's first line: "pid <n>", or "error <why>" (kept in the output).
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (m_pid <= 0 && m_pending.empty() && receive(msLeft(deadline))) {
  }
  if (m_pid <= 0) {
    std::fprintf(stderr, "peer broker: no peer started: %s\n", m_pending.c_str());
    stop();
    return false;
  }
  return true;
}

bool Process::receive(int ms) {
  if (m_channel < 0) return false;
  SOCKET s = static_cast<SOCKET>(m_channel);
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval wait{ms / 1000, (ms % 1000) * 1000};
  if (::select(0, &readable, nullptr, nullptr, &wait) <= 0) return false;
  char buffer[4096];
  int got = ::recv(s, buffer, sizeof buffer, 0);
  if (got <= 0) return false;
  m_frames.append(buffer, static_cast<size_t>(got));
  // "out <n>\n" and n bytes of output; "pid <n>\n", "error <why>\n", "exit <code>\n".
  for (;;) {
    size_t end = m_frames.find('\n');
    if (end == std::string::npos) break;
    if (m_frames.compare(0, 4, "out ") == 0) {
      size_t length = std::strtoul(m_frames.c_str() + 4, nullptr, 10);
      if (m_frames.size() < end + 1 + length) break;
      m_pending.append(m_frames, end + 1, length);
      m_frames.erase(0, end + 1 + length);
    } else {
      if (m_frames.compare(0, 4, "pid ") == 0) m_pid = std::atoi(m_frames.c_str() + 4);
      if (m_frames.compare(0, 5, "exit ") == 0) m_exitCode = std::atoi(m_frames.c_str() + 5);
      if (m_frames.compare(0, 6, "error ") == 0) m_pending.append(m_frames, 6, end - 6);
      m_frames.erase(0, end + 1);
    }
  }
  return true;
}

bool Process::exited(int ms, int* code) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!m_exitCode && receive(msLeft(deadline))) {
  }
  if (!m_exitCode) return false;
  *code = *m_exitCode < 0 ? -1 : *m_exitCode;
  m_pid = -1;
  return true;
}

bool Process::finish(int ms, std::string* output, int* code) {
  // The broker passes all output on before the exit code.
  bool ended = exited(ms, code);
  *output = m_pending;
  return ended;
}

void Process::stop() {
  if (m_channel < 0) return;
  SOCKET s = static_cast<SOCKET>(m_channel);
  // The broker stops the peer (SIGTERM, then SIGKILL after 3 s) and reports its end.
  int code = 0;
  if (m_pid > 0 && sendAll(s, "stop\n")) exited(10000, &code);
  closesocket(s);
  m_channel = -1;
  m_pid = -1;
}

}  // namespace testpeer
