// The order matters, so it is kept from the formatter: wincrypt.h needs windows.h
// before it, and defines X509_NAME and a few other OpenSSL type names as macros that
// OpenSSL's headers undo only when they come after it.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include "platform/truststore.h"
// clang-format on

namespace platform {

bool addSystemTrustedCertificates(X509_STORE* store) {
  // OpenSSL's default paths mean nothing on Windows: the trusted roots live in the
  // system's "ROOT" certificate store. Each one is copied in by its DER encoding.
  HCERTSTORE system = CertOpenSystemStoreA(0, "ROOT");
  if (system == nullptr) return false;
  int added = 0;
  PCCERT_CONTEXT context = nullptr;
  while ((context = CertEnumCertificatesInStore(system, context)) != nullptr) {
    const unsigned char* der = context->pbCertEncoded;
    X509* cert = d2i_X509(nullptr, &der, static_cast<long>(context->cbCertEncoded));
    if (cert == nullptr) continue;  // a form OpenSSL cannot read: skipped
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  CertCloseStore(system, 0);
  // Duplicates and unreadable entries leave errors queued that belong to nobody.
  ERR_clear_error();
  return added > 0;
}

}  // namespace platform
