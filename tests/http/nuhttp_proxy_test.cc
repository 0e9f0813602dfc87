// Through a real proxy (tinyproxy): absolute-URL forwarding over plain http, a CONNECT
// tunnel to a TLS peer, and proxy Basic authentication.
#include <gtest/gtest.h>

#include <string>

#include "http_fixture.h"
#include "support/scripted_peer.h"
#include "support/test_pki.h"
#include "support/tinyproxy.h"

namespace {

using testpeer::ScriptedPeer;
using testpeer::Tinyproxy;

const std::string kOk5 = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello";

class NuHttpProxyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(testpeer::testPki().ok);
    ASSERT_TRUE(s_plain.start());
    ScriptedPeer::Tls tls{testpeer::testPki().selfSignedCert, testpeer::testPki().selfSignedKey,
                          ""};
    ASSERT_TRUE(s_tls.start(&tls));
    ASSERT_TRUE(s_proxy.start());
    ASSERT_TRUE(s_authProxy.start("tester", "s3cret"));
  }
  static void TearDownTestSuite() {
    s_authProxy.stop();
    s_proxy.stop();
    s_tls.stop();
    s_plain.stop();
  }
  static RequestArgs through(const Tinyproxy& proxy, const std::string& url) {
    RequestArgs args;
    args.url = url;
    args.post = "cmd=x&v=1";
    args.proxyHost = "127.0.0.1";
    args.proxyPort = proxy.port();
    args.extra = {{"Cookie", "lrzSid=abc;"}};
    return args;
  }
  static ScriptedPeer s_plain, s_tls;
  static Tinyproxy s_proxy, s_authProxy;
};
ScriptedPeer NuHttpProxyTest::s_plain, NuHttpProxyTest::s_tls;
Tinyproxy NuHttpProxyTest::s_proxy, NuHttpProxyTest::s_authProxy;

TEST_F(NuHttpProxyTest, PlainHttpIsForwardedWithItsBody) {
  s_plain.reply(kOk5);
  NuHttp http;
  std::string url = withPort("http://127.0.0.1:{P}/cgi/teskr.exe", s_plain.port());
  Outcome out = runRequest(http, through(s_proxy, url));
  EXPECT_EQ(out.rc, 0) << out.log;
  EXPECT_EQ(out.body, "hello");
  std::string upstream = s_plain.takeRequest();
  EXPECT_EQ(upstream.rfind("POST /cgi/teskr.exe HTTP/1.0\r\n", 0), 0u) << upstream;
  EXPECT_NE(upstream.find("\r\nCookie: lrzSid=abc;\r\n"), std::string::npos) << upstream;
  EXPECT_NE(upstream.find("\r\nContent-Length: 9\r\n"), std::string::npos) << upstream;
  EXPECT_EQ(upstream.substr(upstream.size() - 13), "\r\n\r\ncmd=x&v=1") << upstream;
  // The proxy received the absolute URL.
  EXPECT_NE(s_proxy.log().find("POST " + url + " HTTP/1.0"), std::string::npos) << s_proxy.log();
}

TEST_F(NuHttpProxyTest, TunnelCarriesTlsToTheServer) {
  s_tls.reply(kOk5);
  NuHttp http;
  Outcome out = runRequest(
      http, through(s_proxy, withPort("https://127.0.0.1:{P}/cgi/teskr.exe", s_tls.port())));
  EXPECT_EQ(out.rc, 0) << out.log;
  EXPECT_EQ(out.body, "hello");
  EXPECT_EQ(s_tls.takeRequest(),
            withPort("POST /cgi/teskr.exe HTTP/1.0\r\nContent-Length: 9\r\n"
                     "Cookie: lrzSid=abc;\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                     "Host: 127.0.0.1:{P}\r\n\r\ncmd=x&v=1",
                     s_tls.port()));
}

TEST_F(NuHttpProxyTest, AuthenticatedTunnel) {
  s_tls.reply(kOk5);
  NuHttp http;
  RequestArgs args =
      through(s_authProxy, withPort("https://127.0.0.1:{P}/cgi/teskr.exe", s_tls.port()));
  args.proxyUser = "tester";
  args.proxyPassword = "s3cret";
  Outcome out = runRequest(http, args);
  EXPECT_EQ(out.rc, 0) << out.log;
  EXPECT_EQ(out.body, "hello");
  // The proxy credentials go into the request inside the tunnel too.
  EXPECT_EQ(s_tls.takeRequest(),
            withPort("POST /cgi/teskr.exe HTTP/1.0\r\nContent-Length: 9\r\n"
                     "Proxy-Authorization: Basic dGVzdGVyOnMzY3JldA==\r\n"
                     "Cookie: lrzSid=abc;\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                     "Host: 127.0.0.1:{P}\r\n\r\ncmd=x&v=1",
                     s_tls.port()));
}

TEST_F(NuHttpProxyTest, TunnelRefusedWithoutOrWithWrongCredentials) {
  // Debian's tinyproxy answers 407 without credentials and 401 with wrong ones: the caller
  // gets the status the proxy sent.
  struct Case {
    const char* user;
    const char* password;
    int status;
  } cases[] = {{nullptr, nullptr, 407}, {"tester", "wrong", 401}};
  for (const Case& c : cases) {
    NuHttp http;
    RequestArgs args =
        through(s_authProxy, withPort("https://127.0.0.1:{P}/cgi/teskr.exe", s_tls.port()));
    args.proxyUser = c.user;
    args.proxyPassword = c.password;
    Outcome out = runRequest(http, args);
    EXPECT_EQ(out.rc, c.status);
    EXPECT_EQ(out.log.rfind("\n[nuhttp][337]status=[" + std::to_string(c.status) + "]", 0), 0u)
        << out.log;
  }
}

}  // namespace
