/*
 * Winsock counterpart of the loopback helpers. Each entry point first calls socketsReady(), which
 * runs WSAStartup once per process and keeps its result, and returns its failure value (-1, 0 or
 * an unset object) when that failed. SOCKET handles are kept as intptr_t through asInt, which maps
 * INVALID_SOCKET to -1 so the destructors' >= 0 checks work. listenOnLoopback gives both
 * StalledListener and the socketpair emulation a bound, listening socket on a free port with its
 * address filled in.
 */
#include <winsock2.h>

#include "support/loopback.h"

namespace testpeer {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  return address;
}

// A listener on a free loopback port with the given queue length; its address in *address.
SOCKET listenOnLoopback(int backlog, sockaddr_in* address) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  *address = loopback(0);
  int size = sizeof *address;
  if (s == INVALID_SOCKET) return s;
  if (::bind(s, reinterpret_cast<sockaddr*>(address), size) != 0 || ::listen(s, backlog) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(address), &size) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

std::intptr_t asInt(SOCKET s) { return s == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(s); }

}  // namespace

bool socketsReady() {
  // A function-local static is initialized once, even with concurrent callers, so WSAStartup runs
  // a single time and later calls return the stored result.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

int unusedPort() {
  if (!socketsReady()) return 0;
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(0);
  int size = sizeof address;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  closesocket(s);
  return port;
}

std::intptr_t connectToLoopback(int port) {
  if (!socketsReady()) return -1;
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return -1;
  sockaddr_in address = loopback(port);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closesocket(s);
    return -1;
  }
  return static_cast<std::intptr_t>(s);
}

bool canConnect(int port) {
  std::intptr_t s = connectToLoopback(port);
  if (s < 0) return false;
  closesocket(static_cast<SOCKET>(s));
  return true;
}

StalledListener::StalledListener() {
  if (!socketsReady()) return;
  sockaddr_in address;
  // Backlog 0 with one connecting socket leaves no room, so a further connection attempt goes
  // unanswered.
  SOCKET listener = listenOnLoopback(0, &address);
  m_listener = asInt(listener);
  if (listener == INVALID_SOCKET) return;
  // One connection, never accepted, fills the queue.
  SOCKET filler = ::socket(AF_INET, SOCK_STREAM, 0);
  m_filler = asInt(filler);
  if (filler != INVALID_SOCKET &&
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    m_port = ntohs(address.sin_port);
}

StalledListener::~StalledListener() {
  if (m_filler >= 0) closesocket(static_cast<SOCKET>(m_filler));
  if (m_listener >= 0) closesocket(static_cast<SOCKET>(m_listener));
}

// Windows has no socketpair: a loopback connection and its accepted end.
SocketPair::SocketPair() {
  if (!socketsReady()) return;
  sockaddr_in address;
  // Backlog 1 holds the single connection from first until accept takes it; the listener is then
  // closed, since the pair is already established.
  SOCKET listener = listenOnLoopback(1, &address);
  if (listener == INVALID_SOCKET) return;
  SOCKET first = ::socket(AF_INET, SOCK_STREAM, 0);
  m_first = asInt(first);
  if (first != INVALID_SOCKET &&
      ::connect(first, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    m_second = asInt(::accept(listener, nullptr, nullptr));
  closesocket(listener);
}

SocketPair::~SocketPair() {
  if (m_first >= 0) closesocket(static_cast<SOCKET>(m_first));
  if (m_second >= 0) closesocket(static_cast<SOCKET>(m_second));
}

std::string SocketPair::receiveAtSecond(int ms) {
  SOCKET s = static_cast<SOCKET>(m_second);
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  // Splits ms into seconds and microseconds: 1500 ms becomes {1, 500000}.
  timeval wait{ms / 1000, (ms % 1000) * 1000};
  // Winsock ignores select's first argument; 0 or an error means nothing arrived in time and
  // yields an empty string.
  if (::select(0, &readable, nullptr, nullptr, &wait) <= 0) return "";
  char buffer[65536];
  int got = ::recv(s, buffer, sizeof buffer, 0);
  return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : "";
}

int refusedConnectionCode() { return WSAECONNREFUSED; }

}  // namespace testpeer
