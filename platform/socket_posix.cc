/*
 * Thin POSIX wrappers over BSD sockets that give the shared socket interface integer handles,
 * errno-based errors and bounded waits. Connecting happens in two steps. socketConnectStart may
 * leave a connect running, and socketWaitConnecting then polls a set of such sockets for the first
 * to finish and reads its outcome through socketPendingError. Every wait fixes a steady-clock
 * deadline first and retries after EINTR or an early wake-up, so a signal neither shortens nor
 * lengthens it.
 */
#include <fcntl.h>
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

// Only a count: nothing is started or stopped as it reaches or leaves zero.
int g_open_connections = 0;

}  // namespace

int socketAcquire() {
  ++g_open_connections;
  return 0;
}

void socketRelease() {
  // Clamped at zero so an extra release cannot drive the count negative.
  if (g_open_connections > 0) --g_open_connections;
}

int socketOpenCount() { return g_open_connections; }

// A write to a peer that has closed would otherwise raise SIGPIPE and end the process; ignoring it
// turns that into an EPIPE error return.
void socketIgnoreSigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

int socketCreateStream(int family) {
  // SOCK_CLOEXEC keeps the descriptor out of any program started with exec.
  return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

int socketConnectStart(int socket, const SocketAddress& address) {
  const int rc = ::connect(socket, reinterpret_cast<const sockaddr*>(address.bytes),
                           static_cast<socklen_t>(address.length));
  // Returns 0 when connected at once, 1 when the connect goes on in the background (EINPROGRESS on
  // a non-blocking socket), and -1 on any other failure with errno left set.
  if (rc == 0) return 0;
  // An interrupted connect also goes on in the background.
  return errno == EINPROGRESS || errno == EINTR ? 1 : -1;
}

// Returns the index of the first socket whose connect finished, success or failure, with its
// SO_ERROR value (0 on success) in *error. Returns -1 once timeoutMs passes with none finished,
// and -2 when poll itself fails. A negative timeoutMs counts as 0: one poll that does not wait.
int socketWaitConnecting(const std::vector<int>& sockets, int timeoutMs, int* error) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  std::vector<pollfd> entries;
  for (int socket : sockets) entries.push_back(pollfd{socket, POLLOUT, 0});
  for (;;) {
    // Rounded up so a remainder of 2.4 ms polls for 3 ms instead of 2, and 0.3 ms does not become
    // a zero-time poll that spins.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    int rc = ::poll(entries.data(), entries.size(), static_cast<int>(std::max<long long>(left, 0)));
    if (rc > 0) {
      // A failed attempt shows as an error or hang-up, never as nothing.
      for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].revents == 0) continue;
        *error = socketPendingError(entries[i].fd);
        return static_cast<int>(i);
      }
    }
    // poll can return 0 a little before the deadline by this clock, so only a timeout confirmed
    // against the clock ends the wait; otherwise the remainder is polled.
    if (rc == 0 && Clock::now() >= deadline) return -1;
    if (rc >= 0 || errno == EINTR) continue;
    return -2;
  }
}

void socketSetLastError(int error) { errno = error; }

int socketTimedOutError() { return ETIMEDOUT; }

// Returns Ready when the socket is readable (or writable if forWrite), Timeout after
// timeoutSeconds, or Error when poll fails other than by EINTR; a negative time-out counts as 0.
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
  // Returns the pending error (0 for none), or getsockopt's own errno if the query fails, so any
  // nonzero result means failure.
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

long socketSend(int socket, const void* data, size_t length) {
  for (;;) {
    // Never blocks: a peer that stops reading is met by the caller's bounded wait.
    ssize_t sent = ::send(socket, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    // Only an interrupted send is retried; a short count or -1 with any other errno goes back to
    // the caller, who can test socketWouldBlock.
    if (sent < 0 && errno == EINTR) continue;
    return static_cast<long>(sent);
  }
}

long socketRecv(int socket, void* buffer, size_t length, bool peek) {
  for (;;) {
    // With peek the data stays queued for the next read.
    ssize_t got = ::recv(socket, buffer, length, peek ? MSG_PEEK : 0);
    if (got < 0 && errno == EINTR) continue;
    return static_cast<long>(got);
  }
}

int socketSetReceiveTimeout(int socket, int timeoutSeconds) {
  timeval limit{};
  // Whole seconds only; 0 means recv waits without a limit.
  limit.tv_sec = timeoutSeconds;
  return ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

int socketSetNoDelay(int socket) {
  int on = 1;
  // Turns off Nagle's algorithm so small writes leave at once.
  return ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int socketSetNonBlocking(int socket, bool on) {
  int flags = ::fcntl(socket, F_GETFL, 0);
  if (flags < 0) return -1;
  // Changes only O_NONBLOCK and keeps the descriptor's other status flags.
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(socket, F_SETFL, flags);
}

void socketShutdownClose(int socket) {
  // With lingering off, close returns at once; shutdown first ends both directions for the peer.
  linger off{};
  off.l_onoff = 0;
  ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &off, sizeof off);
  ::shutdown(socket, SHUT_RDWR);
  ::close(socket);
}

void socketCloseOnly(int socket) {
  // errno is saved around close so the error that led to closing survives for socketLastError.
  const int error = errno;
  ::close(socket);
  errno = error;
}

int socketLastError() { return errno; }

bool socketErrorIsRefused(int error) { return error == ECONNREFUSED; }

// POSIX lets EAGAIN and EWOULDBLOCK differ, so both are checked.
bool socketWouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }
