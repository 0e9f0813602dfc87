/*
 * Performs one HTTP exchange per request: open, send, read, close. exchange clears the log and
 * failure record, then calls open. open uses connectUrl to find the host and port, from the URL or
 * the environment, and connects directly or to a proxy. It then adds a CONNECT tunnel and a TLS
 * handshake where the URL and settings call for them. sendRequest writes through plain httpSend,
 * or through sslSend, which finds this object via g_current_tls. readResponse peeks at the reply's
 * first bytes to classify failures, then reads it. m_state moves from closed to open, sent and
 * read, and each step refuses the wrong state.
 */
#include "http/nuhttp.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/nulog.h"
#include "http/nuhttp_hostport.h"
#include "http/nuhttp_log_sites.h"
#include "http/nuhttp_wire.h"
#include "platform/socket.h"

namespace {

constexpr const char kSource[] = "nuhttp";
// The client certificate's log lines keep the source name of the TLS lines.
constexpr const char kSslSource[] = "nuhttp_ssl";
// Host name buffers hold 255 characters plus the terminator; connectUrl refuses smaller buffers
// and longer names.
constexpr size_t kHostNameSize = 256;
// Bound on the CONNECT request text; open cuts longer text to this size before sending.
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
  // Text with no digits gives 0, which connectUrl then replaces by the scheme's default port.
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// The current TLS connection: the object whose connection the TLS send function writes
// to, one request at a time. Set by sendRequest, read by sslSend, nowhere else.
NuHttp* g_current_tls = nullptr;

// NuHttp as the TLS functions' log sink: its log text and TLS error text.
class TlsLogOf final : public TlsLogSink {
 public:
  explicit TlsLogOf(NuHttp& http) : m_http(http) {}
  void collectErrors() override { m_http.collectSslErrors(); }
  const char* errorText() const override {
    const char* text = m_http.sslErrorText();
    return text != nullptr ? text : "";
  }
  // The text goes through "%s" so that percent signs in TLS messages are not read as format
  // directives.
  void write(const char* text) override { m_http.log("%s", text); }

 private:
  NuHttp& m_http;
};

// The TLS send function httpWrite gets: the socket is not used, the current TLS
// connection is.
long sslSend(int, const char* data, size_t length) {
  NuHttp* http = g_current_tls;
  // Without a current connection the send reports kHttpSslSend and writes nothing.
  if (http == nullptr) return kHttpSslSend;
  TlsLogOf log(*http);
  return tlsSend(http->tlsConnection(), data, length, log);
}

}  // namespace

NuHttp::~NuHttp() { close(); }

// Packs the separate arguments into an HttpRequest; members not named keep their defaults.
int NuHttp::request(const char* url, const char* postData, int timeout, char** body, size_t* length,
                    char*** headerNames, char*** headerValues, int* headerCount,
                    const char* proxyHost, int proxyPort, const char* basicUser,
                    const char* basicPassword, const char* proxyUser, const char* proxyPassword,
                    int extraCount, const char* const* extraNames, const char* const* extraValues,
                    const char* method, int tunnel) {
  return exchange({.url = url,
                   .postData = postData,
                   .timeout = timeout,
                   .proxyHost = proxyHost,
                   .proxyPort = proxyPort,
                   .basicUser = basicUser,
                   .basicPassword = basicPassword,
                   .proxyUser = proxyUser,
                   .proxyPassword = proxyPassword,
                   .extraCount = extraCount,
                   .extraNames = extraNames,
                   .extraValues = extraValues,
                   .method = method,
                   .tunnel = tunnel},
                  body, length, headerNames, headerValues, headerCount);
}

int NuHttp::request(const HttpRequest& request, HttpReply* reply) {
  // Only the outputs the reply asks for are passed on; the rest go as null, so nothing is taken
  // for them. With a null reply, only the status comes back.
  const bool body = reply != nullptr && reply->wantBody;
  const bool headers = reply != nullptr && reply->wantHeaders;
  return exchange(request, body ? &reply->body : nullptr, body ? &reply->length : nullptr,
                  headers ? &reply->headerNames : nullptr, headers ? &reply->headerValues : nullptr,
                  headers ? &reply->headerCount : nullptr);
}

int NuHttp::exchange(const HttpRequest& request, char** body, size_t* length, char*** headerNames,
                     char*** headerValues, int* headerCount) {
  // Both are reset first, so after the call they describe this request alone.
  m_log.clear();
  m_failure = NuFailure();
  char hostName[kHostNameSize] = "";
  int port = 0;
  int rc =
      open(request.url, request.timeout, request.proxyHost, request.proxyPort, request.proxyUser,
           request.proxyPassword, hostName, sizeof hostName, &port, request.tunnel);
  if (rc != 0) {
    log("\n[%s][%d]ret=[%d] url=[%s] timeout=[%d]", kSource, kLogOpenFailed, rc,
        orEmpty(request.url), request.timeout);
    return rc;
  }
  // The reply is read only after a complete send.
  rc = sendRequest(request, hostName, port);
  if (rc == 0) rc = readResponse(body, length, headerNames, headerValues, headerCount);
  // The connection is closed whatever the result, so each exchange uses a fresh connection.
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
  // The time-out governs the wire layer's reads and writes from here on; peekReplyStart reads it
  // back through httpIoTimeout.
  httpSetIoTimeout(timeout);
  // Each successful socketAcquire is paired with a socketRelease: here on a failed connect,
  // otherwise in releaseConnection.
  if (socketAcquire() != 0) {
    trace("WSAStartup error[%d]\n", socketLastError());
    log("\n[%s][%d]ret=[%d] timeout=[%d] errno=[%d]", kSource, kLogSocketStartup, -1, timeout,
        socketLastError());
    return kHttpFailed;
  }
  // Without a proxy host the port shows as -1 in the log; connectUrl ignores it.
  if (proxyHost == nullptr) proxyPort = -1;
  int socket = connectUrl(url, proxyHost, proxyPort, hostName, hostNameSize, port);
  if (socket < 0) {
    log("\n[%s][%d]ret=[%d] url=[%s] proxyHost=[%s] proxyport=[%d] hostname=[%s] port=[%d]",
        kSource, kLogConnectUrlFailed, socket, url, orEmpty(proxyHost), proxyPort, hostName, *port);
    socketRelease();
    // A connect that ran out of time is a time-out like a silent server, not a bad URL.
    return socket == kHttpConnectTimeout ? kHttpTimeout : kHttpConnectFailed;
  }
  m_socket = socket;
  bool viaProxy = !isEmpty(proxyHost);
  // Plain http needs no more steps, and neither does https through a proxy unless tunnel is 1. For
  // example, an https URL with a proxy and tunnel 0 opens no TLS, and the request goes as plain
  // text to the proxy.
  if (!isHttpsUrl(url) || (viaProxy && tunnel != 1)) {
    m_state = kHttpStateOpen;
    return 0;
  }
  if (viaProxy) {
    char token[kHttpAuthBufferSize] = "";
    std::string authLine, hostLine;
    if (!isEmpty(proxyUser)) {
      // The proxy credentials are encoded into token; a failure aborts the tunnel before anything
      // is sent.
      int rc = httpGetAuthBase64(proxyUser, proxyPassword, token);
      if (rc != 0) {
        log("\n[%s][%d]ret=[%d]", kSource, kLogTunnelAuth, rc);
        releaseConnection();
        return kHttpTunnel;
      }
      authLine = std::string("Proxy-Authorization: Basic ") + token + "\r\n";
    }
    // The Host line is left out when no host name was found. The port is appended unless it is a
    // default: 80 always, and 443 only for an https URL. For example, host srv with port 8443
    // gives "Host: srv:8443".
    if (hostName[0] != '\0') {
      bool defaultPort = *port == 80 || (*port == 443 && std::strncmp(url, "https://", 8) == 0);
      hostLine = "Host: " + httpHostForHeader(hostName);
      if (!defaultPort) hostLine += ":" + std::to_string(*port);
      hostLine += "\r\n";
    }
    char connect[kConnectRequestMax];
    // The request line names the server, not the proxy; the Host and auth lines, each with its own
    // CRLF, come before the blank line that ends the head.
    int written = std::snprintf(connect, sizeof connect, "CONNECT %s:%d HTTP/1.1\r\n%s%s\r\n",
                                httpHostForHeader(hostName).c_str(), *port, hostLine.c_str(),
                                authLine.c_str());
    // snprintf returns the length it wanted. A negative result sends nothing, and a longer result
    // sends only what fitted into the buffer.
    size_t size = written < 0 ? 0 : std::min(static_cast<size_t>(written), sizeof connect - 1);
    long sent = httpSend(m_socket, connect, size);
    if (sent < 0) {
      log("\n[%s][%d]ret=[%d]", kSource, kLogTunnelSend, static_cast<int>(sent));
      releaseConnection();
      return kHttpTunnel;
    }
    // Read line by line so that the TLS handshake bytes behind the head stay unread.
    int status = httpReadHead(m_socket, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Any status but 0 fails the tunnel: a positive proxy status or a negative wire code, which
    // tunnelRefusal turns into the caller's result.
    if (status != 0) {
      log("\n[%s][%d]status=[%d] proxyHost=[%s] proxyport=[%d]", kSource, kLogTunnelRefused, status,
          proxyHost, proxyPort);
      releaseConnection();
      return tunnelRefusal(status);
    }
  }
  // The handshake runs on the direct socket or inside the tunnel; hostName is the server's name
  // even when a proxy carries the connection.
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
  // The outputs are cleared first, so every failure return leaves them empty.
  if (hostName != nullptr && hostNameSize > 0) hostName[0] = '\0';
  if (port != nullptr) *port = 0;
  if (hostName == nullptr || hostNameSize < kHostNameSize || port == nullptr)
    return kHttpUrlUnusable;
  bool viaProxy = !isEmpty(proxyHost);
  if (viaProxy && std::strlen(proxyHost) >= kHostNameSize) {
    log("\n[%s][%d] cproxyip=[%s] ", kSource, kLogProxyHostTooLong, proxyHost);
    return kHttpUrlUnusable;
  }
  if (isEmpty(url)) {
    log("\n[%s][%d] curl=[%s] ", kSource, kLogNoUrl, orEmpty(url));
    return kHttpUrlUnusable;
  }
  std::string host;
  int serverPort = 0;
  // The authority runs from the first "//" to the next slash. A URL without "//" takes its host
  // from SERVER_NAME and its port from REMOTE_PORT.
  const char* scheme = std::strstr(url, "//");
  if (scheme != nullptr) {
    const char* start = scheme + 2;
    const char* end = std::strchr(start, '/');
    std::string part = end ? std::string(start, end) : std::string(start);
    // An authority longer than 255 characters is refused before it is split.
    if (part.size() > kHostNameSize - 1) {
      log("\n[%s][%d] chost=[%s] ", kSource, kLogHostUnusable, part.c_str());
      return kHttpUrlUnusable;
    }
    HttpAuthority authority;
    if (!httpSplitAuthority(part, &authority)) {
      log("\n[%s][%d] chost=[%s] ", kSource, kLogHostUnusable, part.c_str());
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
  // The target is recorded before connecting, so a failed connect still reports where it was
  // going.
  m_failure.host = host;
  m_failure.port = serverPort;
  if (viaProxy) {
    m_failure.proxyHost = proxyHost;
    m_failure.proxyPort = proxyPort;
  }
  // Through a proxy the TCP connection goes to the proxy; the server's host and port still go out
  // through hostName and port for the Host header and TLS.
  int socket = viaProxy ? httpConnect(proxyHost, proxyPort) : httpConnect(host.c_str(), serverPort);
  if (socket < 0) {
    noteConnectFailure(socket);
    log("\n[%s][%d] ret=[%d] chost=[%s] iport=[%d] cprxhost=[%s] iprxport=[%d] errno=[%d]", kSource,
        kLogConnectFailed, socket, host.c_str(), serverPort, orEmpty(proxyHost), proxyPort,
        socketLastError());
    // A connect time-out becomes kHttpConnectTimeout, which open reports as kHttpTimeout. A socket
    // error becomes kHttpTcpConnect, and anything else kHttpFailed.
    if (socket == kWireConnectTimeout) return kHttpConnectTimeout;
    return socket == kWireSocketError ? kHttpTcpConnect : kHttpFailed;
  }
  // Both branches keep host under 256 characters, so it fits the buffer checked above.
  std::snprintf(hostName, hostNameSize, "%s", host.c_str());
  *port = serverPort;
  return socket;
}

int NuHttp::sendRequest(const char* url, const char* postData, const char* hostName, int port,
                        const char* basicUser, const char* basicPassword, const char* proxyHost,
                        const char* proxyUser, const char* proxyPassword, int extraCount,
                        const char* const* extraNames, const char* const* extraValues,
                        const char* method, int tunnel) {
  // timeout and proxyPort are left at their defaults here: the connection is already open, and
  // only the request text is built from this form.
  return sendRequest({.url = url,
                      .postData = postData,
                      .proxyHost = proxyHost,
                      .basicUser = basicUser,
                      .basicPassword = basicPassword,
                      .proxyUser = proxyUser,
                      .proxyPassword = proxyPassword,
                      .extraCount = extraCount,
                      .extraNames = extraNames,
                      .extraValues = extraValues,
                      .method = method,
                      .tunnel = tunnel},
                     hostName, port);
}

int NuHttp::sendRequest(const HttpRequest& request, const char* hostName, int port) {
  // Only a connection that open left ready may be written. After one send the state is
  // kHttpStateSent, so a second send on the same connection is refused.
  if (m_state != kHttpStateOpen) return kHttpWrongState;
  HttpSendFunction send = httpSend;
  // Over TLS the wire writer gets sslSend, which ignores the socket and writes to this object's
  // TLS connection through g_current_tls.
  if (isSsl()) {
    g_current_tls = this;
    send = sslSend;
  }
  // The flag is set before writing, so a write that fails part way still counts as a request that
  // was attempted.
  m_failure.requestSent = true;
  int rc = httpWrite(m_socket, request,
                     {.hostName = hostName, .port = port, .proxy = request.proxyHost != nullptr},
                     &m_attach_list, send);
  if (rc == 0) {
    m_state = kHttpStateSent;
    return 0;
  }
  // The passwords are logged only through maskSecret; the other request fields appear as given.
  log("\n[%s][%d]ret=[%d] errno=[%d] url[%s]postdata[%s]basicuid[%s]basicpwd[%s]proxyuid[%s]"
      "proxypwd[%s]host[%s]port[%d]",
      kSource, kLogSendFailed, rc, socketLastError(), orEmpty(request.url),
      orEmpty(request.postData), orEmpty(request.basicUser),
      maskSecret(request.basicPassword).c_str(), orEmpty(request.proxyUser),
      maskSecret(request.proxyPassword).c_str(), orEmpty(hostName), port);
  return mapError(rc);
}

int NuHttp::readResponse(char** body, size_t* length, char*** headerNames, char*** headerValues,
                         int* headerCount) {
  // A read needs a completed send; the state after any read blocks a second read.
  if (m_state != kHttpStateSent) return kHttpWrongState;
  int rc = 0;
  if (isSsl()) {
    // The TLS path neither peeks at the reply nor classifies its failures here.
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
    // Only negative wire codes are classified; a positive HTTP status is a reply, not a broken
    // connection.
    if (rc < 0) noteReplyFailure(rc, start);
  }
  if (rc != 0) {
    log("\n[%s][%d] ret=[%d] errno=[%d]", kSource, kLogReadFailed, rc, m_failure.systemError);
    // mapError passes HTTP statuses and unknown codes through unchanged, so only wire codes are
    // translated.
    rc = mapError(rc);
  }
  // The state moves on even after a failed read, so the connection is not read again before close.
  m_state = kHttpStateRead;
  return rc;
}

void NuHttp::close() {
  // Closing an already closed object does nothing, so close may be called more than once.
  if (m_state == kHttpStateClosed) return;
  releaseConnection();
  m_state = kHttpStateClosed;
}

void NuHttp::releaseConnection() {
  // Either TLS handle being set is enough to free both; sslFree also marks the state closed.
  if (m_ssl != nullptr || m_ssl_ctx != nullptr) {
    sslFree(m_ssl, m_ssl_ctx);
    m_ssl = nullptr;
    m_ssl_ctx = nullptr;
  }
  // The socket is closed and released only once, since m_socket is reset to -1.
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
  // Formatted text over 8191 characters is cut by vsnprintf; a failed or empty format adds
  // nothing.
  if (written <= 0) return;
  try {
    m_log.append(text);
  } catch (...) {
    // Out of memory: the log keeps what it had.
  }
}

void NuHttp::noteConnectFailure(int wireCode) {
  // No system error is recorded for kWireTimeout, since that code reports a name lookup, not a
  // socket call.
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
    // Other codes leave the cause unchanged.
    default:
      break;
  }
}

int NuHttp::peekReplyStart(std::string* start) {
  // Waits up to the I/O time-out for the socket to become readable.
  SocketWait waited = socketWait(m_socket, false, httpIoTimeout());
  // A silent server is a time-out here already; waiting for it again in the head reader
  // would double the time the user waits.
  if (waited == SocketWait::Timeout && socketPendingError(m_socket) == 0) return kWireTimeout;
  if (waited != SocketWait::Ready) return 0;  // the head reader reports the error
  char bytes[kReplyStartMax];
  long got = socketRecv(m_socket, bytes, sizeof bytes, true);
  // An orderly close (got 0) leaves start empty, which noteReplyFailure reports as closed with no
  // bytes.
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
  // Codes other than these and a time-out leave the cause unset.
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
  // The bytes seen are kept for any broken or failed reply, whichever cause was chosen.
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
      // HTTP statuses and kHttp codes come through as they are.
      return code;
  }
}

int NuHttp::addAttachFile(const char* requestName, const char* filePath, const char* fileName,
                          const char* mimeType, const char* localPath) {
  // The name is checked before the attachment list is touched.
  if (!httpRequestNameAllowed(requestName)) return kHttpBadArgument;
  const int rc =
      httpAttachFile(&m_attach_list, requestName, filePath, fileName, mimeType, localPath);
  if (rc == 0) return 0;
  log("\n[%s][%d]ret=[%d] errno=[%d] cpreqest_name=[%s] cpfilepath=[%s] cpfilename=[%s] "
      "cpmimetype=[%s]\n",
      kSource, kLogAttachFailed, rc, errno, requestName, filePath, fileName ? fileName : "",
      mimeType ? mimeType : "");
  return kWireBadArgument;
}

int NuHttp::setClientCert(const char* certFile, const char* keyFile, const char* password) {
  // With no certificate file, the client certificate settings are dropped and no check of keyFile
  // or password follows.
  if (certFile == nullptr || certFile[0] == '\0') {
    m_cert_type = kCertNone;
    m_cert_file.clear();
    m_key_file.clear();
    m_cert_password.clear();
    return 0;
  }
  const char* dot = std::strrchr(certFile, '.');
  if (dot == nullptr) {
    log("\n[%s][%d] file=[%s]", kSslSource, kLogCertNoExtension, certFile);
    return kHttpClientCert;
  }
  // The type is chosen by the text after the last dot; an extension tlsCertFileType does not know
  // gives 0 and is refused.
  int certType = tlsCertFileType(dot);
  if (certType == 0) {
    log("\n[%s][%d] file=[%s]", kSslSource, kLogCertUnknownExtension, certFile);
    return kHttpClientCert;
  }
  if (m_cert_file.assign(certFile) != 0) {
    log("\n[%s][%d] file=[%s]", kSslSource,
        certType == kCertPkcs12 ? kLogPkcs12NotStored : kLogCertNotStored, certFile);
    return kHttpNoMemory;
  }
  int keyType = certType;
  // A PKCS#12 certificate takes no separate key file; its key type is the certificate's type.
  if (certType != kCertPkcs12) {
    // For example, certFile "c.pem" with a null keyFile takes the key from "c.pem" as well.
    const char* key = (keyFile == nullptr || keyFile[0] == '\0') ? certFile : keyFile;
    const char* keyDot = std::strrchr(key, '.');
    if (keyDot == nullptr) {
      log("\n[%s][%d] file=[%s]", kSslSource, kLogKeyNoExtension, key);
      return kHttpClientCert;
    }
    keyType = tlsKeyFileType(keyDot);
    if (keyType == 0) {
      log("\n[%s][%d] file=[%s]", kSslSource, kLogKeyUnknownExtension, key);
      return kHttpClientCert;
    }
    if (m_key_file.assign(key) != 0) {
      log("\n[%s][%d] file=[%s]", kSslSource, kLogKeyNotStored, key);
      return kHttpNoMemory;
    }
  }
  if (m_cert_password.assign(password ? password : "") != 0) {
    log("\n[%s][%d] password=[%s]", kSslSource, kLogPasswordNotStored,
        maskSecret(password).c_str());
    return kHttpNoMemory;
  }
  // The types are stored only after every check and copy has passed.
  m_cert_type = certType;
  m_key_type = keyType;
  return 0;
}

const char* NuHttp::sslErrorText() const {
  return m_ssl_error.empty() ? nullptr : m_ssl_error.c_str();
}

void NuHttp::collectSslErrors() { tlsCollectErrors(&m_ssl_error); }

int NuHttp::sslConnect(int socket, NuTlsConnection** connection, NuTlsContext** context,
                       int timeout, const char* hostName) {
  TlsSettings settings;
  settings.certType = m_cert_type;
  settings.keyType = m_key_type;
  // File names and the pass phrase go to the TLS layer only when a certificate is set; the server
  // CA always does.
  if (m_cert_type != kCertNone) {
    settings.certFile = m_cert_file.getText();
    settings.keyFile = m_key_file.getText() ? m_key_file.getText() : "";
    settings.password = m_cert_password.getText() ? m_cert_password.getText() : "";
  }
  settings.serverCa = m_server_ca;
  TlsHandshake handshake;
  handshake.certType = m_cert_type;
  handshake.keyType = m_key_type;
  handshake.refusal = m_cert_refusal;
  handshake.sessionKey = m_tls_session_key;
  TlsLogOf log(*this);
  const int rc =
      tlsConnect(socket, timeout, hostName, settings, &handshake, log, connection, context);
  // The handshake may change the certificate and key types; the refusal and the session key are
  // kept for the next connection.
  m_cert_type = handshake.certType;
  m_key_type = handshake.keyType;
  m_cert_refusal = std::move(handshake.refusal);
  m_tls_session_key = std::move(handshake.sessionKey);
  // A server that answered the TLS handshake in plain text is recorded as its own cause.
  if (handshake.answeredPlain) m_failure.cause = NuFailureCause::kTlsAnsweredPlain;
  return rc;
}

int NuHttp::sslReadResponse(NuTlsConnection* connection, char** body, size_t* length,
                            char*** headerNames, char*** headerValues, int* headerCount) {
  TlsLogOf log(*this);
  return tlsReadResponse(connection, body, length, headerNames, headerValues, headerCount,
                         &m_body_policy, log);
}

void NuHttp::sslFree(NuTlsConnection* connection, NuTlsContext* context) {
  tlsFree(connection, context, m_tls_session_key);
  // Freeing the TLS handles marks the object closed; releaseConnection still closes the socket in
  // the same call.
  m_state = kHttpStateClosed;
}
