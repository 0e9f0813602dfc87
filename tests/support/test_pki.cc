#include "support/test_pki.h"

#include "support/shell_command.h"

namespace testpeer {

// ctest runs every case in its own process; the recipe makes the files once per build tree
// (under a lock, for parallel runs) and leaves them for every later process and suite.
const TestPki& testPki() {
  static TestPki pki = [] {
    TestPki p;
    p.dir = std::string(TESK_BINARY_DIR) + "/test-pki";
    // The script says on standard error what went wrong.
    std::string quiet;
    p.ok = runProgram({TESK_PYTHON, std::string(TESK_SOURCE_DIR) + "/tests/support/certificates.py",
                       p.dir},
                      &quiet) == 0;
    auto f = [&](const char* name) { return p.dir + "/" + name; };
    p.caCert = f("ca.crt");
    p.serverCert = f("server.crt");
    p.serverKey = f("server.key");
    p.selfSignedCert = f("self.crt");
    p.selfSignedKey = f("self.key");
    p.clientPem = f("client.pem");
    p.clientCrt = f("client.crt");
    p.clientKey = f("client.key");
    p.clientDer = f("client.der");
    p.clientKeyDer = f("client-key.der");
    p.clientCerDer = f("client-der.cer");
    p.clientCerPem = f("client-pem.cer");
    p.clientP12 = f("client.p12");
    p.clientPfx = f("client.pfx");
    p.clientLegacyP12 = f("client-legacy.p12");
    p.strangerPem = f("stranger.pem");
    p.otherCaCert = f("other-ca.crt");
    p.otherCaServerCert = f("other-ca-server.crt");
    p.otherNameCert = f("other-name.crt");
    p.nameOnlyCert = f("name-only.crt");
    p.selfServerCert = f("self-server.crt");
    p.expiredCert = f("expired.crt");
    p.futureCert = f("future.crt");
    p.noCertPem = f("no-cert.pem");
    return p;
  }();
  return pki;
}

}  // namespace testpeer
