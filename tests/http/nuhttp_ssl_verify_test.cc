// Checking the server's certificate (server_ca) against TLS peers that present the test
// PKI's server certificates, and the server name sent in the handshake.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "http_fixture.h"
#include "support/scripted_peer.h"
#include "support/test_pki.h"
#include "support/tinyproxy.h"

namespace {

using testpeer::ScriptedPeer;
using testpeer::testPki;
using testpeer::TestPki;
using P = TestPki;

// The reply queued for every handshake: its five-byte body matches Content-Length 5, and "hello"
// is what a successful case must read back.
const std::string kOk5 = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello";

// One row of the Handshake table: the certificate the peer presents, what the client trusts, the
// host in the URL, and the expected result code with the refusal details that certRefusal() and
// the log must then carry.
struct ServerCaCase {
  const char* name;
  // Member pointer into TestPki, resolved as pki.*served in Handshake and presented by the peer
  // together with pki.serverKey.
  std::string TestPki::*served;   // the server's certificate (its key is serverKey)
  // When set, Handshake passes the pointed-to PKI file name to setServerCa; when null, the literal
  // in serverCa is passed instead.
  std::string TestPki::*trusted;  // server_ca from the PKI; null: serverCa below
  const char* serverCa;           // "system" or "" when trusted is null
  const char* host;               // in the URL
  // 0 for a completed exchange; any other value switches Handshake into its refusal checks.
  int rc;
  const char* reason;  // the library's verification text of a refusal
  // Empty when the refusal names no date, as for name and issuer failures.
  const char* date;    // the date a refusal names
};
// gtest uses this overload to print a parameter, so a failing case shows its name instead of the
// struct's bytes.
void PrintTo(const ServerCaCase& c, std::ostream* out) { *out << c.name; }

class NuHttpServerCaTest : public ::testing::TestWithParam<ServerCaCase> {
 protected:
  // A PKI that did not load fails here, before any case starts a peer with its files.
  static void SetUpTestSuite() { ASSERT_TRUE(testPki().ok); }
};

std::vector<ServerCaCase> serverCaCases() {
  // The last row shows an empty server_ca turns verification off: even the expired certificate is
  // accepted and the exchange returns 0.
  return {
      {"TrustedByAddress", &P::serverCert, &P::caCert, "", "127.0.0.1", 0, "", ""},
      {"TrustedByName", &P::serverCert, &P::caCert, "", "localhost", 0, "", ""},
      {"SelfSignedServerCertificateAsServerCa", &P::selfServerCert, &P::selfServerCert, "",
       "127.0.0.1", 0, "", ""},
      {"NameOnlyCertificateByName", &P::nameOnlyCert, &P::caCert, "", "localhost", 0, "", ""},
      {"UnknownCa", &P::otherCaServerCert, &P::caCert, "", "127.0.0.1", kHttpCertUntrusted,
       "unable to get local issuer certificate", ""},
      {"SelfSignedNotInServerCa", &P::selfServerCert, &P::caCert, "", "localhost",
       kHttpCertUntrusted, "self-signed certificate", ""},
      {"Expired", &P::expiredCert, &P::caCert, "", "127.0.0.1", kHttpCertExpired,
       "certificate has expired", "2020/02/01"},
      {"NotYetValid", &P::futureCert, &P::caCert, "", "localhost", kHttpCertNotYetValid,
       "certificate is not yet valid", "2040/01/01"},
      {"OtherNameByName", &P::otherNameCert, &P::caCert, "", "localhost", kHttpCertWrongHost,
       "hostname mismatch", ""},
      {"OtherNameByAddress", &P::otherNameCert, &P::caCert, "", "127.0.0.1", kHttpCertWrongHost,
       "IP address mismatch", ""},
      // An address is checked as an address: a certificate for the name "localhost" does
      // not cover 127.0.0.1.
      {"NameOnlyCertificateByAddress", &P::nameOnlyCert, &P::caCert, "", "127.0.0.1",
       kHttpCertWrongHost, "IP address mismatch", ""},
      {"SystemDoesNotTrustTheTestCa", &P::serverCert, nullptr, "system", "127.0.0.1",
       kHttpCertUntrusted, "unable to get local issuer certificate", ""},
      {"NoServerCaAcceptsAnyCertificate", &P::expiredCert, nullptr, "", "localhost", 0, "", ""},
  };
}

TEST_P(NuHttpServerCaTest, Handshake) {
  const ServerCaCase& c = GetParam();
  const TestPki& pki = testPki();
  ScriptedPeer peer;
  ScriptedPeer::Tls tls{pki.*c.served, pki.serverKey, ""};
  ASSERT_TRUE(peer.start(&tls));
  peer.reply(kOk5);
  NuHttp http;
  // Either a PEM file from the PKI, or "system" or "" taken from the row.
  http.setServerCa(c.trusted ? (pki.*c.trusted).c_str() : c.serverCa);
  RequestArgs args;
  args.url = "https://" + std::string(c.host) + withPort(":{P}/cgi/teskr.exe", peer.port());
  args.post = "a=1";
  Outcome out = runRequest(http, args);
  // What the peer read of the request; empty means nothing arrived after the handshake.
  const std::string received = peer.takeRequest();
  EXPECT_EQ(out.rc, c.rc) << out.log;
  // A name goes out as the server name, an address never.
  EXPECT_EQ(peer.lastServerName(), std::string(c.host) == "localhost" ? "localhost" : "");
  // On success the body arrives, the request reaches the peer, and a completed exchange leaves
  // nothing in the log.
  if (c.rc == 0) {
    EXPECT_EQ(out.body, "hello");
    EXPECT_NE(received, "");
    EXPECT_EQ(out.log, "");
    return;
  }
  // Refused in the handshake: not a byte of the request reached the server.
  EXPECT_EQ(received, "");
  EXPECT_FALSE(out.hasBody);
  // The refusal keeps the host exactly as the URL wrote it, address or name.
  EXPECT_EQ(http.certRefusal().host, c.host);
  EXPECT_EQ(http.certRefusal().date, c.date);
  EXPECT_EQ(http.certRefusal().reason, c.reason);
  ASSERT_NE(http.sslErrorText(), nullptr);
  // Three lines, innermost first: the library's TLS error, the verification failure at depth 0
  // (the served certificate itself), and the closing request line with the case's code and the
  // default time-out of 5.
  EXPECT_EQ(out.log, "\n[nuhttp_ssl][463] ssl error=[" + std::string(http.sslErrorText()) +
                         "]\n[nuhttp_ssl][466] verify error=[" + c.reason + "] host=[" + c.host +
                         "] depth=[0]\n[nuhttp][148]ret=[" + std::to_string(c.rc) + "] url=[" +
                         args.url + "] timeout=[5]");
}

// The generator names each instance after its row, for example
// Cases/NuHttpServerCaTest.Handshake/Expired.
INSTANTIATE_TEST_SUITE_P(Cases, NuHttpServerCaTest, ::testing::ValuesIn(serverCaCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Without server_ca nothing changes but the server name: an address is not sent.
TEST_F(NuHttpServerCaTest, NoServerCaSendsNoAddressAsServerName) {
  ScriptedPeer peer;
  // A self-signed certificate nothing trusts; with no server_ca it is still accepted.
  ScriptedPeer::Tls tls{testPki().selfSignedCert, testPki().selfSignedKey, ""};
  ASSERT_TRUE(peer.start(&tls));
  // One peer serves both hosts; each pass queues its own reply and drains the request it received.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    peer.reply(kOk5);
    NuHttp http;
    RequestArgs args;
    args.url = "https://" + std::string(host) + withPort(":{P}/x", peer.port());
    Outcome out = runRequest(http, args);
    EXPECT_EQ(out.rc, 0) << out.log;
    EXPECT_NE(peer.takeRequest(), "");
    EXPECT_EQ(peer.lastServerName(), std::string(host) == "localhost" ? "localhost" : "");
  }
}

TEST_F(NuHttpServerCaTest, UnusableServerCaFailsBeforeTheHandshake) {
  ScriptedPeer peer;
  ScriptedPeer::Tls tls{testPki().serverCert, testPki().serverKey, ""};
  ASSERT_TRUE(peer.start(&tls));
  // A path in the PKI directory that does not exist.
  const std::string missing = testPki().dir + "/missing.pem";
  const struct {
    std::string path;
    const char* problem;
  } cases[] = {{missing, "open: No such file or directory"},
               {testPki().noCertPem, "no PEM certificate in the file"}};
  for (const auto& c : cases) {
    // The peer is given nothing to send; the test checks that it also receives nothing.
    peer.setScript("");
    NuHttp http;
    http.setServerCa(c.path.c_str());
    RequestArgs args;
    args.url = withPort("https://127.0.0.1:{P}/x", peer.port());
    Outcome out = runRequest(http, args);
    EXPECT_EQ(peer.takeRequest(), "");
    // The log prints this code as -115, both at [438] and in the closing [148] line.
    EXPECT_EQ(out.rc, kHttpServerCaUnusable);
    EXPECT_EQ(out.log, "\n[nuhttp_ssl][438] server_ca=[" + c.path + "] problem=[" + c.problem +
                           "]\n[nuhttp][148]ret=[-115] url=[" + args.url + "] timeout=[5]");
  }
}

// sslCheckServerCa judges a server_ca value with no connection: "" and "system" need no file, and
// a file passes only if it holds a PEM certificate block.
TEST(NuHttpCheckServerCaTest, SettingValues) {
  const TestPki& pki = testPki();
  ASSERT_TRUE(pki.ok);
  const struct {
    std::string value;
    int rc;
    const char* problem;
  } cases[] = {
      {"", 0, ""},
      {"system", 0, ""},
      {pki.caCert, 0, ""},
      {pki.clientPem, 0, ""},  // a key block beside the certificate is skipped
      {pki.dir + "/missing.pem", kHttpServerCaUnusable, "open: No such file or directory"},
      {pki.dir, kHttpServerCaUnusable, "open: Permission denied"},
      {pki.noCertPem, kHttpServerCaUnusable, "no PEM certificate in the file"},
      {pki.serverKey, kHttpServerCaUnusable, "no PEM certificate in the file"},
      {pki.clientDer, kHttpServerCaUnusable, "no PEM certificate in the file"},
  };
  for (const auto& c : cases) {
    std::string problem;
    EXPECT_EQ(sslCheckServerCa(c.value.c_str(), &problem), c.rc) << c.value;
    EXPECT_EQ(problem, c.problem) << c.value;
  }
  // A null value with a null problem pointer is accepted and returns 0.
  EXPECT_EQ(sslCheckServerCa(nullptr, nullptr), 0);
}

// Through a CONNECT tunnel the certificate is checked against the server's name, not the
// proxy's: the proxy is 127.0.0.1, the certificate covers only "localhost".
TEST(NuHttpServerCaTunnelTest, ServerNameIsCheckedThroughTheTunnel) {
  const TestPki& pki = testPki();
  ASSERT_TRUE(pki.ok);
  testpeer::Tinyproxy proxy;
  ASSERT_TRUE(proxy.start());
  const struct {
    std::string TestPki::*served;
    int rc;
  } cases[] = {{&P::nameOnlyCert, 0}, {&P::otherNameCert, kHttpCertWrongHost}};
  for (const auto& c : cases) {
    ScriptedPeer peer;
    ScriptedPeer::Tls tls{pki.*c.served, pki.serverKey, ""};
    ASSERT_TRUE(peer.start(&tls));
    peer.reply(kOk5);
    NuHttp http;
    http.setServerCa(pki.caCert.c_str());
    RequestArgs args;
    args.url = withPort("https://localhost:{P}/x", peer.port());
    args.post = "a=1";
    // The proxy is reached by address, while the URL names the server by name.
    args.proxyHost = "127.0.0.1";
    args.proxyPort = proxy.port();
    Outcome out = runRequest(http, args);
    const std::string received = peer.takeRequest();
    EXPECT_EQ(out.rc, c.rc) << out.log;
    // The server name in the handshake stays "localhost" through the tunnel, whatever the outcome.
    EXPECT_EQ(peer.lastServerName(), "localhost");
    // The request reaches the peer exactly when verification passes.
    EXPECT_EQ(received.empty(), c.rc != 0) << received;
    if (c.rc != 0) {
      EXPECT_EQ(http.certRefusal().host, "localhost");
    }
  }
  // Stops the proxy after every case has run against it.
  proxy.stop();
}

}  // namespace
