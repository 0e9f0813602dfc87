// The test certificates (made by tests/support/certificates.py, which lists them), by the
// names the transport tests use.
#pragma once

#include <string>

namespace testpeer {

// Certificates made once per build tree: a CA, a server and a client certificate signed
// by it, a self-signed server certificate, and the client certificate in every form
// the transport reads.
struct TestPki {
  std::string dir;
  std::string caCert, serverCert, serverKey, selfSignedCert, selfSignedKey;
  std::string clientPem;  // certificate and key in one PEM file
  std::string clientCrt, clientKey;
  std::string clientDer, clientKeyDer, clientCerDer, clientCerPem;
  std::string clientP12, clientPfx, clientLegacyP12;  // pass phrase "secret"
  std::string strangerPem;                            // a client certificate the CA did not sign
  // Server certificates, all with serverKey: signed by another CA; for other.example; for
  // localhost only (no address); self-signed for localhost and 127.0.0.1; expired in 2020
  // and valid only from 2040 (both from the test CA). A PEM file without a certificate.
  std::string otherCaCert, otherCaServerCert, otherNameCert, nameOnlyCert, selfServerCert;
  std::string expiredCert, futureCert, noCertPem;
  bool ok = false;
};
const TestPki& testPki();

}  // namespace testpeer
