#include "http/nuhttp_wire.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/cblock.h"
#include "base/nulog.h"
#include "base/textutil.h"
#include "http/nuhttp_codes.h"
#include "http/nuhttp_multipart.h"
#include "platform/socket.h"

namespace {

int g_io_timeout = 30;

// Waits for the socket within the I/O time-out. 0 when ready, else -3 or -2.
int waitSocket(int socket, bool forWrite) {
  SocketWait waited = socketWait(socket, forWrite, g_io_timeout);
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

// "Content-Length: %d": the colon right after the name, then any white space.
bool parseContentLength(std::string_view line, int* length) {
  line.remove_prefix(14);
  if (line.empty() || line.front() != ':') return false;
  line.remove_prefix(1);
  return scanInt(line, length);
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

// Reads the body until the peer closes, growing the block as it fills.
int readUntilClose(int socket, CText* out, size_t* received) {
  constexpr size_t kSpare = 128, kStep = 2048, kLowWater = 1024;
  size_t usable = kStep, got = 0;
  CText block(static_cast<char*>(std::malloc(usable + kSpare)));
  if (!block) return kWireNoMemory;
  for (;;) {
    long n = httpReadData(socket, block.get() + got, usable - got + 1);
    if (n < 0) return static_cast<int>(n);
    if (n == 0) break;
    got += static_cast<size_t>(n);
    if (usable - got < kLowWater) {
      size_t grown = got + kStep;
      char* bigger = static_cast<char*>(std::realloc(block.get(), grown + kSpare));
      if (bigger == nullptr) return kWireNoMemory;
      block.release();
      block.reset(bigger);
      usable = grown;
    }
  }
  block.get()[got] = '\0';
  *out = std::move(block);
  *received = got;
  return 0;
}

}  // namespace

void httpSetIoTimeout(int seconds) { g_io_timeout = seconds; }
int httpIoTimeout() { return g_io_timeout; }

int httpConnect(const char* host, int port) {
  // A port outside 1..65535 would be cut to 16 bits and reach some other service.
  if (host == nullptr || port <= 0 || port > 65535) return kWireBadArgument;
  uint32_t address = 0;
  int rc = socketResolveIpv4(host, &address);
  if (rc != 0) {
    trace("gethostbyname error[%d]host[%s]\n", rc, host);
    return kWireTimeout;
  }
  int socket = socketCreateStream();
  if (socket < 0) {
    trace("socket error[%d]\n", socketLastError());
    return kWireFailed;
  }
  if (socketConnectIpv4(socket, address, port, g_io_timeout) != 0) {
    const int error = socketLastError();
    trace("connect error[%d]\n", error);
    socketCloseOnly(socket);
    return error == ETIMEDOUT ? kWireConnectTimeout : kWireSocketError;
  }
  return socket;
}

long httpSend(int socket, const char* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    int waited = waitSocket(socket, true);
    if (waited != 0) return waited;
    long sent = socketSend(socket, data + done, length - done);
    if (sent < 0 && socketWouldBlock()) continue;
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
  bool basic = basicUser != nullptr && basicUser[0] != '\0';
  bool proxyAuth = proxyUser != nullptr && proxyUser[0] != '\0';
  if (basic && basicPassword == nullptr) {
    trace("httpWrite basic pwd %d\n", 0);
    return kWireBadArgument;
  }
  if (proxyAuth && proxyPassword == nullptr) {
    trace("httpWrite proxy pwd %d\n", 0);
    return kWireBadArgument;
  }
  char basicToken[kHttpAuthBufferSize] = "";
  char proxyToken[kHttpAuthBufferSize] = "";
  if (basic) {
    int rc = httpGetAuthBase64(basicUser, basicPassword, basicToken);
    if (rc != 0) return rc;
  }
  if (proxyAuth) {
    int rc = httpGetAuthBase64(proxyUser, proxyPassword, proxyToken);
    if (rc != 0) return rc;
  }
  bool multipart = httpAttachCount(attachments) > 0;
  bool hasBody = postData != nullptr || multipart;

  std::string line;
  line.reserve(256);
  std::string_view target = requestTarget(url, proxy, tunnel);
  if (method != nullptr && method[0] != '\0')
    line.assign(method);
  else
    line.assign(hasBody ? "POST" : "GET");
  line.append(" ").append(target).append(" HTTP/1.0\r\n");
  if (int rc = sendText(socket, send, line); rc != 0) return rc;

  HttpFormFields fields;
  std::string delimiter;
  if (multipart) {
    std::string lengthLine;
    int rc = httpPrepareMultipart(postData, attachments, &fields, &lengthLine, &delimiter);
    if (rc != 0) return rc;
    for (int i = 0; i < fields.count; ++i)
      if (!fieldNameAllowed(fields.names[i])) return kWireBadArgument;
    if ((rc = sendText(socket, send, lengthLine + "\r\n")) != 0) return rc;
  } else if (postData != nullptr) {
    char text[64];
    std::snprintf(text, sizeof text, "Content-Length: %.0f\r\n",
                  static_cast<double>(std::strlen(postData)));
    if (int rc = sendText(socket, send, text); rc != 0) return rc;
  }
  if (basic) {
    if (int rc = sendText(socket, send, std::string("Authorization: Basic ") + basicToken + "\r\n");
        rc != 0)
      return rc;
  }
  if (proxyAuth) {
    std::string text = std::string("Proxy-Authorization: Basic ") + proxyToken + "\r\n";
    if (int rc = sendText(socket, send, text); rc != 0) return rc;
  }
  for (int i = 0; i < extraCount; ++i) {
    size_t nameLength = std::strlen(extraNames[i]), valueLength = std::strlen(extraValues[i]);
    if (nameLength > kHttpHeaderNameMax || valueLength > kHttpHeaderValueMax) {
      trace("httpWrite argment size error [%d][%d=%d]\n", i, static_cast<int>(nameLength),
            static_cast<int>(valueLength));
      continue;
    }
    line.assign(extraNames[i]).append(": ").append(extraValues[i]).append("\r\n");
    if (int rc = sendText(socket, send, line); rc != 0) return rc;
  }
  if (multipart) {
    line.assign("Content-Type: multipart/form-data; boundary=")
        .append(std::string_view(delimiter).substr(2))
        .append("\r\n");
    if (int rc = sendText(socket, send, line); rc != 0) return rc;
  } else if (postData != nullptr && !contentTypeGiven) {
    if (int rc = sendText(socket, send, "Content-Type: application/x-www-form-urlencoded\r\n");
        rc != 0)
      return rc;
  }
  if (hostName != nullptr && hostName[0] != '\0') {
    line.assign("Host: ").append(hostName);
    if (!(port == 80 || (port == 443 && send != httpSend)))
      line.append(":").append(std::to_string(port));
    line.append("\r\n");
    if (int rc = sendText(socket, send, line); rc != 0) return rc;
  }
  if (int rc = sendText(socket, send, "\r\n"); rc != 0) return rc;

  if (multipart) return httpWriteMultipart(socket, &fields, attachments, delimiter.c_str(), send);
  if (postData != nullptr && postData[0] != '\0') return sendText(socket, send, postData);
  return 0;
}

bool HttpHeadParser::take(std::string_view line) {
  if (!has_status && startsWith(line, "HTTP")) {
    has_status = parseStatusLine(line, &status);
    return true;
  }
  if (want_length && content_length == 0 && startsWith(line, "Content-Length")) {
    int length = 0;
    if (parseContentLength(line, &length)) content_length = length;
    return true;
  }
  if (names != nullptr) {
    size_t colon = line.find(':');
    if (colon != std::string_view::npos)
      return appendHeader(names, values, count, line.substr(0, colon), line.substr(colon + 1));
  }
  return true;
}

void httpFreeHeaders(int count, char** names, char** values) {
  for (int i = 0; i < count; ++i) {
    if (names) std::free(names[i]);
    if (values) std::free(values[i]);
  }
  std::free(names);
  std::free(values);
}

int httpReadHead(int socket, char** body, size_t* length, char*** names, char*** values,
                 int* count) {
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
  for (;;) {
    int got = httpReadLine(socket, buffer);
    if (got < 0) return got;
    if (got == 0) break;
    // The rest of a cut line is never the empty line: a line of exactly the piece size
    // would otherwise end the head with its own "\r\n" and hand the following header
    // lines out as the body.
    bool endsHead = buffer[0] == '\r' || buffer[0] == '\n' || (got > 1 && buffer[1] == '\n');
    if (endsHead && !lineGoesOn) break;
    lineGoesOn = buffer[got - 1] != '\n';
    if (!head.take(std::string_view(buffer, static_cast<size_t>(got)))) return kWireNoMemory;
  }
  if (!head.has_status) return kWireFailed;
  long long announced = head.content_length;
  if (head.status >= 404) {
    if (length) *length = announced > 0 ? static_cast<size_t>(announced) : 0;
    return head.status;
  }
  int result = head.status == 200 ? 0 : head.status;
  if (body == nullptr) return result;
  if (announced > 0) {
    size_t wanted = static_cast<size_t>(announced);
    CText block(static_cast<char*>(std::malloc(wanted + 128)));
    if (!block) return kWireNoMemory;
    long got = httpReadData(socket, block.get(), wanted + 1);
    if (got < 0) return static_cast<int>(got);
    // Fewer bytes than announced means the connection broke off: never hand out a
    // truncated body as if it were whole.
    if (static_cast<size_t>(got) < wanted) {
      trace("recv short[%ld of %lld]\n", got, announced);
      return kWireFailed;
    }
    *body = block.release();
    *length = wanted;
    return result;
  }
  CText block;
  size_t received = 0;
  if (int rc = readUntilClose(socket, &block, &received); rc != 0) return rc;
  *body = block.release();
  *length = received;
  return 0;
}
