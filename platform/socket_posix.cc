#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include "platform/socket.h"

namespace {

int g_open_connections = 0;

}  // namespace

int socketAcquire() {
  ++g_open_connections;
  return 0;
}

void socketRelease() {
  if (g_open_connections > 0) --g_open_connections;
}

int socketOpenCount() { return g_open_connections; }

void socketIgnoreSigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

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

int socketCreateStream() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }

int socketConnectIpv4(int socket, uint32_t address, int port, int timeoutSeconds) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  peer.sin_addr.s_addr = address;
  // Non-blocking, so the attempt is waited for with the caller's bound instead of the
  // kernel's SYN retries; the socket is blocking again afterwards, as callers expect.
  if (socketSetNonBlocking(socket, true) != 0) return -1;
  int rc = ::connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
  if (rc != 0 && errno != EINPROGRESS && errno != EINTR) {
    int error = errno;
    socketSetNonBlocking(socket, false);
    errno = error;
    return -1;
  }
  if (rc != 0) {
    // In progress (an interrupted connect also goes on in the background).
    SocketWait waited = socketWait(socket, true, timeoutSeconds);
    int error = 0;
    if (waited == SocketWait::Timeout) {
      error = ETIMEDOUT;
    } else if (waited == SocketWait::Error) {
      error = errno;
    } else {
      error = socketPendingError(socket);
    }
    if (error != 0) {
      socketSetNonBlocking(socket, false);
      errno = error;
      return -1;
    }
  }
  if (socketSetNonBlocking(socket, false) != 0) return -1;
  return 0;
}

SocketWait socketWait(int socket, bool forWrite, int timeoutSeconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline =
      Clock::now() + std::chrono::seconds(timeoutSeconds < 0 ? 0 : timeoutSeconds);
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // poll takes an int: a very long time-out is waited in pieces, never as "forever".
    int leftMs = static_cast<int>(std::clamp<long long>(left.count(), 0, 24LL * 3600 * 1000));
    pollfd entry{socket, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    int rc = ::poll(&entry, 1, leftMs);
    if (rc > 0) {
      // A hang-up or error also makes the next call return at once; let it report.
      return SocketWait::Ready;
    }
    if (rc == 0 && Clock::now() >= deadline) return SocketWait::Timeout;
    if (rc == 0 || errno == EINTR) continue;
    return SocketWait::Error;
  }
}

int socketPendingError(int socket) {
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

long socketSend(int socket, const void* data, size_t length) {
  for (;;) {
    // Never blocks: a peer that stops reading is met by the caller's bounded wait.
    ssize_t sent = ::send(socket, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    return static_cast<long>(sent);
  }
}

long socketRecv(int socket, void* buffer, size_t length, bool peek) {
  for (;;) {
    ssize_t got = ::recv(socket, buffer, length, peek ? MSG_PEEK : 0);
    if (got < 0 && errno == EINTR) continue;
    return static_cast<long>(got);
  }
}

int socketSetReceiveTimeout(int socket, int timeoutSeconds) {
  timeval limit{};
  limit.tv_sec = timeoutSeconds;
  return ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

int socketSetNoDelay(int socket) {
  int on = 1;
  return ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int socketSetNonBlocking(int socket, bool on) {
  int flags = ::fcntl(socket, F_GETFL, 0);
  if (flags < 0) return -1;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(socket, F_SETFL, flags);
}

void socketShutdownClose(int socket) {
  linger off{};
  off.l_onoff = 0;
  ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &off, sizeof off);
  ::shutdown(socket, SHUT_RDWR);
  ::close(socket);
}

void socketCloseOnly(int socket) {
  const int error = errno;
  ::close(socket);
  errno = error;
}

int socketLastError() { return errno; }

bool socketErrorIsRefused(int error) { return error == ECONNREFUSED; }

bool socketWouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }
