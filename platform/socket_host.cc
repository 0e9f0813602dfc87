// From a host name to a connected socket, the same on every system: resolving for both
// address families and racing the addresses in the resolver's order. Only the headers
// that declare getaddrinfo differ.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/socket.h"

static_assert(sizeof(sockaddr_storage) <= sizeof(SocketAddress::bytes),
              "a resolved address must fit SocketAddress");

int socketResolve(const char* host, int port, std::vector<SocketAddress>* addresses) {
  addresses->clear();
  // Windows resolves an empty name to the machine's own addresses: no host is no host.
  if (host == nullptr || host[0] == '\0') return EAI_NONAME;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  int rc = getaddrinfo(host, service.c_str(), &hints, &found);
  if (rc != 0) return rc;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_addr == nullptr || (entry->ai_family != AF_INET && entry->ai_family != AF_INET6))
      continue;
    if (entry->ai_addrlen > sizeof(SocketAddress::bytes)) continue;
    SocketAddress address;
    std::memcpy(address.bytes, entry->ai_addr, entry->ai_addrlen);
    address.length = static_cast<int>(entry->ai_addrlen);
    address.family = entry->ai_family;
    addresses->push_back(address);
  }
  freeaddrinfo(found);
  return addresses->empty() ? EAI_FAMILY : 0;
}

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from now to when, 0 when past; poll and select take an int, so a very long
// wait is waited in pieces, never as "forever".
int millisecondsUntil(Clock::time_point when) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 24LL * 3600 * 1000));
}

// The attempts under way; the ones that lose are closed with it.
struct Attempts {
  std::vector<int> sockets;
  ~Attempts() {
    for (int socket : sockets) socketCloseOnly(socket);
  }
};

}  // namespace

int socketConnectAny(const std::vector<SocketAddress>& addresses, int timeoutSeconds,
                     SocketConnectFailure* failure) {
  const auto deadline = Clock::now() + std::chrono::seconds(std::max(timeoutSeconds, 0));
  Attempts pending;
  size_t next = 0;
  bool created = false;
  int lastError = 0;
  auto nextStart = Clock::now();
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) {
      *failure = SocketConnectFailure::Timeout;
      socketSetLastError(socketTimedOutError());
      return -1;
    }
    if (next < addresses.size() && (pending.sockets.empty() || now >= nextStart)) {
      const SocketAddress& address = addresses[next++];
      const int socket = socketCreateStream(address.family);
      if (socket < 0) {
        // A family the system cannot use (IPv6 switched off) leaves the others.
        lastError = socketLastError();
        continue;
      }
      created = true;
      // Non-blocking, so the attempt is waited for with the caller's bound instead of the
      // system's SYN retries; the winner is blocking again, as callers expect.
      const int started =
          socketSetNonBlocking(socket, true) == 0 ? socketConnectStart(socket, address) : -1;
      if (started == 0 && socketSetNonBlocking(socket, false) == 0) {
        *failure = SocketConnectFailure::None;
        return socket;
      }
      if (started != 1) {
        lastError = socketLastError();
        socketCloseOnly(socket);
        continue;
      }
      pending.sockets.push_back(socket);
      nextStart = now + std::chrono::milliseconds(kSocketAttemptDelayMs);
      continue;
    }
    if (pending.sockets.empty()) {
      *failure = created ? SocketConnectFailure::Failed : SocketConnectFailure::NoSocket;
      socketSetLastError(lastError);
      return -1;
    }
    const auto waitEnd = next < addresses.size() ? std::min(nextStart, deadline) : deadline;
    int error = 0;
    const int ready = socketWaitConnecting(pending.sockets, millisecondsUntil(waitEnd), &error);
    if (ready == -2) {
      *failure = SocketConnectFailure::Failed;
      return -1;
    }
    if (ready < 0) continue;
    const int socket = pending.sockets[static_cast<size_t>(ready)];
    pending.sockets.erase(pending.sockets.begin() + ready);
    if (error == 0 && socketSetNonBlocking(socket, false) == 0) {
      *failure = SocketConnectFailure::None;
      return socket;
    }
    lastError = error != 0 ? error : socketLastError();
    socketCloseOnly(socket);
    // A refused attempt need not hold the next one back.
    nextStart = Clock::now();
  }
}
