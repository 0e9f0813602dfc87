// The certificates the system trusts, for checking a server's certificate when the
// settings ask for the system's trust store (server_ca=system).
#pragma once

#include <openssl/types.h>

namespace platform {

// Makes store trust what the system trusts: OpenSSL's default certificate file and
// directory here, the "ROOT" certificate store on Windows. false when nothing could be
// added.
bool addSystemTrustedCertificates(X509_STORE* store);

}  // namespace platform
