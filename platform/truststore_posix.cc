#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include "platform/truststore.h"

namespace platform {

bool addSystemTrustedCertificates(X509_STORE* store) {
  // A missing default file or directory is not an error here: the lookups just find
  // nothing, and the server's certificate is then refused as not trusted.
  bool added = X509_STORE_set_default_paths(store) == 1;
  ERR_clear_error();
  return added;
}

}  // namespace platform
