// HTTP/1.0 over one connected TCP socket: connect, write one request, read the reply.
// The functions keep no state but the process-wide I/O time-out. Results: a socket, a
// byte count, 0 or an HTTP status for success; a kWire* code (http/nuhttp_codes.h) for
// failure. Diagnostics go to trace().
#pragma once

#include <cstddef>
#include <string_view>

class NUAttachFileList;

// Writes bytes to the connection: returns the count written or a negative code.
// httpSend is the plain one; the TLS layer supplies another that ignores the socket.
using HttpSendFunction = long (*)(int socket, const char* data, size_t length);

// Seconds that every wait for the socket may last. NuHttp::open sets it per request.
void httpSetIoTimeout(int seconds);
int httpIoTimeout();

inline constexpr size_t kHttpLineBufferSize = 8192;  // httpReadLine's buffer
inline constexpr size_t kHttpLineMax = 8190;         // longest piece of a head line read at once
inline constexpr size_t kHttpAuthBufferSize = 341;   // httpGetAuthBase64's output
inline constexpr size_t kHttpHeaderNameMax = 64;
inline constexpr size_t kHttpHeaderValueMax = 8124;

// Opens an IPv4 TCP connection. Returns the socket, or -9 (no host, port not 1..65535),
// -3 (not resolved), -1 (no socket), -2 (connect failed), -130 (the connect took longer
// than the I/O time-out).
int httpConnect(const char* host, int port);

// Sends all bytes, waiting for writability before each piece. Total or -1/-2/-3.
long httpSend(int socket, const char* data, size_t length);

// Reads one line (line feed included) into a buffer of kHttpLineBufferSize bytes, never
// consuming bytes behind the line feed. A line longer than kHttpLineMax comes in pieces.
// Returns its length, 0 when the peer closed before sending anything, or -1/-2/-3.
int httpReadLine(int socket, char* buffer);

// Reads until size - 1 bytes have arrived or the peer closes; NUL-terminates.
// Returns the count, or -9 (size below 2 or above 2^31), -1, -2, -3.
long httpReadData(int socket, char* buffer, size_t size);

// Base64 of "user:password" into out (kHttpAuthBufferSize bytes). 0 or -9.
int httpGetAuthBase64(const char* user, const char* password, char* out);

// Writes the whole request: request line, headers, empty line, body (post data as
// given, or a multipart body when the attachment list has entries). A null send
// function means httpSend. 0 or the first negative code.
int httpWrite(int socket, const char* url, const char* postData, const char* basicUser,
              const char* basicPassword, const char* proxyUser, const char* proxyPassword,
              const char* hostName, int port, NUAttachFileList* attachments, int extraCount,
              const char* const* extraNames, const char* const* extraValues, bool proxy,
              const char* method, HttpSendFunction send, int tunnel);

// Reads the status line, the header lines and, when body is given, the body.
// body and length go together; names, values and count go together (all may be null).
// Returns 0 for status 200, the status (below 404 with its body when a length was
// announced; 404 and above at once), or a negative code. A body that ends before its
// announced Content-Length is a failed receive (-1). The caller frees *body, every
// header string and both arrays with free().
int httpReadHead(int socket, char** body, size_t* length, char*** names, char*** values,
                 int* count);

// Frees the header arrays that httpReadHead or the TLS reader filled.
void httpFreeHeaders(int count, char** names, char** values);

// Shared by the plain and the TLS reader: one head line at a time.
struct HttpHeadParser {
  bool has_status = false;
  int status = 0;
  bool want_length = false;
  long long content_length = 0;
  char*** names = nullptr;  // all three set when the caller wants the headers
  char*** values = nullptr;
  int* count = nullptr;

  // Takes one line (its line end included or not). False when memory ran out.
  bool take(std::string_view line);
};
