// Stream sockets for the HTTP transport: IPv4 TCP connections, bounded waits and
// signal-safe send/receive. Windows needed a start-up/clean-up pair around the first
// and last connection; here only the count of open connections remains, which the
// transport keeps so that tests can see every connection released.
#pragma once

#include <cstddef>
#include <cstdint>

// Counts a connection as open (the first one would start the socket library on
// systems that need it). Always 0 here.
int socketAcquire();
// Counts a connection as closed.
void socketRelease();
// Connections counted as open right now.
int socketOpenCount();

// Makes a peer that closes its end harmless for writes that do not go through
// socketSend (TLS writes use write(2)): SIGPIPE is ignored for the whole process.
// The tools call it from their entry points.
void socketIgnoreSigpipe();

// Resolves a host name or dotted IPv4 text to an IPv4 address in network byte order.
// Returns 0, or the getaddrinfo error code (never 0) when the name does not resolve.
int socketResolveIpv4(const char* host, uint32_t* address);

// Creates an IPv4 stream socket (close-on-exec). Returns the descriptor or -1 (errno set).
int socketCreateStream();

// Connects to address:port (address in network byte order), waiting at most
// timeoutSeconds for the peer (signals do not end the wait early): a host that drops
// the connection attempts must not hold a run for the system's own minutes-long limit.
// Returns 0 or -1 (errno set; ETIMEDOUT when the time ran out).
int socketConnectIpv4(int socket, uint32_t address, int port, int timeoutSeconds);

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
