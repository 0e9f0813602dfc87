// Loopback sockets a test sets up by hand, for what the peers cannot play.
#pragma once

#include <cstdint>
#include <string>

namespace testpeer {

// Readies the system's socket library for the test's own sockets (Windows starts it once;
// apart from the transport's count of connections, which the tests check). False when it
// cannot be used.
bool socketsReady();

// A port nobody listens on (bound and released).
int unusedPort();
// A socket connected to the loopback port, or -1.
std::intptr_t connectToLoopback(int port);
// Whether something accepts connections on the loopback port.
bool canConnect(int port);

// A listener whose accept queue is full: a connection attempt to it is never answered,
// like a host that drops them.
class StalledListener {
 public:
  StalledListener();
  ~StalledListener();
  StalledListener(const StalledListener&) = delete;
  StalledListener& operator=(const StalledListener&) = delete;
  // 0 when it could not be set up.
  int port() const { return m_port; }

 private:
  std::intptr_t m_listener = -1, m_filler = -1;
  int m_port = 0;
};

// Two connected stream sockets, as the transport's functions take them (an int).
class SocketPair {
 public:
  SocketPair();
  ~SocketPair();
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  bool ok() const { return m_first >= 0 && m_second >= 0; }
  int first() const { return static_cast<int>(m_first); }
  // What arrived at the second socket within ms (at most 64 KiB).
  std::string receiveAtSecond(int ms);

 private:
  std::intptr_t m_first = -1, m_second = -1;
};

// The error number the socket layer reports for a refused connection (ECONNREFUSED;
// WSAECONNREFUSED on Windows).
int refusedConnectionCode();

}  // namespace testpeer
