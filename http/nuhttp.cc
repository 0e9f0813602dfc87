#include "http/nuhttp.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/nulog.h"
#include "http/nuhttp_hostport.h"
#include "http/nuhttp_wire.h"
#include "platform/socket.h"

namespace {

constexpr const char kSource[] = "nuhttp";
constexpr size_t kHostNameSize = 256;
constexpr size_t kConnectRequestMax = 2048;

const char* orEmpty(const char* text) { return text ? text : ""; }
bool isEmpty(const char* text) { return text == nullptr || text[0] == '\0'; }

// What a CONNECT that did not give 200 means for the caller: the proxy's status like any
// HTTP status, shown as the proxy sent it (some proxies refuse their credentials with 401
// instead of 407; the debug log says it was the CONNECT), a time-out like any time-out,
// any other failure a failed tunnel.
int tunnelRefusal(int status) {
  if (status > 0) return status;
  if (status == kWireTimeout) return kHttpTimeout;
  return kHttpTunnel;
}

// The decimal port at text, read like atoi but held at the int bounds instead of
// wrapping: a port of 2^32 + 80 must stay out of range, not become 80.
int portNumber(const char* text) {
  const long long value = std::strtoll(text, nullptr, 10);
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

}  // namespace

NuHttp::~NuHttp() { close(); }

int NuHttp::request(const char* url, const char* postData, int timeout, char** body, size_t* length,
                    char*** headerNames, char*** headerValues, int* headerCount,
                    const char* proxyHost, int proxyPort, const char* basicUser,
                    const char* basicPassword, const char* proxyUser, const char* proxyPassword,
                    int extraCount, const char* const* extraNames, const char* const* extraValues,
                    const char* method, int tunnel) {
  m_log.clear();
  m_failure = NuFailure();
  char hostName[kHostNameSize] = "";
  int port = 0;
  int rc = open(url, timeout, proxyHost, proxyPort, proxyUser, proxyPassword, hostName,
                sizeof hostName, &port, tunnel);
  if (rc != 0) {
    log("\n[%s][%d]ret=[%d] url=[%s] timeout=[%d]", kSource, 148, rc, orEmpty(url), timeout);
    return rc;
  }
  rc = sendRequest(url, postData, hostName, port, basicUser, basicPassword, proxyHost, proxyUser,
                   proxyPassword, extraCount, extraNames, extraValues, method, tunnel);
  if (rc == 0) rc = readResponse(body, length, headerNames, headerValues, headerCount);
  close();
  return rc;
}

int NuHttp::open(const char* url, int timeout, const char* proxyHost, int proxyPort,
                 const char* proxyUser, const char* proxyPassword, char* hostName,
                 size_t hostNameSize, int* port, int tunnel) {
  if (url == nullptr) return kHttpBadArgument;
  // One connection per object: a connection still open would otherwise lose its
  // descriptor to the new one.
  close();
  httpSetIoTimeout(timeout);
  if (socketAcquire() != 0) {
    trace("WSAStartup error[%d]\n", socketLastError());
    log("\n[%s][%d]ret=[%d] timeout=[%d] errno=[%d]", kSource, 263, -1, timeout, socketLastError());
    return kHttpFailed;
  }
  if (proxyHost == nullptr) proxyPort = -1;
  int socket = connectUrl(url, proxyHost, proxyPort, hostName, hostNameSize, port);
  if (socket < 0) {
    log("\n[%s][%d]ret=[%d] url=[%s] proxyHost=[%s] proxyport=[%d] hostname=[%s] port=[%d]",
        kSource, 279, socket, url, orEmpty(proxyHost), proxyPort, hostName, *port);
    socketRelease();
    // A connect that ran out of time is a time-out like a silent server, not a bad URL.
    return socket == kHttpConnectTimeout ? kHttpTimeout : kHttpConnectFailed;
  }
  m_socket = socket;
  bool viaProxy = !isEmpty(proxyHost);
  if (!isHttpsUrl(url) || (viaProxy && tunnel != 1)) {
    m_state = kHttpStateOpen;
    return 0;
  }
  if (viaProxy) {
    char token[kHttpAuthBufferSize] = "";
    std::string authLine, hostLine;
    if (!isEmpty(proxyUser)) {
      int rc = httpGetAuthBase64(proxyUser, proxyPassword, token);
      if (rc != 0) {
        log("\n[%s][%d]ret=[%d]", kSource, 304, rc);
        releaseConnection();
        return kHttpTunnel;
      }
      authLine = std::string("Proxy-Authorization: Basic ") + token + "\r\n";
    }
    if (hostName[0] != '\0') {
      bool defaultPort = *port == 80 || (*port == 443 && std::strncmp(url, "https://", 8) == 0);
      hostLine = "Host: " + httpHostForHeader(hostName);
      if (!defaultPort) hostLine += ":" + std::to_string(*port);
      hostLine += "\r\n";
    }
    char connect[kConnectRequestMax];
    int written = std::snprintf(connect, sizeof connect, "CONNECT %s:%d HTTP/1.1\r\n%s%s\r\n",
                                httpHostForHeader(hostName).c_str(), *port, hostLine.c_str(),
                                authLine.c_str());
    size_t size = written < 0 ? 0 : std::min(static_cast<size_t>(written), sizeof connect - 1);
    long sent = httpSend(m_socket, connect, size);
    if (sent < 0) {
      log("\n[%s][%d]ret=[%d]", kSource, 331, static_cast<int>(sent));
      releaseConnection();
      return kHttpTunnel;
    }
    // Read line by line so that the TLS handshake bytes behind the head stay unread.
    int status = httpReadHead(m_socket, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (status != 0) {
      log("\n[%s][%d]status=[%d] proxyHost=[%s] proxyport=[%d]", kSource, 337, status, proxyHost,
          proxyPort);
      releaseConnection();
      return tunnelRefusal(status);
    }
  }
  int rc = sslConnect(m_socket, &m_ssl, &m_ssl_ctx, timeout, hostName);
  if (rc != 0) {
    releaseConnection();
    return rc;
  }
  m_state = kHttpStateOpen;
  return 0;
}

int NuHttp::connectUrl(const char* url, const char* proxyHost, int proxyPort, char* hostName,
                       size_t hostNameSize, int* port) {
  if (hostName != nullptr && hostNameSize > 0) hostName[0] = '\0';
  if (port != nullptr) *port = 0;
  if (hostName == nullptr || hostNameSize < kHostNameSize || port == nullptr)
    return kHttpUrlUnusable;
  bool viaProxy = !isEmpty(proxyHost);
  if (viaProxy && std::strlen(proxyHost) >= kHostNameSize) {
    log("\n[%s][%d] cproxyip=[%s] ", kSource, 408, proxyHost);
    return kHttpUrlUnusable;
  }
  if (isEmpty(url)) {
    log("\n[%s][%d] curl=[%s] ", kSource, 418, orEmpty(url));
    return kHttpUrlUnusable;
  }
  std::string host;
  int serverPort = 0;
  const char* scheme = std::strstr(url, "//");
  if (scheme != nullptr) {
    const char* start = scheme + 2;
    const char* end = std::strchr(start, '/');
    std::string part = end ? std::string(start, end) : std::string(start);
    if (part.size() > kHostNameSize - 1) {
      log("\n[%s][%d] chost=[%s] ", kSource, 439, part.c_str());
      return kHttpUrlUnusable;
    }
    HttpAuthority authority;
    if (!httpSplitAuthority(part, &authority)) {
      log("\n[%s][%d] chost=[%s] ", kSource, 439, part.c_str());
      return kHttpUrlUnusable;
    }
    serverPort = portNumber(authority.port.c_str());
    host = authority.host;
  } else {
    const char* serverName = std::getenv("SERVER_NAME");
    if (serverName != nullptr && std::strlen(serverName) >= kHostNameSize) {
      log("SERVER_NAME[%s]", serverName);
      return kHttpUrlUnusable;
    }
    host = orEmpty(serverName);
    const char* remotePort = std::getenv("REMOTE_PORT");
    if (remotePort != nullptr) serverPort = portNumber(remotePort);
  }
  if (serverPort == 0) serverPort = isHttpsUrl(url) ? 443 : 80;
  m_failure.host = host;
  m_failure.port = serverPort;
  if (viaProxy) {
    m_failure.proxyHost = proxyHost;
    m_failure.proxyPort = proxyPort;
  }
  int socket = viaProxy ? httpConnect(proxyHost, proxyPort) : httpConnect(host.c_str(), serverPort);
  if (socket < 0) {
    noteConnectFailure(socket);
    log("\n[%s][%d] ret=[%d] chost=[%s] iport=[%d] cprxhost=[%s] iprxport=[%d] errno=[%d]", kSource,
        501, socket, host.c_str(), serverPort, orEmpty(proxyHost), proxyPort, socketLastError());
    if (socket == kWireConnectTimeout) return kHttpConnectTimeout;
    return socket == kWireSocketError ? kHttpTcpConnect : kHttpFailed;
  }
  std::snprintf(hostName, hostNameSize, "%s", host.c_str());
  *port = serverPort;
  return socket;
}

int NuHttp::sendRequest(const char* url, const char* postData, const char* hostName, int port,
                        const char* basicUser, const char* basicPassword, const char* proxyHost,
                        const char* proxyUser, const char* proxyPassword, int extraCount,
                        const char* const* extraNames, const char* const* extraValues,
                        const char* method, int tunnel) {
  if (m_state != kHttpStateOpen) return kHttpWrongState;
  HttpSendFunction send = httpSend;
  if (isSsl()) {
    sslSetCurrentConnection(this);
    send = sslSend;
  }
  int rc = httpWrite(m_socket, url, postData, basicUser, basicPassword, proxyUser, proxyPassword,
                     hostName, port, &m_attach_list, extraCount, extraNames, extraValues,
                     proxyHost != nullptr, method, send, tunnel);
  if (rc == 0) {
    m_state = kHttpStateSent;
    return 0;
  }
  log("\n[%s][%d]ret=[%d] errno=[%d] url[%s]postdata[%s]basicuid[%s]basicpwd[%s]proxyuid[%s]"
      "proxypwd[%s]host[%s]port[%d]",
      kSource, 659, rc, socketLastError(), orEmpty(url), orEmpty(postData), orEmpty(basicUser),
      maskSecret(basicPassword).c_str(), orEmpty(proxyUser), maskSecret(proxyPassword).c_str(),
      orEmpty(hostName), port);
  return mapError(rc);
}

int NuHttp::readResponse(char** body, size_t* length, char*** headerNames, char*** headerValues,
                         int* headerCount) {
  if (m_state != kHttpStateSent) return kHttpWrongState;
  int rc = 0;
  if (isSsl()) {
    rc = sslReadResponse(m_ssl, body, length, headerNames, headerValues, headerCount);
  } else {
    // The first bytes are looked at before the head is read, so that a reply that turns
    // out not to be HTTP can be told for what it is.
    std::string start;
    rc = peekReplyStart(&start);
    if (rc == 0) {
      rc = httpReadHead(m_socket, body, length, headerNames, headerValues, headerCount,
                        &m_body_policy);
    }
    if (rc < 0) noteReplyFailure(rc, start);
  }
  if (rc != 0) {
    log("\n[%s][%d] ret=[%d] errno=[%d]", kSource, 746, rc, m_failure.systemError);
    rc = mapError(rc);
  }
  m_state = kHttpStateRead;
  return rc;
}

void NuHttp::close() {
  if (m_state == kHttpStateClosed) return;
  releaseConnection();
  m_state = kHttpStateClosed;
}

void NuHttp::releaseConnection() {
  if (m_ssl != nullptr || m_ssl_ctx != nullptr) {
    sslFree(m_ssl, m_ssl_ctx);
    m_ssl = nullptr;
    m_ssl_ctx = nullptr;
  }
  if (m_socket >= 0) {
    socketShutdownClose(m_socket);
    m_socket = -1;
    socketRelease();
  }
}

void NuHttp::log(const char* format, ...) {
  char text[8192];
  va_list args;
  va_start(args, format);
  int written = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (written <= 0) return;
  try {
    m_log.append(text);
  } catch (...) {
    // Out of memory: the log keeps what it had.
  }
}

void NuHttp::noteConnectFailure(int wireCode) {
  m_failure.systemError = wireCode == kWireTimeout ? 0 : socketLastError();
  switch (wireCode) {
    case kWireTimeout:  // httpConnect's code for a name that did not resolve
      m_failure.cause = NuFailureCause::kHostUnknown;
      break;
    case kWireConnectTimeout:
      m_failure.cause = NuFailureCause::kTimeout;
      break;
    case kWireSocketError:
      m_failure.cause = socketErrorIsRefused(m_failure.systemError)
                            ? NuFailureCause::kRefused
                            : NuFailureCause::kConnectFailed;
      break;
    default:
      break;
  }
}

int NuHttp::peekReplyStart(std::string* start) {
  SocketWait waited = socketWait(m_socket, false, httpIoTimeout());
  // A silent server is a time-out here already; waiting for it again in the head reader
  // would double the time the user waits.
  if (waited == SocketWait::Timeout && socketPendingError(m_socket) == 0) return kWireTimeout;
  if (waited != SocketWait::Ready) return 0;  // the head reader reports the error
  char bytes[kReplyStartMax];
  long got = socketRecv(m_socket, bytes, sizeof bytes, true);
  if (got > 0) start->assign(bytes, static_cast<size_t>(got));
  // Only a failed receive has an error number of its own; an orderly close has none.
  if (got < 0) m_failure.systemError = socketLastError();
  return 0;
}

void NuHttp::noteReplyFailure(int wireCode, const std::string& start) {
  if (wireCode == kWireTimeout) {
    m_failure.cause = NuFailureCause::kTimeout;
    return;
  }
  if (wireCode != kWireFailed && wireCode != kWireBrokenReply) return;
  const unsigned char first = start.empty() ? 0 : static_cast<unsigned char>(start[0]);
  if (start.empty()) {
    // Closed or reset before a byte came back (a TLS server resets a plain request).
    m_failure.cause = NuFailureCause::kClosedEmpty;
  } else if ((first == 0x15 || first == 0x16) && (start.size() < 2 || start[1] == 0x03)) {
    // An alert or handshake record: the port speaks TLS.
    m_failure.cause = NuFailureCause::kPlainAnsweredTls;
  } else if (start.compare(0, 5, "HTTP/", 0, std::min<size_t>(start.size(), 5)) != 0) {
    m_failure.cause = NuFailureCause::kNotHttp;
  }
  m_failure.replyStart = start;
}

bool NuHttp::isSsl() const { return m_ssl != nullptr; }

bool NuHttp::isHttpsUrl(const char* url) const {
  return url != nullptr && strncasecmp(url, "https://", 8) == 0;
}

int NuHttp::mapError(int code) const {
  switch (code) {
    case kWireNoMemory:
      return kHttpNoMemory;
    case kWireBadArgument:
      return kHttpBadArgument;
    case kWireBadFile:
      return kHttpBadFile;
    case kWireTimeout:
      return kHttpTimeout;
    case kWireSocketError:
      return kHttpSocketError;
    case kWireFailed:
      return kHttpFailed;
    default:
      return code;
  }
}
