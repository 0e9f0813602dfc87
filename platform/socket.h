// Stream sockets for the HTTP transport: TCP connections over IPv4 and IPv6, bounded
// waits and signal-safe send/receive. Windows Sockets needs a start-up/clean-up pair
// around the first and last connection, which the count of open connections drives; the
// transport keeps that count on every system so that tests can see every connection
// released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Counts a connection as open; the first one starts the socket library where the system
// needs that (Windows). 0, or the start-up's error (POSIX systems never fail here).
int socketAcquire();
// Counts a connection as closed.
void socketRelease();
// Connections counted as open right now.
int socketOpenCount();

// Makes a peer that closes its end harmless for writes that do not go through
// socketSend (TLS writes use write(2)): SIGPIPE is ignored for the whole process.
// The tools call it from their entry points.
void socketIgnoreSigpipe();

// One address of a host with its port (IPv4 or IPv6), as the resolver gives it.
struct SocketAddress {
  alignas(8) unsigned char bytes[128] = {};
  int length = 0;
  int family = 0;
};

// Resolves a host name or an address literal (dotted IPv4, IPv6 without brackets) for
// both address families, keeping the resolver's order (which puts the address the system
// prefers first). Returns 0, or the getaddrinfo error code (never 0) when the name does
// not resolve; an empty name never does.
int socketResolve(const char* host, int port, std::vector<SocketAddress>* addresses);

enum class SocketConnectFailure { None, NoSocket, Failed, Timeout };

// Connects to the first of the addresses that answers, trying them in their order: an
// attempt that has not connected within kSocketAttemptDelayMs lets the next one start
// while it goes on (a host whose IPv6 route drops packets must not cost the whole bound),
// and a failed one lets the next start at once. The whole connect waits at most
// timeoutSeconds (signals do not end the wait early): a host that drops the attempts must
// not hold a run for the system's own minutes-long limit. Returns the connected, blocking
// socket, or -1 with *failure telling why and socketLastError() the last attempt's error
// (ETIMEDOUT when the time ran out).
int socketConnectAny(const std::vector<SocketAddress>& addresses, int timeoutSeconds,
                     SocketConnectFailure* failure);
inline constexpr int kSocketAttemptDelayMs = 250;

// Creates a stream socket of the address family (close-on-exec). Returns the descriptor
// or -1 (error set).
int socketCreateStream(int family);

// Starts connecting a non-blocking socket: 0 when connected at once, 1 while the attempt
// is under way (wait with socketWaitConnecting), -1 when it failed (error set).
int socketConnectStart(int socket, const SocketAddress& address);

// Waits up to timeoutMs until one of the connecting sockets has connected or failed.
// Returns its index with *error 0 (connected) or the attempt's error, -1 when the time ran
// out, -2 on an error of the wait. A signal does not end the wait early.
int socketWaitConnecting(const std::vector<int>& sockets, int timeoutMs, int* error);

// Sets the error socketLastError() reports.
void socketSetLastError(int error);
// The system's error number for a connection attempt that ran out of time.
int socketTimedOutError();

enum class SocketWait { Ready, Timeout, Error };

// Waits up to timeoutSeconds for the socket to become readable (or writable). A signal
// during the wait does not end it early: the remaining time is waited again.
SocketWait socketWait(int socket, bool forWrite, int timeoutSeconds);

// The socket's pending error (SO_ERROR), 0 when none.
int socketPendingError(int socket);

// Sends what fits now, without blocking and without raising SIGPIPE, resuming after
// signals. Returns the count sent, or -1 (errno EAGAIN when nothing fits: wait again).
long socketSend(int socket, const void* data, size_t length);

// Receives (or peeks at) what is there, resuming after signals. Returns the count,
// 0 when the peer has closed, or -1.
long socketRecv(int socket, void* buffer, size_t length, bool peek);

// Bounds every blocking receive on the socket (the TLS library reads by itself).
int socketSetReceiveTimeout(int socket, int timeoutSeconds);

// Sends small writes at once (TCP_NODELAY) instead of holding them for the peer's
// acknowledgement. 0 or -1.
int socketSetNoDelay(int socket);

// Switches O_NONBLOCK on or off; the TLS layer drives a non-blocking socket and waits
// with socketWait itself so that signals and stalled peers are handled in one place.
int socketSetNonBlocking(int socket, bool on);

// Switches lingering off, shuts both directions down and closes the descriptor.
void socketShutdownClose(int socket);

// Closes a descriptor that was never fully connected. socketLastError() still tells why the
// connect failed afterwards.
void socketCloseOnly(int socket);

// The error number of the last failed socket call (errno).
int socketLastError();

// Whether a socketLastError() value says the peer refused the connection.
bool socketErrorIsRefused(int error);

// Whether the last failed call only found the socket not ready (EAGAIN, EWOULDBLOCK).
bool socketWouldBlock();
