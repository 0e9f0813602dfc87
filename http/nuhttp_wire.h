// HTTP/1.0 over one connected TCP socket: connect, write one request, read the reply.
// The functions keep no state but the process-wide I/O time-out. Results: a socket, a
// byte count, 0 or an HTTP status for success; a kWire* code (http/nuhttp_codes.h) for
// failure. Diagnostics go to trace().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/nuhttp_send.h"

class NUAttachFileList;

// Seconds that every wait for the socket may last. NuHttp::open sets it per request.
void httpSetIoTimeout(int seconds);
int httpIoTimeout();

// The whole reply head (status line and headers) must arrive within twice the I/O
// time-out from the request's end: a peer dripping one byte per wait would otherwise
// keep a run going for ever. Started when the request is out, stopped once the head
// is read; while it runs every wait is cut to the time left.
void httpStartHeadClock();
void httpStopHeadClock();
// Runs the head clock for as long as it lives.
struct HttpHeadClock {
  HttpHeadClock() { httpStartHeadClock(); }
  ~HttpHeadClock() { httpStopHeadClock(); }
  HttpHeadClock(const HttpHeadClock&) = delete;
  HttpHeadClock& operator=(const HttpHeadClock&) = delete;
};
// Seconds the next wait may last: the I/O time-out, or less while the head clock
// runs; 0 when the head's time is up.
int httpWaitSeconds();

// Bounds of a reply: the head, and a body kept in memory (a command's JSON reply).
inline constexpr uint64_t kHttpHeadMax = uint64_t{1} << 20;
inline constexpr uint64_t kHttpBodyMemoryDefault = uint64_t{16} << 20;
// Bytes taken from the connection per read, and written to a sink at once.
inline constexpr size_t kHttpReadChunk = size_t{256} << 10;

// Where the body of a 200 reply goes when it is not to be kept in memory (a download
// written to disk as it arrives).
class HttpBodySink {
 public:
  virtual ~HttpBodySink() = default;
  // The next bytes of the body; false stops the reply (kWireSinkFailed).
  virtual bool write(const char* data, size_t length) = 0;
};

// How a reply's body is taken: into the sink (a 200 reply's only), else into memory up
// to memoryLimit bytes (more fails with kWireReplyTooLarge, at once when announced).
struct HttpBodyPolicy {
  HttpBodySink* sink = nullptr;
  uint64_t memoryLimit = kHttpBodyMemoryDefault;
};

// One read of reply bytes for the body reader: the count, 0 when the peer has closed,
// or a negative code. The plain and the TLS connection each supply one.
class HttpReplySource {
 public:
  virtual long read(char* buffer, size_t size) = 0;

 protected:
  ~HttpReplySource() = default;
};

inline constexpr size_t kHttpLineBufferSize = 8192;  // httpReadLine's buffer
inline constexpr size_t kHttpLineMax = 8190;         // longest piece of a head line read at once
inline constexpr size_t kHttpAuthBufferSize = 341;   // httpGetAuthBase64's output
inline constexpr size_t kHttpHeaderNameMax = 64;
inline constexpr size_t kHttpHeaderValueMax = 8124;

// Opens a TCP connection to the host (a name, an IPv4 literal, or an IPv6 literal with or
// without brackets) over the first of its addresses that answers. Returns the socket, or
// -9 (no host, port not 1..65535), -3 (not resolved), -1 (no socket), -2 (connect
// failed), -130 (the connect took longer than the I/O time-out).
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

// One request as a caller of the transport describes it. The texts stay the caller's and
// must live through the call; a null text is absent.
struct HttpRequest {
  const char* url = nullptr;
  const char* postData = nullptr;  // the URL-encoded form; null: GET unless files are attached
  int timeout = 0;                 // seconds every wait may last
  // Null: a direct connection. Given, even empty, the request line names the whole URL
  // (unless tunnelled); only a non-empty one is connected to.
  const char* proxyHost = nullptr;
  int proxyPort = 0;
  const char* basicUser = nullptr;
  const char* basicPassword = nullptr;
  const char* proxyUser = nullptr;
  const char* proxyPassword = nullptr;
  int extraCount = 0;  // extra header lines, sent in array order
  const char* const* extraNames = nullptr;
  const char* const* extraValues = nullptr;
  const char* method = nullptr;  // null or empty: POST with a body, else GET
  // 1: an https URL through a proxy goes through a CONNECT tunnel; any other value sends
  // it to the proxy in the clear. Tunnelled unless a caller asks otherwise.
  int tunnel = 1;
};

// What a request gives back. The body is taken only when wantBody is set, the headers
// only with wantHeaders. The body is a NUL-terminated block from malloc (length its byte
// count), the headers arrays the caller frees with httpFreeHeaders; all of them stay as
// they were when the request fails before its reply is read.
struct HttpReply {
  bool wantBody = true;
  bool wantHeaders = false;
  char* body = nullptr;
  size_t length = 0;
  char** headerNames = nullptr;
  char** headerValues = nullptr;
  int headerCount = 0;
};

// Where httpWrite's request goes: the server's host and port as the connect found them,
// and whether a proxy carries it (the request line then names the whole URL).
struct HttpWireTarget {
  const char* hostName = nullptr;
  int port = 0;
  bool proxy = false;
};

// Writes the whole request: request line, headers, empty line, body (post data as
// given, or a multipart body when the attachment list has entries). The request's
// timeout, proxy host and port are the connection's business, not read here. A null
// send function means httpSend. 0 or the first negative code.
int httpWrite(int socket, const HttpRequest& request, const HttpWireTarget& target,
              NUAttachFileList* attachments, HttpSendFunction send);
// The same with every part of the request as an argument of its own.
int httpWrite(int socket, const char* url, const char* postData, const char* basicUser,
              const char* basicPassword, const char* proxyUser, const char* proxyPassword,
              const char* hostName, int port, NUAttachFileList* attachments, int extraCount,
              const char* const* extraNames, const char* const* extraValues, bool proxy,
              const char* method, HttpSendFunction send, int tunnel);

// Reads the status line, the header lines and, when body is given, the body.
// body and length go together; names, values and count go together (all may be null).
// Returns 0 for status 200, the status (below 404 with its body; 404 and above at
// once), or a negative code. A body that ends before its announced Content-Length is
// a failed receive (-1); a head cut off, without status line or with a broken length
// is kWireBrokenReply; a 200 reply chunked or compressed kWireReplyEncoded; a head over
// kHttpHeadMax or a body over the policy's bound kWireReplyTooLarge. With a sink in the
// policy a 200 reply's body goes there and *body stays null. The caller frees *body,
// every header string and both arrays with free().
int httpReadHead(int socket, char** body, size_t* length, char*** names, char*** values, int* count,
                 const HttpBodyPolicy* policy = nullptr);

// Frees the header arrays that httpReadHead or the TLS reader filled.
void httpFreeHeaders(int count, char** names, char** values);
// The value of the first header called name (compared without regard to case) among count
// names and values, or null.
const char* httpHeaderValue(int count, char* const* names, char* const* values, const char* name);

// Shared by the plain and the TLS reader: one head line at a time.
struct HttpHeadParser {
  bool has_status = false;
  int status = 0;
  bool want_length = false;  // the body is wanted: its length and codings are checked
  bool has_length = false;
  uint64_t content_length = 0;
  bool length_broken = false;  // malformed, or given twice with different values
  bool encoded = false;        // a transfer coding but identity, or a compression
  char*** names = nullptr;     // all three set when the caller wants the headers
  char*** values = nullptr;
  int* count = nullptr;

  // Takes one line (its line end included or not). False when memory ran out.
  bool take(std::string_view line);
  // After the head: 0, or why the body must not be taken (kWireBrokenReply; for a 200
  // reply kWireReplyEncoded).
  int check() const;
};

// Takes the body behind a checked head: exactly Content-Length bytes, else everything
// until the peer closes. `already` holds body bytes read together with the head. A 200
// reply's body goes to the policy's sink when there is one; any other into a block from
// malloc (NUL-terminated) within the policy's bound. shortCode is the result for a body
// that ends before its announced length. 0 or a negative code.
int httpTakeBody(HttpReplySource& source, const HttpHeadParser& head, std::string_view already,
                 const HttpBodyPolicy* policy, int shortCode, char** body, size_t* length);
