// NuHttp itself: its states, its log lines, its error table, and signals during an
// exchange.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "http_fixture.h"
#include "support/hex.h"
#include "support/loopback.h"
#include "support/own_process.h"
#include "support/scripted_peer.h"

namespace {

using testpeer::ScriptedPeer;

// Fixture sharing one ScriptedPeer across its tests: it is started before the first test and
// stopped after the last, so each test scripts it with setScript or reply and drains it with
// takeRequest.
class NuHttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(s_peer.start()); }
  static void TearDownTestSuite() { s_peer.stop(); }
  static ScriptedPeer s_peer;
};
// Definition of the shared static peer.
ScriptedPeer NuHttpTest::s_peer;

// A fresh NuHttp is closed; sendRequest and readResponse both return kHttpWrongState even with
// null and dummy arguments, and close on a closed object leaves it closed.
TEST(NuHttpStateTest, OperationsOutOfOrderAreRefused) {
  NuHttp http;
  EXPECT_EQ(http.state(), kHttpStateClosed);
  EXPECT_EQ(http.sendRequest("http://h/", nullptr, "h", 80, nullptr, nullptr, nullptr, nullptr,
                             nullptr, 0, nullptr, nullptr, nullptr, 1),
            kHttpWrongState);
  EXPECT_EQ(http.readResponse(nullptr, nullptr, nullptr, nullptr, nullptr), kHttpWrongState);
  http.close();
  EXPECT_EQ(http.state(), kHttpStateClosed);
}

// Rows are {input, output}: -9 becomes -99, -3 becomes -11 and -2 becomes -12, while the other
// rows pass through unchanged, 0, the status 302 and -102 included.
TEST(NuHttpStateTest, MapErrorTable) {
  NuHttp http;
  const int table[][2] = {{-10, -10}, {-9, -99}, {-8, -8}, {-3, -11},  {-2, -12},
                          {-1, -1},   {-7, -7},  {0, 0},   {302, 302}, {-102, -102}};
  for (const auto& row : table) EXPECT_EQ(http.mapError(row[0]), row[1]) << row[0];
}

// The scheme match ignores letter case but needs both slashes, so "https:/h/" fails; a null URL is
// simply not HTTPS.
TEST(NuHttpStateTest, HttpsUrlIgnoresLetterCase) {
  NuHttp http;
  EXPECT_TRUE(http.isHttpsUrl("HtTpS://h/"));
  EXPECT_FALSE(http.isHttpsUrl("http://h/"));
  EXPECT_FALSE(http.isHttpsUrl("https:/h/"));
  EXPECT_FALSE(http.isHttpsUrl(nullptr));
}

// Nobody listens on this port, so the connect is refused; the log runs from innermost to outermost
// call: [501] with the platform's refused-connection errno, [279] with -6, then [148] with the
// final -2, an unset proxy showing as an empty host and port -1.
TEST(NuHttpLogTest, RefusedConnectionWritesItsSites) {
  int port = testpeer::unusedPort();
  NuHttp http;
  RequestArgs args;
  args.url = withPort("http://127.0.0.1:{P}/cgi/x.exe", port);
  Outcome out = runRequest(http, args);
  EXPECT_EQ(out.rc, kHttpConnectFailed);
  EXPECT_EQ(
      out.log,
      withPort("\n[nuhttp][501] ret=[-2] chost=[127.0.0.1] iport=[{P}] cprxhost=[] "
               "iprxport=[-1] errno=[" +
                   std::to_string(testpeer::refusedConnectionCode()) +
                   "]"
                   "\n[nuhttp][279]ret=[-6] url=[http://127.0.0.1:{P}/cgi/x.exe] proxyHost=[] "
                   "proxyport=[-1] hostname=[] port=[0]"
                   "\n[nuhttp][148]ret=[-2] url=[http://127.0.0.1:{P}/cgi/x.exe] timeout=[5]",
               port));
}

// A 256-character proxy name is refused at [408] before any lookup, surfacing as -5 at [279]; the
// overall result is kHttpConnectFailed either way.
TEST(NuHttpLogTest, ProxyHostLengthLimit) {
  NuHttp http;
  RequestArgs args;
  args.url = "http://example.test/x";
  args.proxyPort = 8080;
  std::string proxy(256, 'p');
  args.proxyHost = proxy.c_str();
  Outcome out = runRequest(http, args);
  EXPECT_EQ(out.rc, kHttpConnectFailed);
  EXPECT_EQ(out.log, "\n[nuhttp][408] cproxyip=[" + proxy +
                         "] \n[nuhttp][279]ret=[-5] url=[http://example.test/x] proxyHost=[" +
                         proxy +
                         "] proxyport=[8080] hostname=[] port=[0]"
                         "\n[nuhttp][148]ret=[-2] url=[http://example.test/x] timeout=[5]");
  // 255 characters pass the limit; the name then fails to resolve.
  proxy.pop_back();
  // The pointer is taken again after the string changed.
  args.proxyHost = proxy.c_str();
  out = runRequest(http, args);
  EXPECT_EQ(out.rc, kHttpConnectFailed);
  EXPECT_EQ(out.log.find("[408]"), std::string::npos);
  // At 255 characters the length check passes and the failure comes from resolving the name, -1 at
  // [279].
  EXPECT_NE(out.log.find("\n[nuhttp][279]ret=[-1] "), std::string::npos) << out.log;
}

// A null URL returns -99 before anything is opened, and the closing log line shows an empty url.
TEST(NuHttpLogTest, NoUrl) {
  NuHttp http;
  char* body = nullptr;
  size_t length = 0;
  EXPECT_EQ(http.request(nullptr, nullptr, 5, &body, &length, nullptr, nullptr, nullptr, nullptr, 0,
                         nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 1),
            kHttpBadArgument);
  EXPECT_EQ(http.logText(), "\n[nuhttp][148]ret=[-99] url=[] timeout=[5]");
  // No socket was opened for the refused call.
  EXPECT_EQ(socketOpenCount(), 0);
}

// The peer is given an empty script and sends nothing back, so the first request fails with
// kHttpFailed at [746].
TEST_F(NuHttpTest, LogHoldsOnlyTheLastRequest) {
  NuHttp http;
  s_peer.setScript("");
  RequestArgs args;
  args.url = withPort("http://127.0.0.1:{P}/x", s_peer.port());
  Outcome failed = runRequest(http, args);
  s_peer.takeRequest();
  EXPECT_EQ(failed.rc, kHttpFailed);
  // The error number after a clean close is whatever the last failed call left.
  std::string log = failed.log;
  // The offset 7 skips the seven characters of "errno=["; the number is masked with "*" because
  // its value is not fixed.
  size_t number = log.find("errno=[") + 7;
  log.replace(number, log.find(']', number) - number, "*");
  EXPECT_EQ(log, "\n[nuhttp][746] ret=[-1] errno=[*]");
  // The same NuHttp object reused: its successful second request leaves an empty log, so nothing
  // of the first failure remains.
  s_peer.reply("HTTP/1.0 200 OK\r\n\r\nfine");
  Outcome ok = runRequest(http, args);
  s_peer.takeRequest();
  EXPECT_EQ(ok.rc, 0);
  EXPECT_EQ(ok.log, "");
}

// A proxy's refusal of the CONNECT comes back as the status it sent, 401 included.
// Without a status line the tunnel failed.
TEST_F(NuHttpTest, TunnelRefusedByProxyIsLogged) {
  // Each row: the peer's reply to the CONNECT head, the status written at [337], the expected
  // result and the time-out. An HTTP status comes back as the result; a non-HTTP line logs -1 and
  // gives kHttpTunnel; a peer that stalls past a one-second time-out logs -3 and gives
  // kHttpTimeout.
  const struct {
    std::string script;
    int status;  // as logged
    int rc;
    int timeout;
  } cases[] = {
      {"send " + testpeer::hex("HTTP/1.0 407 Proxy Authentication Required\r\n\r\n"), 407, 407, 5},
      {"send " + testpeer::hex("HTTP/1.0 401 Unauthorized\r\n\r\n"), 401, 401, 5},
      {"send " + testpeer::hex("HTTP/1.0 403 Filtered\r\n\r\n"), 403, 403, 5},
      {"send " + testpeer::hex("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 3\r\n\r\nbad"), 502,
       502, 5},
      {"send " + testpeer::hex("SSH-2.0-OpenSSH\r\n\r\n"), -1, kHttpTunnel, 5},
      {"stall 8000", -3, kHttpTimeout, 1},
  };
  for (const auto& c : cases) {
    NuHttp http;
    s_peer.setScript("read head\n" + c.script + "\n");
    RequestArgs args;
    // The client connects only to the proxy address, so the name server.test need not resolve; it
    // travels in the CONNECT line.
    args.url = "https://server.test:8443/x";
    args.proxyHost = "127.0.0.1";
    args.proxyPort = s_peer.port();
    args.timeout = c.timeout;
    Outcome out = runRequest(http, args);
    // The exact tunnel request: HTTP/1.1 with the target in both the request line and Host.
    EXPECT_EQ(s_peer.takeRequest(),
              "CONNECT server.test:8443 HTTP/1.1\r\nHost: server.test:8443\r\n\r\n");
    EXPECT_EQ(out.rc, c.rc) << c.script;
    EXPECT_EQ(out.log,
              withPort("\n[nuhttp][337]status=[" + std::to_string(c.status) +
                           "] proxyHost=[127.0.0.1] proxyport=[{P}]"
                           "\n[nuhttp][148]ret=[" +
                           std::to_string(c.rc) + "] url=[https://server.test:8443/x] timeout=[" +
                           std::to_string(c.timeout) + "]",
                       s_peer.port()));
  }
}

// A port beyond 16 bits is refused, not cut down to the port of some other service.
TEST_F(NuHttpTest, PortBeyondSixteenBitsIsRefused) {
  // A reply the client must never fetch: getting "wrong door" back would mean the port was cut to
  // 16 bits.
  s_peer.reply("HTTP/1.0 200 OK\r\n\r\nwrong door");
  NuHttp http;
  RequestArgs args;
  // For example a peer on 40000 gives 105536, which cut to 16 bits would be 40000 again.
  const int port = s_peer.port() + 65536;
  args.url = withPort("http://127.0.0.1:{P}/x", port);
  Outcome out = runRequest(http, args);
  EXPECT_EQ(out.rc, kHttpConnectFailed);
  std::string log = out.log;
  size_t number = log.find("errno=[") + 7;
  log.replace(number, log.find(']', number) - number, "*");
  EXPECT_EQ(log, withPort("\n[nuhttp][501] ret=[-9] chost=[127.0.0.1] iport=[{P}] cprxhost=[] "
                          "iprxport=[-1] errno=[*]"
                          "\n[nuhttp][279]ret=[-1] url=[http://127.0.0.1:{P}/x] proxyHost=[] "
                          "proxyport=[-1] hostname=[] port=[0]"
                          "\n[nuhttp][148]ret=[-2] url=[http://127.0.0.1:{P}/x] timeout=[5]",
                          port));
  // Beyond 32 bits it does not wrap into range either (2^32 + the peer's port).
  args.url = "http://127.0.0.1:" + std::to_string(4294967296LL + s_peer.port()) + "/x";
  out = runRequest(http, args);
  EXPECT_EQ(out.rc, kHttpConnectFailed);
  EXPECT_NE(out.log.find("\n[nuhttp][501] ret=[-9] chost=[127.0.0.1] iport=[2147483647] "),
            std::string::npos)
      << out.log;
}

// Opening again while a connection is open releases the first one.
TEST_F(NuHttpTest, OpenAgainReleasesTheOpenConnection) {
  // Opening twice needs no reply; the peer only accepts and reads nothing.
  s_peer.setScript("read none\n");
  const std::string url = withPort("http://127.0.0.1:{P}/x", s_peer.port());
  // Descriptor baseline taken before the NuHttp exists.
  const int descriptors = testpeer::openDescriptorCount();
  {
    NuHttp http;
    char host[256];
    int port = 0;
    for (int i = 0; i < 2; ++i)
      ASSERT_EQ(
          http.open(url.c_str(), 5, nullptr, 0, nullptr, nullptr, host, sizeof host, &port, 1), 0);
    EXPECT_EQ(socketOpenCount(), 1);
    EXPECT_EQ(testpeer::openDescriptorCount(), descriptors + 1);
  }
  // Leaving the scope destroys the NuHttp, which returns both counts to their baseline.
  EXPECT_EQ(socketOpenCount(), 0);
  EXPECT_EQ(testpeer::openDescriptorCount(), descriptors);
  // One take for each of the two connections the peer accepted.
  s_peer.takeRequest();
  s_peer.takeRequest();
}

// A host that never answers the connection attempt: the connect is bounded by the I/O
// time-out and reported as a time-out, not waited out for the kernel's minutes of SYN
// retries. A listener whose accept queue is full drops new SYNs, which is such a host.
TEST(NuHttpConnectTest, ConnectThatIsNeverAnsweredTimesOut) {
  testpeer::StalledListener stalled;
  const int port = stalled.port();
  // Port 0 means the stalled listener could not be set up.
  ASSERT_NE(port, 0);

  NuHttp http;
  RequestArgs args;
  args.url = withPort("http://127.0.0.1:{P}/x", port);
  args.timeout = 1;
  const auto start = std::chrono::steady_clock::now();
  Outcome out = runRequest(http, args);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(out.rc, kHttpTimeout);
  // The connect gives up with -130 and ETIMEDOUT, repeated at [279], and the request ends with -11
  // under the one-second time-out.
  EXPECT_EQ(out.log,
            withPort("\n[nuhttp][501] ret=[-130] chost=[127.0.0.1] iport=[{P}] cprxhost=[] "
                     "iprxport=[-1] errno=[" +
                         std::to_string(ETIMEDOUT) +
                         "]"
                         "\n[nuhttp][279]ret=[-130] url=[http://127.0.0.1:{P}/x] proxyHost=[] "
                         "proxyport=[-1] hostname=[] port=[0]"
                         "\n[nuhttp][148]ret=[-11] url=[http://127.0.0.1:{P}/x] timeout=[1]",
                     port));
  // Twenty seconds leaves room over the one-second time-out yet stays far below the kernel's SYN
  // retries.
  EXPECT_LT(waited, std::chrono::seconds(20)) << "bounded by the I/O time-out";
}

// A request that cannot be written logs what it was given, but never a password: each
// shows as one "*" per character, the user names stay.
TEST_F(NuHttpTest, SendFailureLogMasksThePasswords) {
  // The peer reads nothing; the refused header name makes the send fail with kHttpBadArgument.
  s_peer.setScript("read none\n");
  NuHttp http;
  RequestArgs args;
  args.url = withPort("http://127.0.0.1:{P}/x", s_peer.port());
  args.post = "cmd=login";
  args.basicUser = "alice";
  args.basicPassword = "s3cret";
  args.proxyHost = "";
  args.proxyUser = "bob";
  args.proxyPassword = "pw";
  args.extra = {{"Bad_Name", "v"}};  // refused by the wire layer before anything is sent
  Outcome out = runRequest(http, args);
  s_peer.takeRequest();
  EXPECT_EQ(out.rc, kHttpBadArgument);
  std::string log = out.log;
  size_t number = log.find("errno=[") + 7;
  log.replace(number, log.find(']', number) - number, "*");
  // "s3cret" has six characters and shows as six stars, "pw" as two; the user names and the post
  // data appear as given.
  EXPECT_EQ(log, withPort("\n[nuhttp][659]ret=[-9] errno=[*] url[http://127.0.0.1:{P}/x]"
                          "postdata[cmd=login]basicuid[alice]basicpwd[******]proxyuid[bob]"
                          "proxypwd[**]host[127.0.0.1]port[{P}]",
                          s_peer.port()));
}

// The request and reply structs say the same as the positional arguments: the same bytes
// go out, and the reply holds what the outputs would, as far as it asks for it.
TEST_F(NuHttpTest, StructFormSendsAndTakesWhatThePositionalFormDoes) {
  // The first exchange uses runRequest; its request bytes become the reference every struct-form
  // request must match.
  const std::string reply = "HTTP/1.0 200 OK\r\nX-Kind: test\r\n\r\nfine";
  RequestArgs args;
  args.url = withPort("http://127.0.0.1:{P}/x", s_peer.port());
  args.post = "cmd=login";
  args.method = "PUT";
  args.basicUser = "alice";
  args.basicPassword = "s3cret";
  args.proxyHost = "";  // given, though empty: the request line names the whole URL
  args.proxyUser = "bob";
  args.proxyPassword = "pw";
  args.extra = {{"Cookie", "lrzSid=1;"}};
  args.wantHeaders = true;
  NuHttp http;
  s_peer.reply(reply);
  const Outcome positional = runRequest(http, args);
  const std::string positionalRequest = s_peer.takeRequest();
  ASSERT_EQ(positional.rc, 0);
  // rfind with position 0 tests that the request starts with the method and the whole URL.
  ASSERT_EQ(positionalRequest.rfind(withPort("PUT http://127.0.0.1:{P}/x ", s_peer.port()), 0), 0u)
      << positionalRequest;

  const char* names[] = {"Cookie"};
  const char* values[] = {"lrzSid=1;"};
  // Designated initializers: fields not named keep their defaults.
  const HttpRequest request{.url = args.url.c_str(),
                            .postData = args.post,
                            .timeout = args.timeout,
                            .proxyHost = args.proxyHost,
                            .basicUser = args.basicUser,
                            .basicPassword = args.basicPassword,
                            .proxyUser = args.proxyUser,
                            .proxyPassword = args.proxyPassword,
                            .extraCount = 1,
                            .extraNames = names,
                            .extraValues = values,
                            .method = args.method};
  // Each row asks for body, headers or both; what is not asked for comes back empty, a body then
  // being null.
  const struct {
    bool wantBody, wantHeaders;
    std::string body, headers;
  } cases[] = {
      {true, true, "fine", "X-Kind: test\n"},
      {true, false, "fine", ""},
      {false, true, "", "X-Kind: test\n"},
  };
  for (const auto& c : cases) {
    s_peer.reply(reply);
    HttpReply out{.wantBody = c.wantBody, .wantHeaders = c.wantHeaders};
    ASSERT_EQ(http.request(request, &out), 0);
    EXPECT_EQ(s_peer.takeRequest(), positionalRequest);
    EXPECT_EQ(out.body != nullptr ? std::string(out.body, out.length) : "", c.body);
    std::string headers;
    // Headers are rebuilt as "Name: value" lines to compare with the positional form's text.
    for (int i = 0; i < out.headerCount; ++i)
      headers += std::string(out.headerNames[i]) + ": " + out.headerValues[i] + "\n";
    EXPECT_EQ(headers, c.headers);
    // The caller releases the body with free and the header arrays with httpFreeHeaders after each
    // request.
    std::free(out.body);
    httpFreeHeaders(out.headerCount, out.headerNames, out.headerValues);
  }
  EXPECT_EQ(positional.body, "fine");
  EXPECT_EQ(positional.headers, "X-Kind: test\n");
  // Without a reply only the status comes back.
  s_peer.reply(reply);
  // A null reply still sends the same bytes and returns the status code.
  EXPECT_EQ(http.request(request, nullptr), 0);
  EXPECT_EQ(s_peer.takeRequest(), positionalRequest);
}

// A URL without "//" takes its server from the environment.
TEST_F(NuHttpTest, UrlWithoutHostUsesServerNameAndRemotePort) {
  // The environment supplies the host and port; both variables are cleared right after the request
  // so later tests see neither.
  testpeer::setEnvironment("SERVER_NAME", "127.0.0.1");
  testpeer::setEnvironment("REMOTE_PORT", std::to_string(s_peer.port()).c_str());
  s_peer.reply("HTTP/1.0 200 OK\r\n\r\nfine");
  NuHttp http;
  RequestArgs args;
  args.url = "/cgi/x.exe";
  Outcome out = runRequest(http, args);
  testpeer::setEnvironment("SERVER_NAME", nullptr);
  testpeer::setEnvironment("REMOTE_PORT", nullptr);
  EXPECT_EQ(out.rc, 0) << out.log;
  EXPECT_EQ(out.body, "fine");
  // The request line carries only the path, and Host is built from the two variables.
  EXPECT_EQ(s_peer.takeRequest(),
            withPort("GET /cgi/x.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n", s_peer.port()));
}

// A signal that arrives while the exchange waits must not end it: the waits resume.
TEST_F(NuHttpTest, SignalsDuringWaitsDoNotFailTheExchange) {
  // The pauses split the reply into three pieces, the body "body" arriving as "bo" and then "dy",
  // so the client waits several times while signals arrive.
  if (!SignalStorm::available()) GTEST_SKIP() << kNoSignalStorm;
  s_peer.setScript("sleep 300\nsend " + testpeer::hex("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n") +
                   "\nsleep 200\nsend " + testpeer::hex("\r\nbo") + "\nsleep 200\nsend " +
                   testpeer::hex("dy") + "\n");
  NuHttp http;
  RequestArgs args;
  args.url = withPort("http://127.0.0.1:{P}/x", s_peer.port());
  args.post = "a=1";
  Outcome out;
  int signals = 0;
  {
    // The storm runs only inside this block; its count is read before it ends.
    SignalStorm storm;
    out = runRequest(http, args);
    signals = SignalStorm::count();
  }
  s_peer.takeRequest();
  EXPECT_EQ(out.rc, 0) << out.log;
  EXPECT_EQ(out.body, "body");
  // More than 50 signals makes sure the waits were in fact interrupted, not just left alone.
  EXPECT_GT(signals, 50);
}

}  // namespace
