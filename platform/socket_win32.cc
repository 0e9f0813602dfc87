#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>

#include "platform/socket.h"

namespace {

// Windows Sockets is started with the first open connection and cleaned up after the last.
int g_open_connections = 0;
// The start-up's own error: WSAGetLastError cannot be asked before a successful start-up.
int g_startup_error = 0;

// Windows cannot tell whether a socket is non-blocking; socketSend needs to know so that it
// can put a blocking socket back the way it found it.
std::mutex g_mode_mutex;
std::set<int> g_non_blocking;

SOCKET toSocket(int socket) { return static_cast<SOCKET>(socket); }

}  // namespace

int socketAcquire() {
  if (g_open_connections == 0) {
    WSADATA data;
    int rc = WSAStartup(MAKEWORD(2, 2), &data);
    if (rc != 0) {
      g_startup_error = rc;
      return rc;
    }
  }
  ++g_open_connections;
  return 0;
}

void socketRelease() {
  if (g_open_connections <= 0) return;
  if (--g_open_connections == 0) WSACleanup();
}

int socketOpenCount() { return g_open_connections; }

// Windows has no SIGPIPE: a write to a closed connection is an error return only.
void socketIgnoreSigpipe() {}

int socketResolveIpv4(const char* host, uint32_t* address) {
  in_addr dotted{};
  if (inet_pton(AF_INET, host, &dotted) == 1) {
    *address = dotted.s_addr;
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host, nullptr, &hints, &found);
  if (rc != 0) return rc;
  if (found == nullptr || found->ai_addr == nullptr || found->ai_family != AF_INET) {
    if (found) freeaddrinfo(found);
    return EAI_FAMILY;
  }
  *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return 0;
}

int socketCreateStream() {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return -1;
  // Like close-on-exec: a process the tool might start does not inherit the connection.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<int>(s);
}

int socketConnectIpv4(int socket, uint32_t address, int port, int timeoutSeconds) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<u_short>(port));
  peer.sin_addr.s_addr = address;
  // Non-blocking, so the attempt is waited for with the caller's bound instead of the
  // system's SYN retries; the socket is blocking again afterwards, as callers expect.
  if (socketSetNonBlocking(socket, true) != 0) return -1;
  int error = 0;
  if (::connect(toSocket(socket), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) {
      SocketWait waited = socketWait(socket, true, timeoutSeconds);
      if (waited == SocketWait::Timeout) {
        error = WSAETIMEDOUT;
      } else if (waited == SocketWait::Error) {
        error = WSAGetLastError();
      } else {
        error = socketPendingError(socket);
      }
    }
  }
  if (socketSetNonBlocking(socket, false) != 0 && error == 0) return -1;
  if (error != 0) {
    WSASetLastError(error);
    return -1;
  }
  return 0;
}

SocketWait socketWait(int socket, bool forWrite, int timeoutSeconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline =
      Clock::now() + std::chrono::seconds(timeoutSeconds < 0 ? 0 : timeoutSeconds);
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    long long leftMs = std::clamp<long long>(left.count(), 0, 24LL * 3600 * 1000);
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(toSocket(socket), &ready);
    FD_SET(toSocket(socket), &failed);
    timeval limit{};
    limit.tv_sec = static_cast<long>(leftMs / 1000);
    limit.tv_usec = static_cast<long>(leftMs % 1000) * 1000;
    // A failed connect shows in the exception set; the next call then reports it.
    int rc = forWrite ? ::select(0, nullptr, &ready, &failed, &limit)
                      : ::select(0, &ready, nullptr, &failed, &limit);
    if (rc > 0) return SocketWait::Ready;
    if (rc == 0 && Clock::now() >= deadline) return SocketWait::Timeout;
    if (rc == 0 || WSAGetLastError() == WSAEINTR) continue;
    return SocketWait::Error;
  }
}

int socketPendingError(int socket) {
  int error = 0;
  int size = sizeof error;
  if (::getsockopt(toSocket(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                   &size) != 0)
    return WSAGetLastError();
  return error;
}

long socketSend(int socket, const void* data, size_t length) {
  int chunk = static_cast<int>(std::min<size_t>(length, 0x40000000u));
  std::lock_guard<std::mutex> lock(g_mode_mutex);
  bool wasBlocking = g_non_blocking.count(socket) == 0;
  // Never blocks: a peer that stops reading is met by the caller's bounded wait.
  u_long on = 1;
  if (wasBlocking) ::ioctlsocket(toSocket(socket), FIONBIO, &on);
  int sent = ::send(toSocket(socket), static_cast<const char*>(data), chunk, 0);
  if (wasBlocking) {
    int error = WSAGetLastError();
    u_long off = 0;
    ::ioctlsocket(toSocket(socket), FIONBIO, &off);
    WSASetLastError(error);
  }
  return sent == SOCKET_ERROR ? -1 : static_cast<long>(sent);
}

long socketRecv(int socket, void* buffer, size_t length, bool peek) {
  int chunk = static_cast<int>(std::min<size_t>(length, 0x40000000u));
  int got = ::recv(toSocket(socket), static_cast<char*>(buffer), chunk, peek ? MSG_PEEK : 0);
  return got == SOCKET_ERROR ? -1 : static_cast<long>(got);
}

int socketSetReceiveTimeout(int socket, int timeoutSeconds) {
  DWORD limit = timeoutSeconds > 0 ? static_cast<DWORD>(timeoutSeconds) * 1000u : 0u;
  return ::setsockopt(toSocket(socket), SOL_SOCKET, SO_RCVTIMEO,
                      reinterpret_cast<const char*>(&limit), sizeof limit);
}

int socketSetNoDelay(int socket) {
  BOOL on = TRUE;
  return ::setsockopt(toSocket(socket), IPPROTO_TCP, TCP_NODELAY,
                      reinterpret_cast<const char*>(&on), sizeof on);
}

int socketSetNonBlocking(int socket, bool on) {
  u_long mode = on ? 1 : 0;
  if (::ioctlsocket(toSocket(socket), FIONBIO, &mode) != 0) return -1;
  std::lock_guard<std::mutex> lock(g_mode_mutex);
  if (on) {
    g_non_blocking.insert(socket);
  } else {
    g_non_blocking.erase(socket);
  }
  return 0;
}

namespace {

void forget(int socket) {
  std::lock_guard<std::mutex> lock(g_mode_mutex);
  g_non_blocking.erase(socket);
}

}  // namespace

void socketShutdownClose(int socket) {
  linger off{};
  off.l_onoff = 0;
  ::setsockopt(toSocket(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&off),
               sizeof off);
  ::shutdown(toSocket(socket), SD_BOTH);
  ::closesocket(toSocket(socket));
  forget(socket);
}

void socketCloseOnly(int socket) {
  // Wine's closesocket clears the last error even when it succeeds.
  const int error = WSAGetLastError();
  ::closesocket(toSocket(socket));
  forget(socket);
  WSASetLastError(error);
}

int socketLastError() {
  if (g_open_connections == 0 && g_startup_error != 0) return g_startup_error;
  int error = WSAGetLastError();
  // The transport tells a time-out by the C runtime's number, as on POSIX.
  return error == WSAETIMEDOUT ? ETIMEDOUT : error;
}

bool socketErrorIsRefused(int error) { return error == WSAECONNREFUSED; }

bool socketWouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK; }
