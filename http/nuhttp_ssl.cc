// TLS with OpenSSL 3. The server's certificate is checked only when the
// settings name trusted certificates (server_ca, see nuhttp_ssl_verify.cc): servers with
// self-signed certificates keep working without it.
#include "http/nuhttp_ssl.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/cblock.h"
#include "base/nulog.h"
#include "http/nuhttp_codes.h"
#include "http/nuhttp_log_sites.h"
#include "http/nuhttp_ssl_verify.h"
#include "http/nuhttp_wire.h"
#include "platform/socket.h"

namespace {

constexpr const char kSource[] = "nuhttp_ssl";

// One diagnostic for the sink, cut where the owner's log would cut it.
void logLine(TlsLogSink& log, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
void logLine(TlsLogSink& log, const char* format, ...) {
  char text[8192];
  va_list args;
  va_start(args, format);
  int written = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (written > 0) log.write(text);
}

SSL* sslOf(NuTlsConnection* connection) { return reinterpret_cast<SSL*>(connection); }
SSL_CTX* ctxOf(NuTlsContext* context) { return reinterpret_cast<SSL_CTX*>(context); }

// PKCS#12 files written by older tools use RC2 and 3DES, which OpenSSL 3 keeps in its
// legacy provider. Loading any provider explicitly stops the implicit default one, so
// the default provider is loaded beside it. Both are unloaded at exit, before the
// library's own clean-up (registered earlier, so run later), which would not free the
// legacy provider's child context.
OSSL_PROVIDER* g_legacy_provider = nullptr;
OSSL_PROVIDER* g_default_provider = nullptr;

void unloadProviders() {
  if (g_default_provider != nullptr) OSSL_PROVIDER_unload(g_default_provider);
  if (g_legacy_provider != nullptr) OSSL_PROVIDER_unload(g_legacy_provider);
  g_default_provider = g_legacy_provider = nullptr;
}

bool g_providers_loaded = false;
bool providersLoaded() { return g_providers_loaded; }

void loadProviders() {
  if (g_providers_loaded) return;
  g_providers_loaded = true;
  g_legacy_provider = OSSL_PROVIDER_load(nullptr, "legacy");
  if (g_legacy_provider != nullptr) {
    g_default_provider = OSSL_PROVIDER_load(nullptr, "default");
    std::atexit(unloadProviders);
  }
  ERR_clear_error();
}

int passwordCallback(char* buffer, int size, int, void* userData) {
  const char* password = static_cast<const char*>(userData);
  if (password == nullptr) return 0;
  size_t length = std::strlen(password);
  if (size <= 0 || length >= static_cast<size_t>(size)) return 0;
  std::memcpy(buffer, password, length + 1);
  return static_cast<int>(length);
}

// Waits for the TLS library's want (read or write) within the time-out. Error when the
// library wants nothing but reports a failure.
SocketWait waitForWant(SSL* ssl, int error, int timeoutSeconds) {
  if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return SocketWait::Error;
  return socketWait(SSL_get_fd(ssl), error == SSL_ERROR_WANT_WRITE, timeoutSeconds);
}

// The result for a failed TLS call: a wait that timed out is a time-out like any other
// (HTTP's 408 for the user), a server's alert about certificates its refusal of the
// handshake, anything else the caller's own code.
// Whether the handshake failed because the first bytes back were no TLS record at all (a
// plain-HTTP server's answer starts "HTTP/", which OpenSSL reads as a wrong version).
bool answeredWithoutTls() {
  const unsigned long error = ERR_peek_last_error();
  if (ERR_GET_LIB(error) != ERR_LIB_SSL) return false;
  const int reason = ERR_GET_REASON(error);
  return reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_PACKET_LENGTH_TOO_LONG ||
         reason == SSL_R_HTTP_REQUEST;
}

int failureCode(SocketWait wait, int otherwise) {
  if (wait == SocketWait::Timeout) return kHttpTimeout;
  if (sslPeerRefusedCertificates()) return kHttpSslRefused;
  return otherwise;
}

// Loads a certificate or key file in ASN.1 and/or PEM form as the type says, and tells
// which form loaded. 0 when neither did.
template <typename Use>
int loadEitherForm(int type, Use use) {
  if (type == kCertDer || type == kCertDerOrPem) {
    if (use(SSL_FILETYPE_ASN1) == 1) return kCertDer;
    if (type == kCertDer) return 0;
    ERR_clear_error();
  }
  if (use(SSL_FILETYPE_PEM) == 1) return kCertPem;
  return 0;
}

// After a failed write: with TLS 1.3 a server refuses a client certificate only after the
// handshake, and when it has closed before the request was written, its alert waits unread
// behind the failed write. True when reading shows such an alert (its errors stay queued).
bool refusalWaitsUnread(SSL* ssl) {
  char scratch[512];
  ERR_clear_error();
  bool refused = SSL_read(ssl, scratch, sizeof scratch) <= 0 && sslPeerRefusedCertificates();
  if (!refused) ERR_clear_error();
  return refused;
}

}  // namespace

std::string tlsLibraryVersion() {
  return "OpenSSL " + std::to_string(OPENSSL_version_major()) + "." +
         std::to_string(OPENSSL_version_minor()) + "." + std::to_string(OPENSSL_version_patch());
}

int tlsCertFileType(const char* extension) {
  const std::string_view text = extension != nullptr ? extension : "";
  if (text == ".pem") return kCertPem;
  if (text == ".der") return kCertDer;
  if (text == ".cer" || text == ".crt") return kCertDerOrPem;
  if (text == ".pfx" || text == ".p12") return kCertPkcs12;
  return kCertNone;
}

int tlsKeyFileType(const char* extension) {
  const std::string_view text = extension != nullptr ? extension : "";
  if (text == ".pem") return kCertPem;
  if (text == ".der") return kCertDer;
  if (text == ".key") return kCertDerOrPem;
  return kCertNone;
}

long tlsSend(NuTlsConnection* connection, const char* data, size_t length, TlsLogSink& log) {
  SSL* ssl = sslOf(connection);
  if (ssl == nullptr) return kHttpSslSend;
  size_t done = 0;
  while (done < length) {
    int piece = static_cast<int>(std::min<size_t>(length - done, INT_MAX / 2));
    // SSL_get_error reads the thread's error queue: whatever another caller left there
    // would turn a plain "wait and retry" into a failure.
    ERR_clear_error();
    int written = SSL_write(ssl, data + done, piece);
    if (written > 0) {
      done += static_cast<size_t>(written);
      continue;
    }
    SocketWait wait = waitForWant(ssl, SSL_get_error(ssl, written), httpIoTimeout());
    if (wait == SocketWait::Ready) continue;
    int code = failureCode(wait, kHttpSslSend);
    log.collectErrors();
    if (code == kHttpSslSend && refusalWaitsUnread(ssl)) {
      code = kHttpSslRefused;
      log.collectErrors();
    }
    logLine(log, "\n[%s][%d] ret=[%d] ssl error=[%s] bufsiz[%d]", kSource, kLogTlsSendFailed,
            written, log.errorText(), static_cast<int>(length));
    return code;
  }
  return static_cast<long>(done);
}

void tlsCollectErrors(std::string* text) {
  for (int taken = 0; taken < 16; ++taken) {
    unsigned long error = ERR_get_error();
    if (error == 0) break;
    char line[256];
    ERR_error_string_n(error, line, sizeof line);
    try {
      if (!text->empty()) text->append("\n");
      text->append(line);
    } catch (...) {
      break;
    }
  }
}

namespace {

// The cache key of the context a connection with these settings uses: everything
// that goes into the context (not the server check, made per connection).
std::string contextKey(const TlsSettings& settings) {
  // NUL cannot stand in any of the texts: it separates them unambiguously.
  std::string text =
      std::to_string(settings.certType) + '\0' + std::to_string(settings.keyType) + '\0';
  return text + settings.certFile + '\0' + settings.keyFile + '\0' + settings.password;
}

// One context per setting for the whole process, with the last resumable session per
// server name, so that the requests of a run resume one TLS session instead of making
// a full handshake each.
struct CachedContext {
  SSL_CTX* ctx = nullptr;
  int certType = kCertNone;  // the forms that loaded (kCertDerOrPem resolved)
  int keyType = kCertNone;
  std::map<std::string, SSL_SESSION*> sessions;
};

std::map<std::string, CachedContext>& contextCache() {
  static auto* cache = new std::map<std::string, CachedContext>();
  return *cache;
}

void freeContextCache() {
  for (auto& [key, entry] : contextCache()) {
    for (auto& [name, session] : entry.sessions) SSL_SESSION_free(session);
    SSL_CTX_free(entry.ctx);
  }
  contextCache().clear();
}

CachedContext* cachedContextOf(SSL_CTX* ctx) {
  for (auto& [key, entry] : contextCache())
    if (entry.ctx == ctx) return &entry;
  return nullptr;
}

// Builds a TLS context with the client certificate the settings name. 0 with the
// context and the forms that loaded, or the failure's code (written to the log).
int createTlsContext(TlsLogSink& log, const TlsSettings& settings, CachedContext* out) {
  auto sslError = [&log] { return log.errorText(); };
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                        SSL_CTX_free);
  if (!ctx) {
    log.collectErrors();
    logLine(log, "\n[%s][%d] ssl error=[%s]", kSource, kLogContextNew, sslError());
    return kHttpSslSetup;
  }
  // HTTP/1.0 servers often end a reply by closing without close_notify; that close
  // is the end of the reply, not an error.
  SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_CLIENT);
  // Whole records (and more) per read instead of a header read and a body read each.
  SSL_CTX_set_read_ahead(ctx.get(), 1);
  SSL_CTX_set_default_read_buffer_len(ctx.get(), 64 << 10);
  int certType = settings.certType, keyType = settings.keyType;

  if (certType >= kCertPem && certType <= kCertDerOrPem) {
    SSL_CTX_set_default_passwd_cb(ctx.get(), passwordCallback);
    // The cached settings outlive every use of the context: the pointer stays valid.
    SSL_CTX_set_default_passwd_cb_userdata(ctx.get(), const_cast<char*>(settings.password.c_str()));
    const char* certFile = settings.certFile.c_str();
    int loaded = loadEitherForm(certType, [&](int form) {
      return SSL_CTX_use_certificate_file(ctx.get(), certFile, form);
    });
    if (loaded == 0) {
      log.collectErrors();
      logLine(log, "\n[%s][%d] ssl error=[%s] file=[%s]", kSource, kLogCertLoad, sslError(),
              certFile);
      return kHttpClientCert;
    }
    certType = loaded;
    const char* keyFile = settings.keyFile.c_str();
    loaded = loadEitherForm(
        keyType, [&](int form) { return SSL_CTX_use_PrivateKey_file(ctx.get(), keyFile, form); });
    if (loaded == 0) {
      log.collectErrors();
      logLine(log, "\n[%s][%d] ssl error=[%s] file=[%s]", kSource, kLogKeyLoad, sslError(),
              keyFile);
      return kHttpClientCert;
    }
    keyType = loaded;
    // The key is loaded: the pass phrase is not asked again.
    SSL_CTX_set_default_passwd_cb(ctx.get(), nullptr);
    SSL_CTX_set_default_passwd_cb_userdata(ctx.get(), nullptr);
  } else if (certType == kCertPkcs12) {
    const char* certFile = settings.certFile.c_str();
    BIO* bio = BIO_new(BIO_s_file());
    if (bio == nullptr) {
      logLine(log, "\n[%s][%d] bio", kSource, kLogPkcs12Bio);
      return kHttpNoMemory;
    }
    if (BIO_read_filename(bio, certFile) <= 0) {
      BIO_free(bio);
      log.collectErrors();
      logLine(log, "\n[%s][%d] ssl error=[%s] file=[%s]", kSource, kLogPkcs12Open, sslError(),
              certFile);
      return kHttpClientCert;
    }
    PKCS12* p12 = d2i_PKCS12_bio(bio, nullptr);
    BIO_free(bio);
    if (p12 == nullptr) {
      log.collectErrors();
      logLine(log, "\n[%s][%d] ssl error=[%s] file=[%s]", kSource, kLogPkcs12Read, sslError(),
              certFile);
      return kHttpClientCert;
    }
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    int parsed = PKCS12_parse(p12, settings.password.c_str(), &key, &cert, nullptr);
    if (parsed != 1 && !providersLoaded()) {
      // Files written by older tools use RC2 or 3DES: only then the legacy ciphers are
      // loaded, and the file is read again with them.
      ERR_clear_error();
      loadProviders();
      parsed = PKCS12_parse(p12, settings.password.c_str(), &key, &cert, nullptr);
    }
    PKCS12_free(p12);
    if (parsed != 1) {
      log.collectErrors();
      logLine(log, "\n[%s][%d] ssl error=[%s] file=[%s:%s]", kSource, kLogPkcs12Parse, sslError(),
              certFile, maskSecret(settings.password.c_str()).c_str());
      return kHttpClientCert;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> keyHolder(key, EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> certHolder(cert, X509_free);
    if (cert != nullptr && SSL_CTX_use_certificate(ctx.get(), cert) != 1) {
      log.collectErrors();
      logLine(log, "\n[%s][%d] ssl error=[%s]", kSource, kLogPkcs12UseCert, sslError());
      return kHttpClientCert;
    }
    if (key != nullptr && SSL_CTX_use_PrivateKey(ctx.get(), key) != 1) {
      log.collectErrors();
      logLine(log, "\n[%s][%d] ssl error=[%s]", kSource, kLogPkcs12UseKey, sslError());
      return kHttpClientCert;
    }
  }
  out->ctx = ctx.release();
  out->certType = certType;
  out->keyType = keyType;
  return 0;
}

// The process's context for these settings, made at the first use. 0 or the code of
// createTlsContext; a failed context is not kept, so the next request tries again.
int sharedTlsContext(TlsLogSink& log, const TlsSettings& settings, CachedContext** out) {
  auto& cache = contextCache();
  std::string key = contextKey(settings);
  auto found = cache.find(key);
  if (found == cache.end()) {
    CachedContext made;
    if (int rc = createTlsContext(log, settings, &made); rc != 0) return rc;
    static bool cleanupRegistered = false;
    if (!cleanupRegistered) {
      // Registered after the library's own clean-up, so it runs before it.
      std::atexit(freeContextCache);
      cleanupRegistered = true;
    }
    found = cache.emplace(key, std::move(made)).first;
  }
  *out = &found->second;
  return 0;
}

}  // namespace

int tlsConnect(int socket, int timeout, const char* hostName, const TlsSettings& settings,
               TlsHandshake* handshake, TlsLogSink& log, NuTlsConnection** connection,
               NuTlsContext** context) {
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  OPENSSL_init_ssl(0, nullptr);
  socketSetReceiveTimeout(socket, timeout);
  auto sslError = [&log] { return log.errorText(); };

  CachedContext* shared = nullptr;
  if (int rc = sharedTlsContext(log, settings, &shared); rc != 0) return rc;
  if (settings.certType != kCertNone) {
    handshake->certType = shared->certType;
    handshake->keyType = shared->keyType;
  }
  // The connection holds its own reference; sslFree drops it, the cache keeps the context.
  SSL_CTX_up_ref(shared->ctx);
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(shared->ctx, SSL_CTX_free);

  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
  if (!ssl) {
    log.collectErrors();
    logLine(log, "\n[%s][%d] ssl error=[%s]", kSource, kLogSslNew, sslError());
    return kHttpSslSetup;
  }
  handshake->refusal = NuCertRefusal();
  ServerCertCheck check;
  std::string problem;
  int prepared = sslPrepareServerCheck(ssl.get(), settings.serverCa, hostName, &check, &problem);
  if (prepared == kHttpServerCaUnusable) {
    logLine(log, "\n[%s][%d] server_ca=[%s] problem=[%s]", kSource, kLogServerCaUnusable,
            settings.serverCa.c_str(), problem.c_str());
    return prepared;
  }
  if (prepared != 0) {
    log.collectErrors();
    logLine(log, "\n[%s][%d] ssl error=[%s] hostname=[%s]", kSource, kLogServerCheck, sslError(),
            hostName != nullptr ? hostName : "");
    return prepared;
  }
  if (SSL_set_fd(ssl.get(), socket) != 1) {
    log.collectErrors();
    logLine(log, "\n[%s][%d] ssl error=[%s]", kSource, kLogSetSocket, sslError());
    return kHttpSslSetup;
  }
  // Sessions are kept per server and per server check: one verified under another
  // server_ca is never resumed.
  handshake->sessionKey =
      std::string(hostName != nullptr ? hostName : "") + '\0' + settings.serverCa;
  if (auto session = shared->sessions.find(handshake->sessionKey);
      session != shared->sessions.end())
    SSL_set_session(ssl.get(), session->second);
  RAND_poll();
  for (int round = 0; round < 1024 && RAND_status() != 1; ++round) {
    unsigned short noise = static_cast<unsigned short>(std::rand());
    RAND_seed(&noise, sizeof noise);
  }
  // The socket is driven non-blocking so that every wait, the handshake's included,
  // is bounded by the time-out and survives signals.
  socketSetNonBlocking(socket, true);
  for (;;) {
    ERR_clear_error();  // see tlsSend
    int rc = SSL_connect(ssl.get());
    if (rc == 1) break;
    SocketWait wait = waitForWant(ssl.get(), SSL_get_error(ssl.get(), rc), timeout);
    if (wait == SocketWait::Ready) continue;
    int refused = sslServerCheckFailure(ssl.get(), check, &handshake->refusal);
    int code = refused != 0 ? refused : failureCode(wait, kHttpSslSetup);
    if (code == kHttpSslSetup && answeredWithoutTls()) handshake->answeredPlain = true;
    log.collectErrors();
    if (wait == SocketWait::Timeout) {
      logLine(log, "\n[%s][%d] ret=[%d] timeout=[%d]", kSource, kLogHandshakeTimeout, code,
              timeout);
    } else {
      logLine(log, "\n[%s][%d] ssl error=[%s]", kSource, kLogHandshakeFailed, sslError());
    }
    if (refused != 0) {
      logLine(log, "\n[%s][%d] verify error=[%s] host=[%s] depth=[%d]", kSource, kLogServerRefused,
              handshake->refusal.reason.c_str(), handshake->refusal.host.c_str(), check.depth);
    }
    // A refused resumption must not make the next attempt fail the same way.
    if (auto session = shared->sessions.find(handshake->sessionKey);
        session != shared->sessions.end()) {
      SSL_SESSION_free(session->second);
      shared->sessions.erase(session);
    }
    return code;
  }
  // The check belongs to this handshake only.
  SSL_set_app_data(ssl.get(), nullptr);
  *connection = reinterpret_cast<NuTlsConnection*>(ssl.release());
  *context = reinterpret_cast<NuTlsContext*>(ctx.release());
  return 0;
}

namespace {

class TlsSource : public HttpReplySource {
 public:
  TlsSource(TlsLogSink& log, SSL* ssl) : m_log(log), m_ssl(ssl) {}
  long read(char* buffer, size_t size) override {
    for (;;) {
      int want = static_cast<int>(std::min<size_t>(size, INT_MAX));
      ERR_clear_error();  // see tlsSend
      int got = SSL_read(m_ssl, buffer, want);
      if (got > 0) return got;
      int error = SSL_get_error(m_ssl, got);
      if (error == SSL_ERROR_ZERO_RETURN) return 0;
      // The head's time may be up before the I/O time-out: that is a time-out too.
      int seconds = httpWaitSeconds();
      SocketWait wait = seconds > 0 ? waitForWant(m_ssl, error, seconds) : SocketWait::Timeout;
      if (wait == SocketWait::Ready) continue;
      int code = failureCode(wait, kHttpSslReceive);
      m_log.collectErrors();
      logLine(m_log, "\n[%s][%d] ret=[%d] ssl error=[%s]", kSource, kLogTlsReceiveFailed, got,
              m_log.errorText());
      return code;
    }
  }

 private:
  TlsLogSink& m_log;
  SSL* m_ssl;
};

}  // namespace

int tlsReadResponse(NuTlsConnection* connection, char** body, size_t* length, char*** headerNames,
                    char*** headerValues, int* headerCount, const HttpBodyPolicy* policy,
                    TlsLogSink& log) {
  if ((body == nullptr) != (length == nullptr)) return kWireBadArgument;
  if (length) *length = 0;
  if (body) *body = nullptr;
  SSL* ssl = sslOf(connection);
  if (ssl == nullptr) return kHttpSslReceive;
  TlsSource source(log, ssl);

  // The head is read in pieces until its empty line; what came behind it is body.
  std::string data;
  size_t headEnd = std::string::npos;
  {
    HttpHeadClock clock;
    char piece[16 << 10];
    while (headEnd == std::string::npos) {
      long got = source.read(piece, sizeof piece);
      if (got < 0) return static_cast<int>(got);
      if (got == 0) break;
      size_t from = data.size() < 3 ? 0 : data.size() - 3;
      try {
        data.append(piece, static_cast<size_t>(got));
      } catch (...) {
        return kWireNoMemory;
      }
      headEnd = data.find("\r\n\r\n", from);
      if (headEnd == std::string::npos && data.size() > kHttpHeadMax) return kWireReplyTooLarge;
    }
  }
  if (data.empty()) return kHttpSslReceive;
  if (headEnd == std::string::npos || headEnd + 4 > kHttpHeadMax + 2) {
    if (headEnd != std::string::npos) return kWireReplyTooLarge;
    logLine(log, "\n[%s][%d] ret=[%d] ssl error=[head without end, %zu bytes]", kSource,
            kLogTlsReceiveFailed, kHttpBrokenReply, data.size());
    return kHttpBrokenReply;
  }
  HttpHeadParser head;
  head.want_length = length != nullptr;
  bool wantHeaders = headerNames && headerValues && headerCount;
  if (wantHeaders) {
    head.names = headerNames;
    head.values = headerValues;
    head.count = headerCount;
  }
  std::string_view rest = std::string_view(data).substr(0, headEnd + 2);
  while (!rest.empty()) {
    size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    if (!head.take(line)) return kSslHeaderMemory;
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
  }
  if (!head.has_status) return kHttpBrokenReply;
  int result = head.status == 200 ? 0 : head.status;
  if (body == nullptr) return result;
  if (int rc = head.check(); rc != 0) return rc;
  std::string_view already = std::string_view(data).substr(headEnd + 4);
  int rc = httpTakeBody(source, head, already, policy, kHttpSslReceive, body, length);
  if (rc == kHttpSslReceive && head.has_length) {
    logLine(log, "\n[%s][%d] ret=[%d] ssl error=[short body of %llu]", kSource,
            kLogTlsReceiveFailed, kHttpSslReceive,
            static_cast<unsigned long long>(head.content_length));
  }
  return rc != 0 ? rc : result;
}

void tlsFree(NuTlsConnection* connection, NuTlsContext* context, const std::string& sessionKey) {
  if (connection != nullptr) {
    SSL* ssl = sslOf(connection);
    // The session (with the ticket the server sent after the handshake) lets the next
    // request of the run resume instead of a full handshake.
    CachedContext* shared = cachedContextOf(SSL_get_SSL_CTX(ssl));
    SSL_SESSION* session = SSL_get1_session(ssl);
    if (shared != nullptr && session != nullptr && SSL_SESSION_is_resumable(session)) {
      SSL_SESSION*& slot = shared->sessions[sessionKey];
      if (slot != nullptr) SSL_SESSION_free(slot);
      slot = session;
    } else if (session != nullptr) {
      SSL_SESSION_free(session);
    }
    SSL_shutdown(ssl);
  }
  if (context != nullptr) SSL_CTX_free(ctxOf(context));
  if (connection != nullptr) SSL_free(sslOf(connection));
}
