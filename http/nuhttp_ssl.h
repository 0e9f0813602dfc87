// TLS over one connected socket, as free functions over a TLS connection handle: make
// the connection, write, read the reply, free it. NuHttp keeps the handles and the
// settings; what goes wrong is written to the log sink it hands in. Everything that knows
// the TLS library lives in nuhttp_ssl.cc (and the server check in nuhttp_ssl_verify.cc).
#pragma once

#include <cstddef>
#include <string>

#include "http/nuhttp_wire.h"

// A TLS connection and its context; only nuhttp_ssl.cc looks inside.
struct NuTlsConnection;
struct NuTlsContext;

// Certificate and key file types decided by setClientCert.
inline constexpr int kCertNone = 0;
inline constexpr int kCertPem = 1;
inline constexpr int kCertDer = 2;
inline constexpr int kCertDerOrPem = 3;  // becomes kCertDer or kCertPem at the first connection
inline constexpr int kCertPkcs12 = 4;

// Why the server's certificate was refused (the kHttpCert* results of a request).
struct NuCertRefusal {
  std::string host;    // the server's host name or address, as the URL gives it
  std::string date;    // expired or not yet valid: that date, "YYYY/MM/DD" (UTC)
  std::string reason;  // the TLS library's text for the refusal
};

// Whether a server_ca setting can be used: empty (no check), "system", or a PEM file that
// can be read and holds at least one certificate. 0 or kHttpServerCaUnusable; problem
// (may be null) receives the cause in the TLS library's or the system's words.
int sslCheckServerCa(const char* serverCa, std::string* problem);

// Name and version of the TLS library the process runs with (not the one it was built
// against), e.g. "OpenSSL 3.0.13".
std::string tlsLibraryVersion();

// Where the TLS functions write what went wrong: the log text and the TLS error text of
// the connection's owner.
class TlsLogSink {
 public:
  // Moves the TLS library's queued errors into the error text.
  virtual void collectErrors() = 0;
  // Every error collected so far, one per line; "" when none.
  virtual const char* errorText() const = 0;
  // Appends one diagnostic, formatted already.
  virtual void write(const char* text) = 0;

 protected:
  ~TlsLogSink() = default;
};

// Appends the TLS library's queued errors (at most 16) to text, one per line.
void tlsCollectErrors(std::string* text);

// The certificate or key file type an extension (".pem" ...) stands for; kCertNone for
// one the client certificate cannot have.
int tlsCertFileType(const char* extension);
int tlsKeyFileType(const char* extension);

// What a TLS connection is made with: the client certificate as setClientCert recorded
// it (files and pass phrase only with a type) and the trusted certificates for the
// server's (server_ca).
struct TlsSettings {
  int certType = kCertNone;
  int keyType = kCertNone;
  std::string certFile;
  std::string keyFile;
  std::string password;
  std::string serverCa;
};

// What the connection's owner keeps across handshakes; tlsConnect updates it.
struct TlsHandshake {
  int certType = kCertNone;  // the forms that loaded, once a context was made
  int keyType = kCertNone;
  NuCertRefusal refusal;       // why the server's certificate was refused
  bool answeredPlain = false;  // the handshake was answered in plain HTTP
  std::string sessionKey;      // the server and check a resumed session belongs to
};

// The TLS handshake over the connected socket, within timeout seconds, with hostName for
// server name indication and the server check. 0 with both handles, or a kHttp* code.
int tlsConnect(int socket, int timeout, const char* hostName, const TlsSettings& settings,
               TlsHandshake* handshake, TlsLogSink& log, NuTlsConnection** connection,
               NuTlsContext** context);

// Writes all bytes on the connection. The count, or kHttpSslSend (kHttpTimeout,
// kHttpSslRefused when that was why).
long tlsSend(NuTlsConnection* connection, const char* data, size_t length, TlsLogSink& log);

// Reads the reply as httpReadHead does, over TLS; the body within the policy.
int tlsReadResponse(NuTlsConnection* connection, char** body, size_t* length, char*** headerNames,
                    char*** headerValues, int* headerCount, const HttpBodyPolicy* policy,
                    TlsLogSink& log);

// Keeps the connection's session for the next handshake with the same session key, shuts
// the connection down and frees both handles (either may be null).
void tlsFree(NuTlsConnection* connection, NuTlsContext* context, const std::string& sessionKey);
