// What the HTTP layer sees of TLS: opaque handles and a send function. Everything that
// knows the TLS library lives in nuhttp_ssl.cc (and the server check in
// nuhttp_ssl_verify.cc).
#pragma once

#include <cstddef>
#include <string>

// A TLS connection and its context; only nuhttp_ssl.cc looks inside.
struct NuTlsConnection;
struct NuTlsContext;

class NuHttp;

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

// The object whose TLS connection sslSend writes to (one request at a time).
void sslSetCurrentConnection(NuHttp* http);

// Send function for httpWrite over TLS: writes all bytes on the current connection
// (the socket argument is not used). The count, or -101.
long sslSend(int socket, const char* data, size_t length);
