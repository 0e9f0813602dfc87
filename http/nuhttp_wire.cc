#include "http/nuhttp_wire.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/cblock.h"
#include "base/nulog.h"
#include "base/textutil.h"
#include "http/nuhttp_codes.h"
#include "http/nuhttp_hostport.h"
#include "http/nuhttp_multipart.h"
#include "platform/socket.h"

namespace {

int g_io_timeout = 30;
// A form body up to this size goes out in the same write as the head.
constexpr size_t kSmallBody = 64 << 10;

using Clock = std::chrono::steady_clock;
bool g_head_clock = false;
Clock::time_point g_head_deadline;

// Waits for the socket within the I/O time-out (or what is left of the head's time).
// 0 when ready, else -3 or -2.
int waitSocket(int socket, bool forWrite) {
  int seconds = httpWaitSeconds();
  if (seconds <= 0) return kWireTimeout;
  SocketWait waited = socketWait(socket, forWrite, seconds);
  if (waited == SocketWait::Ready) return 0;
  int error = waited == SocketWait::Error ? socketLastError() : socketPendingError(socket);
  if (waited == SocketWait::Timeout && error == 0) return kWireTimeout;
  trace(forWrite ? "write select error[%d]\n" : "read select error[%d]\n", error);
  return kWireSocketError;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Reads the leading decimal integer the way "%d" would: white space, optional sign,
// digits. False when there is none or it does not fit an int.
bool scanInt(std::string_view& text, int* out) {
  size_t at = 0;
  while (at < text.size() && std::strchr(" \t\r\n\v\f", text[at]) != nullptr) ++at;
  if (at < text.size() && text[at] == '+') ++at;
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), value);
  if (ec != std::errc() || value < INT_MIN || value > INT_MAX) return false;
  *out = static_cast<int>(value);
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

// "HTTP/%d.%d %d": all three numbers must be there, and the status must be a
// three-digit code. Anything else is no status line: a status of 0 would pass for
// success, a negative one for one of the transport's own failure codes.
bool parseStatusLine(std::string_view line, int* status) {
  if (!startsWith(line, "HTTP/")) return false;
  line.remove_prefix(5);
  int major = 0, minor = 0, code = 0;
  if (!scanInt(line, &major) || line.empty() || line.front() != '.') return false;
  line.remove_prefix(1);
  if (!scanInt(line, &minor) || !scanInt(line, &code)) return false;
  if (code < 100 || code > 999) return false;
  *status = code;
  return true;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && std::strchr(" \t\r\n", text.front()) != nullptr) text.remove_prefix(1);
  while (!text.empty() && std::strchr(" \t\r\n", text.back()) != nullptr) text.remove_suffix(1);
  return text;
}

// Whether some element of a comma-separated header value (blanks around it ignored)
// makes matches hold.
template <typename Match>
bool anyListElement(std::string_view value, Match matches) {
  for (;;) {
    const size_t comma = value.find(',');
    if (matches(trimBlanks(value.substr(0, comma)))) return true;
    if (comma == std::string_view::npos) return false;
    value.remove_prefix(comma + 1);
  }
}

// HTTP/1.0 knows no transfer codings; one that a proxy adds (chunked) would put its
// framing into the data. Only "identity" (or no coding named) leaves the body as sent.
bool changesFraming(std::string_view transferEncoding) {
  return anyListElement(transferEncoding, [](std::string_view coding) {
    return !coding.empty() && !equalsIgnoringCase(coding, "identity");
  });
}

// A compressed body is not the data. Other words servers put here ("utf-8", "none")
// name no compression, and the body is taken as it came.
bool compressed(std::string_view contentEncoding) {
  return anyListElement(contentEncoding, [](std::string_view coding) {
    for (const char* name : {"gzip", "x-gzip", "deflate", "compress", "x-compress", "br", "zstd"})
      if (equalsIgnoringCase(coding, name)) return true;
    return false;
  });
}

// A Content-Length value: decimal digits only (no sign, no second number), fitting 63
// bits. Anything else is a length the reply cannot be measured by.
bool parseContentLength(std::string_view value, uint64_t* length) {
  value = trimBlanks(value);
  if (value.empty()) return false;
  uint64_t number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (number > (uint64_t{INT64_MAX} - digit) / 10) return false;  // beyond 2^63 - 1
    number = number * 10 + digit;
  }
  *length = number;
  return true;
}

bool isBlankValueByte(std::string_view value, size_t at, size_t* width) {
  char c = value[at];
  if (c == ' ' || c == '\r' || c == '\n') {
    *width = 1;
    return true;
  }
  if (value.substr(at, 3) == "\xE3\x80\x80") {  // ideographic space
    *width = 3;
    return true;
  }
  return false;
}

std::string trimHeaderValue(std::string_view value) {
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  size_t at = 0, width = 0;
  while (at < value.size() && isBlankValueByte(value, at, &width)) at += width;
  if (at == value.size()) return std::string();
  return std::string(value);
}

char* heapCopy(std::string_view text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

bool appendHeader(char*** names, char*** values, int* count, std::string_view name,
                  std::string_view value) {
  char* nameCopy = heapCopy(name);
  char* valueCopy = heapCopy(trimHeaderValue(value));
  size_t entries = static_cast<size_t>(*count) + 1;
  char** grownNames = nameCopy && valueCopy
                          ? static_cast<char**>(std::realloc(*names, entries * sizeof(char*)))
                          : nullptr;
  if (grownNames) *names = grownNames;
  char** grownValues =
      grownNames ? static_cast<char**>(std::realloc(*values, entries * sizeof(char*))) : nullptr;
  if (grownValues) *values = grownValues;
  if (grownValues == nullptr) {
    std::free(nameCopy);
    std::free(valueCopy);
    return false;
  }
  (*names)[*count] = nameCopy;
  (*values)[*count] = valueCopy;
  ++*count;
  return true;
}

bool validHeaderName(const char* name) {
  for (const char* p = name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
      return false;
  }
  return true;
}

bool validHeaderValue(const char* value) {
  for (const char* p = value; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// The request target: the path when not going through a proxy (or inside a tunnel
// to an https server), the whole URL when the proxy is to forward it.
std::string_view requestTarget(std::string_view url, bool proxy, int tunnel) {
  bool wantPath = !proxy || (tunnel == 1 && startsWith(url, "https://"));
  if (!wantPath) return url;
  size_t scheme = url.find("//");
  if (scheme == std::string_view::npos) return url;
  size_t slash = url.find('/', scheme + 2);
  if (slash == std::string_view::npos) return url;
  return url.substr(slash);
}

int sendText(int socket, HttpSendFunction send, std::string_view text) {
  long rc = send(socket, text.data(), text.size());
  return rc < 0 ? static_cast<int>(rc) : 0;
}

bool fieldNameAllowed(const char* name) {
  for (const char* p = name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == 0x7F || (c < 0x20 && c != '\t')) return false;
  }
  return true;
}

}  // namespace

void httpSetIoTimeout(int seconds) { g_io_timeout = seconds; }
int httpIoTimeout() { return g_io_timeout; }

void httpStartHeadClock() {
  g_head_clock = true;
  g_head_deadline = Clock::now() + std::chrono::seconds(2LL * std::max(g_io_timeout, 0));
}

void httpStopHeadClock() { g_head_clock = false; }

int httpWaitSeconds() {
  if (!g_head_clock) return g_io_timeout;
  auto left = std::chrono::ceil<std::chrono::seconds>(g_head_deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left, g_io_timeout));
}

int httpConnect(const char* host, int port) {
  // A port outside 1..65535 would be cut to 16 bits and reach some other service.
  if (host == nullptr || port <= 0 || port > 65535) return kWireBadArgument;
  std::vector<SocketAddress> addresses;
  int rc = socketResolve(httpBareHost(host).c_str(), port, &addresses);
  if (rc != 0) {
    trace("gethostbyname error[%d]host[%s]\n", rc, host);
    return kWireTimeout;
  }
  SocketConnectFailure failure = SocketConnectFailure::None;
  int socket = socketConnectAny(addresses, g_io_timeout, &failure);
  if (socket < 0) {
    const int error = socketLastError();
    if (failure == SocketConnectFailure::NoSocket) {
      trace("socket error[%d]\n", error);
      return kWireFailed;
    }
    trace("connect error[%d]\n", error);
    return failure == SocketConnectFailure::Timeout ? kWireConnectTimeout : kWireSocketError;
  }
  // Requests go out in whole pieces; Nagle's wait for the peer's delayed ACK would only
  // stall the small ones.
  socketSetNoDelay(socket);
  return socket;
}

long httpSend(int socket, const char* data, size_t length) {
  size_t done = 0;
  // Sends first and waits only when the socket's buffer is full: a poll before every
  // piece doubles the system calls of an upload.
  while (done < length) {
    long sent = socketSend(socket, data + done, length - done);
    if (sent < 0 && socketWouldBlock()) {
      int waited = waitSocket(socket, true);
      if (waited != 0) return waited;
      continue;
    }
    if (sent <= 0) {
      trace("send error[%d]\n", socketLastError());
      return kWireFailed;
    }
    done += static_cast<size_t>(sent);
  }
  return static_cast<long>(done);
}

int httpReadLine(int socket, char* buffer) {
  size_t held = 0;
  for (;;) {
    // Waiting before every peek, not only the first, bounds a peer that stalls mid-line.
    int waited = waitSocket(socket, false);
    if (waited != 0) return waited;
    long peeked = socketRecv(socket, buffer + held, kHttpLineMax - held, true);
    if (peeked < 0) {
      trace("recv error[%d]\n", socketLastError());
      return kWireFailed;
    }
    if (peeked == 0) break;
    const void* feed = std::memchr(buffer + held, '\n', static_cast<size_t>(peeked));
    size_t take = feed ? static_cast<size_t>(static_cast<const char*>(feed) - (buffer + held)) + 1
                       : static_cast<size_t>(peeked);
    long got = socketRecv(socket, buffer + held, take, false);
    if (got <= 0) {
      trace("recv error[%d]\n", socketLastError());
      return kWireFailed;
    }
    held += static_cast<size_t>(got);
    if (feed != nullptr && static_cast<size_t>(got) == take) break;
    if (held >= kHttpLineMax) break;
  }
  buffer[held] = '\0';
  return static_cast<int>(held);
}

long httpReadData(int socket, char* buffer, size_t size) {
  if (size < 2 || size > (size_t{1} << 31)) return kWireBadArgument;
  size_t held = 0;
  while (held < size - 1) {
    int waited = waitSocket(socket, false);
    if (waited != 0) return waited;
    long got = socketRecv(socket, buffer + held, size - 1 - held, false);
    if (got < 0) {
      trace("recv error[%d]\n", socketLastError());
      return kWireFailed;
    }
    if (got == 0) break;
    held += static_cast<size_t>(got);
  }
  buffer[held] = '\0';
  return static_cast<long>(held);
}

int httpGetAuthBase64(const char* user, const char* password, char* out) {
  if (user == nullptr || password == nullptr || out == nullptr) {
    trace("httpGetAuthBase64 %d,%d,%d\n", user != nullptr, password != nullptr, out != nullptr);
    return kWireBadArgument;
  }
  size_t userLength = std::strlen(user), passwordLength = std::strlen(password);
  if (userLength + passwordLength + 2 >= 256) {
    trace("httpGetAuthBase64 size %d,%d,%d\n", static_cast<int>(userLength),
          static_cast<int>(passwordLength), 256);
    return kWireBadArgument;
  }
  std::string pair = std::string(user) + ":" + password;
  base64Encode(pair.size(), reinterpret_cast<const unsigned char*>(pair.data()), out);
  return 0;
}

int httpWrite(int socket, const char* url, const char* postData, const char* basicUser,
              const char* basicPassword, const char* proxyUser, const char* proxyPassword,
              const char* hostName, int port, NUAttachFileList* attachments, int extraCount,
              const char* const* extraNames, const char* const* extraValues, bool proxy,
              const char* method, HttpSendFunction send, int tunnel) {
  return httpWrite(socket,
                   {.url = url,
                    .postData = postData,
                    .basicUser = basicUser,
                    .basicPassword = basicPassword,
                    .proxyUser = proxyUser,
                    .proxyPassword = proxyPassword,
                    .extraCount = extraCount,
                    .extraNames = extraNames,
                    .extraValues = extraValues,
                    .method = method,
                    .tunnel = tunnel},
                   {.hostName = hostName, .port = port, .proxy = proxy}, attachments, send);
}

int httpWrite(int socket, const HttpRequest& request, const HttpWireTarget& where,
              NUAttachFileList* attachments, HttpSendFunction send) {
  const char* url = request.url;
  const char* postData = request.postData;
  const int extraCount = request.extraCount;
  const char* const* extraNames = request.extraNames;
  const char* const* extraValues = request.extraValues;
  const char* hostName = where.hostName;
  const int port = where.port;
  if (url == nullptr) {
    trace("httpWrite url %d\n", 0);
    return kWireBadArgument;
  }
  if (send == nullptr) send = httpSend;
  bool contentTypeGiven = false;
  for (int i = 0; i < extraCount; ++i) {
    if (extraNames == nullptr || extraValues == nullptr) {
      trace("httpWrite argment error1 [%d=%d]\n", extraNames != nullptr, extraValues != nullptr);
      return kWireBadArgument;
    }
    if (extraNames[i] == nullptr || extraValues[i] == nullptr) {
      trace("httpWrite argment error2 [%d][%d=%d]\n", i, extraNames[i] != nullptr,
            extraValues[i] != nullptr);
      return kWireBadArgument;
    }
    if (!validHeaderName(extraNames[i]) || !validHeaderValue(extraValues[i]))
      return kWireBadArgument;
    if (std::strcmp(extraNames[i], "Content-Type") == 0) contentTypeGiven = true;
  }
  bool basic = request.basicUser != nullptr && request.basicUser[0] != '\0';
  bool proxyAuth = request.proxyUser != nullptr && request.proxyUser[0] != '\0';
  if (basic && request.basicPassword == nullptr) {
    trace("httpWrite basic pwd %d\n", 0);
    return kWireBadArgument;
  }
  if (proxyAuth && request.proxyPassword == nullptr) {
    trace("httpWrite proxy pwd %d\n", 0);
    return kWireBadArgument;
  }
  char basicToken[kHttpAuthBufferSize] = "";
  char proxyToken[kHttpAuthBufferSize] = "";
  if (basic) {
    int rc = httpGetAuthBase64(request.basicUser, request.basicPassword, basicToken);
    if (rc != 0) return rc;
  }
  if (proxyAuth) {
    int rc = httpGetAuthBase64(request.proxyUser, request.proxyPassword, proxyToken);
    if (rc != 0) return rc;
  }
  bool multipart = httpAttachCount(attachments) > 0;
  bool hasBody = postData != nullptr || multipart;

  // The whole head goes out in one write (a small request's body with it): a request
  // split into many small writes waits on the peer's acknowledgements.
  std::string head;
  head.reserve(512);
  std::string_view target = requestTarget(url, where.proxy, request.tunnel);
  if (request.method != nullptr && request.method[0] != '\0')
    head.assign(request.method);
  else
    head.assign(hasBody ? "POST" : "GET");
  head.append(" ").append(target).append(" HTTP/1.0\r\n");

  HttpFormFields fields;
  std::string delimiter;
  if (multipart) {
    std::string lengthLine;
    int rc = httpPrepareMultipart(postData, attachments, &fields, &lengthLine, &delimiter);
    if (rc != 0) return rc;
    for (int i = 0; i < fields.count; ++i)
      if (!fieldNameAllowed(fields.names[i])) return kWireBadArgument;
    head.append(lengthLine).append("\r\n");
  } else if (postData != nullptr) {
    head.append("Content-Length: ").append(std::to_string(std::strlen(postData))).append("\r\n");
  }
  if (basic) head.append("Authorization: Basic ").append(basicToken).append("\r\n");
  if (proxyAuth) head.append("Proxy-Authorization: Basic ").append(proxyToken).append("\r\n");
  for (int i = 0; i < extraCount; ++i) {
    size_t nameLength = std::strlen(extraNames[i]), valueLength = std::strlen(extraValues[i]);
    if (nameLength > kHttpHeaderNameMax || valueLength > kHttpHeaderValueMax) {
      trace("httpWrite argment size error [%d][%d=%d]\n", i, static_cast<int>(nameLength),
            static_cast<int>(valueLength));
      continue;
    }
    head.append(extraNames[i]).append(": ").append(extraValues[i]).append("\r\n");
  }
  if (multipart) {
    head.append("Content-Type: multipart/form-data; boundary=")
        .append(std::string_view(delimiter).substr(2))
        .append("\r\n");
  } else if (postData != nullptr && !contentTypeGiven) {
    head.append("Content-Type: application/x-www-form-urlencoded\r\n");
  }
  if (hostName != nullptr && hostName[0] != '\0') {
    head.append("Host: ").append(httpHostForHeader(hostName));
    if (!(port == 80 || (port == 443 && send != httpSend)))
      head.append(":").append(std::to_string(port));
    head.append("\r\n");
  }
  head.append("\r\n");
  bool bodyWithHead = !multipart && postData != nullptr && std::strlen(postData) <= kSmallBody;
  if (bodyWithHead) head.append(postData);
  // A multipart body goes out with its head, in as few writes as it takes.
  if (multipart)
    return httpWriteMultipart(socket, head, &fields, attachments, delimiter.c_str(), send);
  if (int rc = sendText(socket, send, head); rc != 0) return rc;

  if (!bodyWithHead && postData != nullptr && postData[0] != '\0')
    return sendText(socket, send, postData);
  return 0;
}

bool HttpHeadParser::take(std::string_view line) {
  if (!has_status && startsWith(line, "HTTP")) {
    has_status = parseStatusLine(line, &status);
    return true;
  }
  size_t colon = line.find(':');
  std::string_view name = colon == std::string_view::npos ? line : line.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
  if (want_length && colon != std::string_view::npos) {
    if (equalsIgnoringCase(name, "Content-Length")) {
      uint64_t length = 0;
      // Two different lengths leave no way to tell where the body ends.
      if (!parseContentLength(value, &length) || (has_length && length != content_length))
        length_broken = true;
      has_length = true;
      content_length = length;
      return true;
    }
    if (equalsIgnoringCase(name, "Transfer-Encoding") && changesFraming(value)) encoded = true;
    if (equalsIgnoringCase(name, "Content-Encoding") && compressed(value)) encoded = true;
  }
  if (names != nullptr && colon != std::string_view::npos)
    return appendHeader(names, values, count, name, value);
  return true;
}

int HttpHeadParser::check() const {
  if (!has_status || length_broken) return kWireBrokenReply;
  // Only a 200 reply's body is data; any other status is the answer, whatever its body.
  if (encoded && status == 200) return kWireReplyEncoded;
  return 0;
}

namespace {

// The body kept in memory: grows by doubling as bytes arrive, never sized by what the
// peer announces beyond the bound.
class MemoryBody {
 public:
  explicit MemoryBody(uint64_t limit) : m_limit(limit) {}
  int append(const char* data, size_t size) {
    if (size > m_limit || m_used > m_limit - size) return kWireReplyTooLarge;
    if (m_used + size + 1 > m_capacity) {
      size_t capacity = std::max<size_t>(m_capacity * 2, 64 << 10);
      while (capacity < m_used + size + 1) capacity *= 2;
      char* bigger = static_cast<char*>(std::realloc(m_block.get(), capacity));
      if (bigger == nullptr) return kWireNoMemory;
      m_block.release();
      m_block.reset(bigger);
      m_capacity = capacity;
    }
    std::memcpy(m_block.get() + m_used, data, size);
    m_used += size;
    return 0;
  }
  // Hands the NUL-terminated block over.
  int finish(char** body, size_t* length) {
    if (m_capacity < m_used + 1) {
      char* bigger = static_cast<char*>(std::realloc(m_block.get(), m_used + 1));
      if (bigger == nullptr) return kWireNoMemory;
      m_block.release();
      m_block.reset(bigger);
      m_capacity = m_used + 1;
    }
    m_block.get()[m_used] = '\0';
    *length = m_used;
    *body = m_block.release();
    return 0;
  }

 private:
  uint64_t m_limit;
  CText m_block;
  size_t m_used = 0;
  size_t m_capacity = 0;
};

}  // namespace

int httpTakeBody(HttpReplySource& source, const HttpHeadParser& head, std::string_view already,
                 const HttpBodyPolicy* policy, int shortCode, char** body, size_t* length) {
  HttpBodyPolicy defaults;
  if (policy == nullptr) policy = &defaults;
  HttpBodySink* sink = head.status == 200 ? policy->sink : nullptr;
  if (sink == nullptr && head.has_length && head.content_length > policy->memoryLimit) {
    trace("reply too large[%llu]\n", static_cast<unsigned long long>(head.content_length));
    return kWireReplyTooLarge;
  }
  uint64_t left = head.has_length ? head.content_length : UINT64_MAX;
  MemoryBody memory(policy->memoryLimit);
  std::vector<char> chunk;
  size_t held = 0;  // bytes in chunk not yet given to the sink
  auto keep = [&](const char* data, size_t size) -> int {
    if (sink == nullptr) return memory.append(data, size);
    if (held > 0 && held + size > chunk.size()) {
      if (!sink->write(chunk.data(), held)) return kWireSinkFailed;
      held = 0;
    }
    if (size >= chunk.size()) return sink->write(data, size) ? 0 : kWireSinkFailed;
    std::memcpy(chunk.data() + held, data, size);
    held += size;
    return 0;
  };
  try {
    chunk.resize(kHttpReadChunk);
  } catch (...) {
    return kWireNoMemory;
  }
  // Bytes read with the head: beyond an announced length they are not the body's.
  size_t first = static_cast<size_t>(std::min<uint64_t>(already.size(), left));
  if (first > 0) {
    if (int rc = keep(already.data(), first); rc != 0) return rc;
    left -= first;
  }
  // With a sink the bytes are read into a separate buffer, then handed on in large writes.
  std::vector<char> readBuffer;
  if (sink != nullptr) {
    try {
      readBuffer.resize(kHttpReadChunk);
    } catch (...) {
      return kWireNoMemory;
    }
  }
  char small[64 << 10];
  char* buffer = sink != nullptr ? readBuffer.data() : small;
  size_t bufferSize = sink != nullptr ? readBuffer.size() : sizeof small;
  while (left > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, bufferSize));
    long got = source.read(buffer, want);
    if (got < 0) return static_cast<int>(got);
    if (got == 0) {
      if (head.has_length) {
        trace("recv short[%llu left of %llu]\n", static_cast<unsigned long long>(left),
              static_cast<unsigned long long>(head.content_length));
        return shortCode;
      }
      break;
    }
    if (int rc = keep(buffer, static_cast<size_t>(got)); rc != 0) return rc;
    if (head.has_length) left -= static_cast<uint64_t>(got);
  }
  if (sink != nullptr) {
    if (held > 0 && !sink->write(chunk.data(), held)) return kWireSinkFailed;
    return 0;
  }
  return memory.finish(body, length);
}

void httpFreeHeaders(int count, char** names, char** values) {
  for (int i = 0; i < count; ++i) {
    if (names) std::free(names[i]);
    if (values) std::free(values[i]);
  }
  std::free(names);
  std::free(values);
}

const char* httpHeaderValue(int count, char* const* names, char* const* values, const char* name) {
  for (int i = 0; i < count && names != nullptr && values != nullptr; ++i) {
    if (names[i] != nullptr && equalsIgnoringCase(names[i], name)) return values[i];
  }
  return nullptr;
}

namespace {

class PlainSource : public HttpReplySource {
 public:
  explicit PlainSource(int socket) : m_socket(socket) {}
  long read(char* buffer, size_t size) override {
    int waited = waitSocket(m_socket, false);
    if (waited != 0) return waited;
    long got = socketRecv(m_socket, buffer, size, false);
    if (got < 0) {
      trace("recv error[%d]\n", socketLastError());
      return kWireFailed;
    }
    return got;
  }

 private:
  int m_socket;
};

}  // namespace

int httpReadHead(int socket, char** body, size_t* length, char*** names, char*** values, int* count,
                 const HttpBodyPolicy* policy) {
  if ((body == nullptr) != (length == nullptr)) {
    trace("httpReadHead recvdata %d,%d\n", body != nullptr, length != nullptr);
    return kWireBadArgument;
  }
  bool anyHeader = names || values || count;
  if (anyHeader && !(names && values && count)) {
    trace("httpReadHead heder %d,%d,%d\n", names != nullptr, values != nullptr, count != nullptr);
    return kWireBadArgument;
  }
  if (length) *length = 0;
  if (body) *body = nullptr;
  HttpHeadParser head;
  head.want_length = length != nullptr;
  if (anyHeader) {
    head.names = names;
    head.values = values;
    head.count = count;
  }
  char buffer[kHttpLineBufferSize];
  bool lineGoesOn = false;  // the last piece was cut off before its line feed
  bool ended = false;       // the empty line that ends the head came
  uint64_t headBytes = 0;
  std::optional<HttpHeadClock> clock;
  clock.emplace();
  for (;;) {
    int got = httpReadLine(socket, buffer);
    if (got < 0) return got;
    if (got == 0) break;
    headBytes += static_cast<uint64_t>(got);
    if (headBytes > kHttpHeadMax) return kWireReplyTooLarge;
    // The rest of a cut line is never the empty line: a line of exactly the piece size
    // would otherwise end the head with its own "\r\n" and hand the following header
    // lines out as the body.
    bool endsHead = buffer[0] == '\r' || buffer[0] == '\n' || (got > 1 && buffer[1] == '\n');
    if (endsHead && !lineGoesOn) {
      ended = true;
      break;
    }
    lineGoesOn = buffer[got - 1] != '\n';
    if (!head.take(std::string_view(buffer, static_cast<size_t>(got)))) return kWireNoMemory;
  }
  clock.reset();
  // Nothing at all is a failed receive; a head that breaks off is a broken reply, not a
  // reply without body.
  if (headBytes == 0) return kWireFailed;
  if (!ended && body != nullptr) return kWireBrokenReply;
  if (!head.has_status) return body != nullptr ? kWireBrokenReply : kWireFailed;
  if (head.status >= 404) {
    if (length) *length = static_cast<size_t>(std::min<uint64_t>(head.content_length, SIZE_MAX));
    return head.status;
  }
  int result = head.status == 200 ? 0 : head.status;
  if (body == nullptr) return result;
  if (int rc = head.check(); rc != 0) return rc;
  PlainSource source(socket);
  if (int rc = httpTakeBody(source, head, {}, policy, kWireFailed, body, length); rc != 0)
    return rc;
  return result;
}
