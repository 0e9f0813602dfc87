// TLS against real Python peers: a self-signed server, a server that requires a client
// certificate from the test CA, and client certificates in every form read.
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <chrono>
#include <ostream>
#include <string>

#include "http_fixture.h"
#include "support/hex.h"
#include "support/scripted_peer.h"
#include "support/test_pki.h"

namespace {

using testpeer::ScriptedPeer;
using testpeer::testPki;
using testpeer::TestPki;

const std::string kOk5 = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello";
const std::string kPostRequest =
    "POST /cgi/teskr.exe HTTP/1.0\r\nContent-Length: 3\r\n"
    "Content-Type: application/x-www-form-urlencoded\r\nHost: 127.0.0.1:{P}\r\n\r\na=1";

std::string sendScript(const std::string& bytes) { return "send " + testpeer::hex(bytes) + "\n"; }

std::string pattern(size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) text.push_back(static_cast<char>('A' + i % 23));
  return text;
}

RequestArgs tlsPost(int port) {
  RequestArgs args;
  args.url = withPort("https://127.0.0.1:{P}/cgi/teskr.exe", port);
  args.post = "a=1";
  return args;
}

struct TlsCase {
  const char* name;
  std::string script;
  int rc;
  bool hasBody;
  std::string body;
  int timeout = 5;
};
void PrintTo(const TlsCase& c, std::ostream* out) { *out << c.name; }

class NuHttpTlsTest : public ::testing::TestWithParam<TlsCase> {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(testPki().ok);
    ScriptedPeer::Tls tls{testPki().selfSignedCert, testPki().selfSignedKey, ""};
    ASSERT_TRUE(s_peer.start(&tls));
  }
  static void TearDownTestSuite() { s_peer.stop(); }
  static ScriptedPeer s_peer;
};
ScriptedPeer NuHttpTlsTest::s_peer;

// Python closes TLS without close_notify unless told to unwrap: the first case is the
// common HTTP/1.0 server that just closes.
std::vector<TlsCase> tlsCases() {
  return {
      {"CloseWithoutCloseNotifyEndsTheReply", sendScript(kOk5), 0, true, "hello"},
      {"CloseWithCloseNotify", sendScript(kOk5) + "unwrap\n", 0, true, "hello"},
      {"Status500ComesWithItsBody",
       sendScript("HTTP/1.0 500 Internal Server Error\r\nContent-Length: 4\r\n\r\noops"), 500, true,
       "oops"},
      {"Status404ComesWithItsBody", sendScript("HTTP/1.0 404 Not Found\r\n\r\nnone"), 404, true,
       "none"},
      {"BodyWithoutLengthIsReadWhole", sendScript("HTTP/1.0 200 OK\r\n\r\n" + pattern(70000)), 0,
       true, pattern(70000)},
      {"HeadWithoutEndIsABrokenReply", sendScript("HTTP/1.0 200 OK\r\nX-A: 1\r\n"),
       kHttpBrokenReply, false, ""},
      {"CloseBeforeAnyByte", "", kHttpSslReceive, false, ""},
      {"NoStatusLine", sendScript("garbage\r\n\r\nbody"), kHttpBrokenReply, false, ""},
      {"ChunkedBodyIsRefused",
       sendScript("HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"),
       kHttpReplyEncoded, false, ""},
      {"ChunkedStatus401IsTheStatus",
       sendScript("HTTP/1.0 401 Unauthorized\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "5\r\nlogin\r\n0\r\n\r\n"),
       401, true, "5\r\nlogin\r\n0\r\n\r\n"},
      {"ContentEncodingUtf8IsTheBody",
       sendScript("HTTP/1.0 200 OK\r\nContent-Encoding: utf-8\r\n\r\nhello"), 0, true, "hello"},
      {"ConflictingLengthsAreABrokenReply",
       sendScript("HTTP/1.0 200 OK\r\nContent-Length: 10\r\nContent-Length: 50\r\n\r\n" +
                  pattern(50)),
       kHttpBrokenReply, false, ""},
      {"HugeLengthIsRefusedBeforeAnyBodyByte",
       sendScript("HTTP/1.0 200 OK\r\nContent-Length: 2147483647\r\n\r\n") + "stall 8000\n",
       kHttpReplyTooLarge, false, ""},
      {"BytesBeyondTheLengthAreNotTheBody",
       sendScript("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA"), 0, true, "hello"},
      {"TruncatedBodyIsAFailedReceive",
       sendScript("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n" + pattern(50)), kHttpSslReceive,
       false, ""},
      // A silent server after the handshake is a time-out like one over plain HTTP.
      {"StallTimesOut",
       sendScript("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nabc") + "stall 8000\n",
       kHttpTimeout, false, "", 1},
  };
}

TEST_P(NuHttpTlsTest, Exchange) {
  const TlsCase& c = GetParam();
  s_peer.setScript(c.script);
  RequestArgs args = tlsPost(s_peer.port());
  args.timeout = c.timeout;
  NuHttp http;
  auto started = std::chrono::steady_clock::now();
  Outcome out = runRequest(http, args);
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(out.rc, c.rc) << out.log;
  EXPECT_EQ(out.hasBody, c.hasBody);
  EXPECT_EQ(out.body, c.body);
  EXPECT_EQ(s_peer.takeRequest(), withPort(kPostRequest, s_peer.port()));
  // A stalled peer ends with the same code when it finally closes: only the time shows
  // that the read was bounded by the time-out.
  EXPECT_LT(seconds, 5.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, NuHttpTlsTest, ::testing::ValuesIn(tlsCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The requests of a run share one TLS context and resume the first request's session: one
// full handshake per run, whichever NuHttp object makes the request.
TEST_F(NuHttpTlsTest, LaterRequestsResumeTheSession) {
  std::vector<std::string> setups;
  for (int i = 0; i < 3; ++i) {
    s_peer.setScript(sendScript(kOk5));
    NuHttp http;
    Outcome out = runRequest(http, tlsPost(s_peer.port()));
    EXPECT_EQ(out.rc, 0) << out.log;
    s_peer.takeRequest();
    setups.push_back(s_peer.lastTlsSetup());
  }
  // The first may resume a session an earlier test left; the later ones always do.
  EXPECT_EQ(setups[1], "resumed");
  EXPECT_EQ(setups[2], "resumed");
}

TEST_F(NuHttpTlsTest, HandshakeFailuresAccumulateInErrorText) {
  // A plain peer speaks no TLS: each handshake fails and adds its errors.
  ScriptedPeer plain;
  ASSERT_TRUE(plain.start());
  plain.setScript("read none\nsend " + testpeer::hex("HTTP/1.0 200 OK\r\n\r\nnot tls") + "\n");
  NuHttp http;
  RequestArgs args = tlsPost(plain.port());
  Outcome first = runRequest(http, args);
  plain.takeRequest();
  std::string afterFirst = http.sslErrorText() ? http.sslErrorText() : "";
  Outcome second = runRequest(http, args);
  plain.takeRequest();
  EXPECT_EQ(first.rc, kHttpSslSetup);
  EXPECT_EQ(second.rc, kHttpSslSetup);
  ASSERT_NE(http.sslErrorText(), nullptr);
  std::string all = http.sslErrorText();
  EXPECT_FALSE(afterFirst.empty());
  EXPECT_EQ(all.substr(0, afterFirst.size() + 1), afterFirst + "\n");
  EXPECT_GT(all.size(), afterFirst.size() + 1);
  EXPECT_EQ(second.log.rfind("\n[nuhttp_ssl][463] ssl error=[" + all + "]", 0), 0u) << second.log;
}

// A server that accepts the connection but never answers the handshake: the same
// time-out as any other wait.
TEST_F(NuHttpTlsTest, HandshakeStallTimesOut) {
  ScriptedPeer silent;
  ASSERT_TRUE(silent.start());
  silent.setScript("read none\nstall 8000\n");
  NuHttp http;
  RequestArgs args = tlsPost(silent.port());
  args.timeout = 1;
  auto started = std::chrono::steady_clock::now();
  Outcome out = runRequest(http, args);
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  silent.takeRequest();
  EXPECT_EQ(out.rc, kHttpTimeout);
  EXPECT_EQ(out.log, "\n[nuhttp_ssl][458] ret=[-11] timeout=[1]\n[nuhttp][148]ret=[-11] url=[" +
                         args.url + "] timeout=[1]");
  EXPECT_LT(seconds, 5.0);
}

// An error that another user of the TLS library left queued (the debug log encrypts
// with the same library) is no failure of this exchange.
TEST_F(NuHttpTlsTest, ErrorLeftQueuedElsewhereDoesNotFailTheExchange) {
  s_peer.setScript("sleep 200\n" + sendScript(kOk5));
  const std::string url = tlsPost(s_peer.port()).url;
  NuHttp http;
  char host[256];
  int port = 0;
  ASSERT_EQ(http.open(url.c_str(), 5, nullptr, 0, nullptr, nullptr, host, sizeof host, &port, 1),
            0);
  ERR_raise(ERR_LIB_USER, 1);
  EXPECT_EQ(http.sendRequest(url.c_str(), "a=1", host, port, nullptr, nullptr, nullptr, nullptr,
                             nullptr, 0, nullptr, nullptr, nullptr, 1),
            0);
  ERR_raise(ERR_LIB_USER, 2);
  char* body = nullptr;
  size_t length = 0;
  EXPECT_EQ(http.readResponse(&body, &length, nullptr, nullptr, nullptr), 0) << http.logText();
  EXPECT_EQ(std::string(body ? body : "", length), "hello");
  std::free(body);
  http.close();
  ERR_clear_error();
  EXPECT_EQ(s_peer.takeRequest(), withPort(kPostRequest, s_peer.port()));
}

// Client certificates against a peer that requires one signed by the test CA.
struct CertCase {
  const char* name;
  std::string TestPki::*cert;
  std::string TestPki::*key;  // null: no key file
  const char* password;
  int typeAfter;
  int keyTypeAfter;
};
void PrintTo(const CertCase& c, std::ostream* out) { *out << c.name; }

class NuHttpClientCertTest : public ::testing::TestWithParam<CertCase> {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(testPki().ok);
    ScriptedPeer::Tls tls{testPki().serverCert, testPki().serverKey, testPki().caCert};
    ASSERT_TRUE(s_peer.start(&tls));
  }
  static void TearDownTestSuite() { s_peer.stop(); }
  static ScriptedPeer s_peer;
};
ScriptedPeer NuHttpClientCertTest::s_peer;

using P = TestPki;
std::vector<CertCase> certCases() {
  return {
      {"PemWithKeyInside", &P::clientPem, nullptr, "", kCertPem, kCertPem},
      {"CrtWithKey", &P::clientCrt, &P::clientKey, "", kCertPem, kCertPem},
      {"DerWithDerKey", &P::clientDer, &P::clientKeyDer, "", kCertDer, kCertDer},
      {"DerCerWithKey", &P::clientCerDer, &P::clientKey, "", kCertDer, kCertPem},
      {"PemCerWithKey", &P::clientCerPem, &P::clientKey, "", kCertPem, kCertPem},
      {"Pkcs12P12", &P::clientP12, nullptr, "secret", kCertPkcs12, kCertPkcs12},
      {"Pkcs12Pfx", &P::clientPfx, nullptr, "secret", kCertPkcs12, kCertPkcs12},
      {"Pkcs12Legacy", &P::clientLegacyP12, nullptr, "secret", kCertPkcs12, kCertPkcs12},
  };
}

TEST_P(NuHttpClientCertTest, PeerSeesTheClient) {
  const CertCase& c = GetParam();
  const TestPki& pki = testPki();
  NuHttp http;
  ASSERT_EQ(
      http.setClientCert((pki.*c.cert).c_str(), c.key ? (pki.*c.key).c_str() : nullptr, c.password),
      0);
  s_peer.reply(kOk5);
  Outcome out = runRequest(http, tlsPost(s_peer.port()));
  EXPECT_EQ(out.rc, 0) << out.log << "\n" << (http.sslErrorText() ? http.sslErrorText() : "");
  EXPECT_EQ(out.body, "hello");
  EXPECT_EQ(s_peer.takeRequest(), withPort(kPostRequest, s_peer.port()));
  EXPECT_EQ(s_peer.lastPeerSubject(), "organizationName=Test Org,commonName=test-client");
  EXPECT_EQ(http.certType(), c.typeAfter);
  EXPECT_EQ(http.keyType(), c.keyTypeAfter);
}

INSTANTIATE_TEST_SUITE_P(Forms, NuHttpClientCertTest, ::testing::ValuesIn(certCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NuHttpClientCertTest, WrongPassPhraseIsRefusedBeforeConnecting) {
  NuHttp http;
  ASSERT_EQ(http.setClientCert(testPki().clientP12.c_str(), nullptr, "wrong"), 0);
  s_peer.reply(kOk5);
  Outcome out = runRequest(http, tlsPost(s_peer.port()));
  s_peer.takeRequest();
  EXPECT_EQ(out.rc, kHttpClientCert);
  ASSERT_NE(http.sslErrorText(), nullptr);
  EXPECT_EQ(out.log.rfind("\n[nuhttp_ssl][390] ssl error=[" + std::string(http.sslErrorText()) +
                              "] file=[" + testPki().clientP12 + ":*****]",
                          0),
            0u)
      << out.log;
  EXPECT_NE(out.log.find("mac verify failure"), std::string::npos) << out.log;
}

// The server's refusal of the handshake is told apart from other TLS failures. With TLS
// 1.3 it surfaces after the handshake, at the first read; with TLS 1.2 in the handshake.
TEST_F(NuHttpClientCertTest, PeerRefusesMissingOrStrangerCertificate) {
  ScriptedPeer tls12;
  ScriptedPeer::Tls settings{testPki().serverCert, testPki().serverKey, testPki().caCert, true};
  ASSERT_TRUE(tls12.start(&settings));
  const std::string stranger = testPki().strangerPem;
  for (ScriptedPeer* peer : {&s_peer, &tls12}) {
    for (const char* cert : {static_cast<const char*>(nullptr), stranger.c_str()}) {
      NuHttp http;
      ASSERT_EQ(http.setClientCert(cert, nullptr, nullptr), 0);
      peer->reply(kOk5);
      Outcome out = runRequest(http, tlsPost(peer->port()));
      peer->takeRequest();
      EXPECT_EQ(out.rc, kHttpSslRefused) << (cert ? cert : "no certificate") << out.log;
      EXPECT_FALSE(out.hasBody);
    }
  }
}

struct CertSettingCase {
  const char* cert;
  const char* key;
  int rc;
  const char* log;
};

TEST(NuHttpSetClientCertTest, FileTypesByExtension) {
  const CertSettingCase cases[] = {
      {"client.PEM", nullptr, kHttpClientCert, "\n[nuhttp_ssl][200] file=[client.PEM]"},
      {"client", nullptr, kHttpClientCert, "\n[nuhttp_ssl][137] file=[client]"},
      {"client.crt", nullptr, kHttpClientCert, "\n[nuhttp_ssl][177] file=[client.crt]"},
      {"client.crt", "client", kHttpClientCert, "\n[nuhttp_ssl][164] file=[client]"},
      {"client.crt", "client.txt", kHttpClientCert, "\n[nuhttp_ssl][177] file=[client.txt]"},
      {"client.crt", "client.key", 0, ""},
      {"client.pem", "", 0, ""},
      {"client.p12", "ignored.txt", 0, ""},
      {"", "client.key", 0, ""},
  };
  for (const CertSettingCase& c : cases) {
    NuHttp http;
    EXPECT_EQ(http.setClientCert(c.cert, c.key, "pw"), c.rc) << c.cert;
    EXPECT_EQ(http.logText(), c.log) << c.cert;
  }
}

// Signals while TLS waits: the exchange goes on.
TEST_F(NuHttpTlsTest, SignalsDuringTlsWaitsDoNotFailTheExchange) {
  if (!SignalStorm::available()) GTEST_SKIP() << kNoSignalStorm;
  s_peer.setScript("sleep 300\n" + sendScript("HTTP/1.0 200 OK\r\n") + "sleep 200\n" +
                   sendScript("\r\nbody"));
  NuHttp http;
  Outcome out;
  int signals = 0;
  {
    SignalStorm storm;
    out = runRequest(http, tlsPost(s_peer.port()));
    signals = SignalStorm::count();
  }
  s_peer.takeRequest();
  EXPECT_EQ(out.rc, 0) << out.log;
  EXPECT_EQ(out.body, "body");
  EXPECT_GT(signals, 50);
}

}  // namespace
