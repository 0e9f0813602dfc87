// The server's side of a TLS handshake: the server name sent, and, when the settings
// name trusted certificates (server_ca), the check of the server's certificate. Kept
// apart from the connection code so that either can change without the other. Only the
// TLS files include this header.
#pragma once

#include <openssl/types.h>

#include <string>

struct NuCertRefusal;

// What the check of one handshake found; lives as long as the handshake.
struct ServerCertCheck {
  bool verify = false;  // server_ca was given
  std::string host;     // the name or address the certificate must be issued for
  int error = 0;        // X509_V_OK, or the first refusal of the chain check
  int depth = 0;        // the certificate it concerns (0: the server's own)
  std::string date;     // expired / not yet valid: the date in question
};

// Fills store with the certificates serverCa names: the system's for "system", else
// those of a PEM file (other blocks, such as a key, are skipped). 0, or
// kHttpServerCaUnusable with the cause in problem.
int sslLoadTrustedCertificates(X509_STORE* store, const std::string& serverCa,
                               std::string* problem);

// Before the handshake. The host name goes out as server name unless it is an address
// (a server name is a name, never an address). With serverCa set, the handshake refuses a
// certificate that does not chain to serverCa's certificates or is not issued for the
// host (its address, for an address). check must live until the handshake is over.
// 0, kHttpServerCaUnusable (problem tells why) or kHttpSslSetup.
int sslPrepareServerCheck(SSL* ssl, const std::string& serverCa, const char* host,
                          ServerCertCheck* check, std::string* problem);

// After a failed handshake: the kHttpCert* code when the check refused the server's
// certificate (refusal filled), else 0.
int sslServerCheckFailure(SSL* ssl, const ServerCertCheck& check, NuCertRefusal* refusal);

// Whether the errors queued by the last failed call say that the server ended the
// connection with an alert about certificates (its own refusal of the handshake).
bool sslPeerRefusedCertificates();
