/*
 * Checks the server's certificate through OpenSSL. sslLoadTrustedCertificates fills an X509 store,
 * either from the system's trusted certificates or from every PEM certificate in a file of at most
 * 16 MiB. sslPrepareServerCheck runs before the handshake: it sends the server name and, when
 * server_ca is set, gives the connection its own store, the name or address to match, and a
 * callback that records the first chain error in a ServerCertCheck. After the handshake,
 * sslServerCheckFailure turns that record into a kHttpCert* code, and sslPeerRefusedCertificates
 * reads the error queue for the server's certificate alerts.
 */
#include "http/nuhttp_ssl_verify.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "http/nuhttp_codes.h"
#include "http/nuhttp_ssl.h"
#include "platform/file.h"
#include "platform/truststore.h"

namespace {

// A trust file is a handful of certificates, a system bundle a few hundred; anything far
// larger is not what the setting means.
constexpr size_t kMaxTrustFile = 16 * 1024 * 1024;

// Puts the failed step in front of the system's text for the errno value, as in "open: " followed
// by strerror's message.
std::string errnoText(const char* what, int number) {
  return std::string(what) + ": " + std::strerror(number);
}

// The whole file, or false with the cause in problem.
bool readTrustFile(const std::string& path, std::string* data, std::string* problem) {
  int fd = platform::fileOpenRead(path.c_str());
  if (fd < 0) {
    *problem = errnoText("open", errno);
    return false;
  }
  char buffer[65536];
  // Reads in 64 KiB chunks until end of file. The size test runs before appending, so a file of
  // exactly kMaxTrustFile bytes passes and one more byte fails. The descriptor is closed on every
  // way out.
  for (;;) {
    ssize_t got = platform::fileRead(fd, buffer, sizeof buffer);
    if (got < 0) {
      *problem = errnoText("read", errno);
      platform::fileClose(fd);
      return false;
    }
    if (got == 0) break;
    if (data->size() + static_cast<size_t>(got) > kMaxTrustFile) {
      *problem = "larger than " + std::to_string(kMaxTrustFile) + " bytes";
      platform::fileClose(fd);
      return false;
    }
    data->append(buffer, static_cast<size_t>(got));
  }
  platform::fileClose(fd);
  return true;
}

// No pass phrase is ever asked for: an encrypted block is skipped, never a prompt.
int noPassPhrase(char*, int, int, void*) { return 0; }

// Empty when there is no time or it cannot be converted. tm_year counts from 1900 and tm_mon from
// 0, which is why they are adjusted before printing.
std::string utcDate(const ASN1_TIME* time) {
  std::tm parts{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday);
  return text;
}

// Keeps the first refusal of the chain check with the date it concerns; the handshake
// then ends at once (returning 0 keeps the library's own decision).
int rememberRefusal(int ok, X509_STORE_CTX* context) {
  // 1 means the library accepted the certificate at this depth, so it is passed on without being
  // recorded.
  if (ok == 1) return 1;
  SSL* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* check = ssl != nullptr ? static_cast<ServerCertCheck*>(SSL_get_app_data(ssl)) : nullptr;
  // Only the first error of a chain is kept, because later calls find error no longer X509_V_OK. A
  // date is taken only for expiry (notAfter) and not-yet-valid (notBefore).
  if (check != nullptr && check->error == X509_V_OK) {
    check->error = X509_STORE_CTX_get_error(context);
    check->depth = X509_STORE_CTX_get_error_depth(context);
    X509* cert = X509_STORE_CTX_get_current_cert(context);
    if (cert != nullptr && check->error == X509_V_ERR_CERT_HAS_EXPIRED) {
      check->date = utcDate(X509_get0_notAfter(cert));
    } else if (cert != nullptr && check->error == X509_V_ERR_CERT_NOT_YET_VALID) {
      check->date = utcDate(X509_get0_notBefore(cert));
    }
  }
  return 0;
}

// True when host parses as an IPv4 or IPv6 literal. Such a host is matched by address and is not
// sent as a server name.
bool isAddress(const char* host) {
  ASN1_OCTET_STRING* address = a2i_IPADDRESS(host);
  ERR_clear_error();  // a name is not an error
  if (address == nullptr) return false;
  ASN1_OCTET_STRING_free(address);
  return true;
}

// True only for an SSL-library error whose reason is a peer alert about certificates or access; an
// empty queue (0) is false.
bool isCertificateAlert(unsigned long error) {
  if (error == 0 || ERR_GET_LIB(error) != ERR_LIB_SSL) return false;
  switch (ERR_GET_REASON(error)) {
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
    case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
    case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
    case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
    case SSL_R_TLSV1_ALERT_ACCESS_DENIED:
    case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
      return true;
    default:
      return false;
  }
}

}  // namespace

// problem must not be null here. Only certificates the store accepts are counted, so a file none
// of whose certificates are added is unusable.
int sslLoadTrustedCertificates(X509_STORE* store, const std::string& serverCa,
                               std::string* problem) {
  if (serverCa == "system") {
    if (platform::addSystemTrustedCertificates(store)) return 0;
    *problem = "the system's trusted certificates could not be loaded";
    return kHttpServerCaUnusable;
  }
  std::string data;
  if (!readTrustFile(serverCa, &data, problem)) return kHttpServerCaUnusable;
  // The memory BIO reads data in place, so data must outlive bio; both are locals of this call.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(data.data(), static_cast<int>(data.size())), BIO_free);
  if (!bio) {
    *problem = "out of memory";
    return kHttpServerCaUnusable;
  }
  int added = 0;
  for (;;) {
    // The end of the data, or the first block that is not a readable certificate, stops the loop.
    X509* cert = PEM_read_bio_X509_AUX(bio.get(), nullptr, noPassPhrase, nullptr);
    if (cert == nullptr) break;
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  // The read that ends the file always leaves "no start line" queued.
  ERR_clear_error();
  if (added == 0) {
    *problem = "no PEM certificate in the file";
    return kHttpServerCaUnusable;
  }
  return 0;
}

// Loads the setting into a throwaway store exactly as a connection would. A null problem is
// pointed at a local string.
int sslCheckServerCa(const char* serverCa, std::string* problem) {
  std::string ignored;
  if (problem == nullptr) problem = &ignored;
  if (serverCa == nullptr || serverCa[0] == '\0') return 0;
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  if (!store) {
    *problem = "out of memory";
    return kHttpServerCaUnusable;
  }
  return sslLoadTrustedCertificates(store.get(), serverCa, problem);
}

// Must run before the handshake. check is stored as the connection's app data, so it has to stay
// alive until sslServerCheckFailure has read it.
int sslPrepareServerCheck(SSL* ssl, const std::string& serverCa, const char* host,
                          ServerCertCheck* check, std::string* problem) {
  const char* name = host != nullptr ? host : "";
  const bool address = isAddress(name);
  // Unchanged for names, an empty one included: the library refuses to send that.
  if (!address && SSL_set_tlsext_host_name(ssl, name) != 1) {
    *problem = "server name";
    return kHttpSslSetup;
  }
  // These fields are set even without a check, so sslServerCheckFailure sees verify false and
  // returns 0.
  check->verify = !serverCa.empty();
  check->host = name;
  check->error = X509_V_OK;
  if (!check->verify) return 0;
  if (name[0] == '\0') {
    // Without a name there is nothing to match the certificate against.
    *problem = "no host name to check the certificate against";
    return kHttpSslSetup;
  }
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  if (!store) {
    *problem = "out of memory";
    return kHttpSslSetup;
  }
  int rc = sslLoadTrustedCertificates(store.get(), serverCa, problem);
  if (rc != 0) return rc;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // A wildcard must be the whole leftmost label: "*.a.test" matches "b.a.test", while "w*.a.test"
  // matches nothing.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  int named = address ? X509_VERIFY_PARAM_set1_ip_asc(param, name) : SSL_set1_host(ssl, name);
  // The set1 call takes its own reference to the store, so the unique_ptr freeing the local
  // reference leaves the connection's store intact.
  if (named != 1 || SSL_set1_verify_cert_store(ssl, store.get()) != 1) {
    *problem = "certificate check";
    return kHttpSslSetup;
  }
  SSL_set_app_data(ssl, check);
  SSL_set_verify(ssl, SSL_VERIFY_PEER, rememberRefusal);
  return 0;
}

// The callback's recorded error is preferred over SSL_get_verify_result. Any error not listed
// below becomes kHttpCertRejected.
int sslServerCheckFailure(SSL* ssl, const ServerCertCheck& check, NuCertRefusal* refusal) {
  if (!check.verify) return 0;
  long result = SSL_get_verify_result(ssl);
  int error = check.error != X509_V_OK ? check.error : static_cast<int>(result);
  if (error == X509_V_OK) return 0;
  refusal->host = check.host;
  refusal->date = check.date;
  refusal->reason = X509_verify_cert_error_string(error);
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return kHttpCertExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return kHttpCertNotYetValid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return kHttpCertWrongHost;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return kHttpCertUntrusted;
    default:
      return kHttpCertRejected;
  }
}

// Peeks at the oldest and newest queued errors without removing them, so they remain for the log.
// True when the server sent a certificate alert, that is, it turned down this side's certificate
// or its lack of one.
bool sslPeerRefusedCertificates() {
  return isCertificateAlert(ERR_peek_error()) || isCertificateAlert(ERR_peek_last_error());
}
