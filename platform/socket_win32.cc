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

int socketCreateStream(int family) {
  SOCKET s = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return -1;
  // Like close-on-exec: a process the tool might start does not inherit the connection.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<int>(s);
}

int socketConnectStart(int socket, const SocketAddress& address) {
  if (::connect(toSocket(socket), reinterpret_cast<const sockaddr*>(address.bytes),
                address.length) == 0)
    return 0;
  return WSAGetLastError() == WSAEWOULDBLOCK ? 1 : -1;
}

int socketWaitConnecting(const std::vector<int>& sockets, int timeoutMs, int* error) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    left = std::max<long long>(left, 0);
    // A connect that succeeded shows in the write set, one that failed in the exception set.
    fd_set done;
    fd_set failed;
    FD_ZERO(&done);
    FD_ZERO(&failed);
    for (int socket : sockets) {
      FD_SET(toSocket(socket), &done);
      FD_SET(toSocket(socket), &failed);
    }
    timeval limit{};
    limit.tv_sec = static_cast<long>(left / 1000);
    limit.tv_usec = static_cast<long>(left % 1000) * 1000;
    int rc = ::select(0, nullptr, &done, &failed, &limit);
    if (rc > 0) {
      for (size_t i = 0; i < sockets.size(); ++i) {
        const bool refused = FD_ISSET(toSocket(sockets[i]), &failed) != 0;
        if (!refused && !FD_ISSET(toSocket(sockets[i]), &done)) continue;
        *error = socketPendingError(sockets[i]);
        // Wine leaves SO_ERROR at 0 after a failed attempt: failed all the same, reason unknown.
        if (refused && *error == 0) *error = WSAENOTCONN;
        return static_cast<int>(i);
      }
    }
    if (rc == 0 && Clock::now() >= deadline) return -1;
    if (rc >= 0 || WSAGetLastError() == WSAEINTR) continue;
    return -2;
  }
}

void socketSetLastError(int error) { WSASetLastError(error); }

int socketTimedOutError() { return WSAETIMEDOUT; }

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
