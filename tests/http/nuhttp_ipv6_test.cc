// The transport over IPv6, against peers on ::1: the Host header and the CONNECT line write an
// IPv6 literal in brackets, a TLS handshake names no server for it, server_ca checks it
// against the certificate's IP entries, and a name with addresses of both families reaches
// the one that answers. Skipped where the machine has no IPv6 loopback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http_fixture.h"
#include "support/hex.h"
#include "support/loopback.h"
#include "support/scripted_peer.h"
#include "support/test_pki.h"

namespace {

using testpeer::ScriptedPeer;
using testpeer::testPki;

const std::string kOk5 = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello";

// Starts the peer on ::1 and makes sure this program reaches it (under Wine too): a probe
// connection, which the peer takes as an empty request. False: no IPv6 loopback here.
bool startOnIpv6(ScriptedPeer& peer, const ScriptedPeer::Tls* tls = nullptr) {
  if (!testpeer::socketsReady() || !peer.start(tls, "::1")) return false;
  peer.setScript("read none\n");
  std::vector<SocketAddress> addresses;
  if (socketAcquire() != 0) return false;
  bool reached = false;
  if (socketResolve("::1", peer.port(), &addresses) == 0) {
    SocketConnectFailure failure;
    const int socket = socketConnectAny(addresses, 5, &failure);
    if (socket >= 0) {
      socketShutdownClose(socket);
      reached = peer.takeRequest().empty();
    }
  }
  socketRelease();
  return reached;
}

constexpr char kNoIpv6[] = "no IPv6 loopback (::1) to listen on or reach here";

TEST(NuHttpIpv6Test, HostHeaderWritesTheAddressInBrackets) {
  ScriptedPeer peer;
  if (!startOnIpv6(peer)) GTEST_SKIP() << kNoIpv6;
  peer.reply(kOk5);
  NuHttp http;
  RequestArgs args;
  args.url = withPort("http://[::1]:{P}/cgi/teskr.exe", peer.port());
  args.post = "a=1";
  Outcome out = runRequest(http, args);
  EXPECT_EQ(out.rc, 0) << out.log;
  EXPECT_EQ(out.body, "hello");
  EXPECT_EQ(
      peer.takeRequest(),
      withPort("POST /cgi/teskr.exe HTTP/1.0\r\nContent-Length: 3\r\n"
               "Content-Type: application/x-www-form-urlencoded\r\nHost: [::1]:{P}\r\n\r\na=1",
               peer.port()));
}

// Without brackets an IPv6 literal's last group would be taken for the port: such a url is
// refused before any connection.
TEST(NuHttpIpv6Test, UnbracketedLiteralIsRefused) {
  NuHttp http;
  RequestArgs args;
  args.url = "http://2001:db8::5/x";
  Outcome out = runRequest(http, args);
  EXPECT_EQ(out.rc, kHttpConnectFailed);
  EXPECT_EQ(out.log,
            "\n[nuhttp][439] chost=[2001:db8::5] "
            "\n[nuhttp][279]ret=[-5] url=[http://2001:db8::5/x] proxyHost=[] proxyport=[-1] "
            "hostname=[] port=[0]"
            "\n[nuhttp][148]ret=[-2] url=[http://2001:db8::5/x] timeout=[5]");
}

// The peer plays the proxy and refuses the tunnel; the CONNECT it read names the server in
// brackets. The proxy's own IPv6 address may be given with or without them.
TEST(NuHttpIpv6Test, ConnectLineWritesTheAddressInBrackets) {
  ScriptedPeer proxy;
  if (!startOnIpv6(proxy)) GTEST_SKIP() << kNoIpv6;
  for (const char* proxyHost : {"::1", "[::1]"}) {
    proxy.setScript("read head\nsend " + testpeer::hex("HTTP/1.0 403 Forbidden\r\n\r\n") + "\n");
    NuHttp http;
    RequestArgs args;
    args.url = "https://[2001:db8::5]:8443/ts/teskora.exe";
    args.post = "a=1";
    args.proxyHost = proxyHost;
    args.proxyPort = proxy.port();
    Outcome out = runRequest(http, args);
    EXPECT_EQ(out.rc, 403) << proxyHost << out.log;
    EXPECT_EQ(proxy.takeRequest(),
              "CONNECT [2001:db8::5]:8443 HTTP/1.1\r\nHost: [2001:db8::5]:8443\r\n\r\n")
        << proxyHost;
  }
}

// The test PKI's server certificate names 127.0.0.1 but not ::1: with server_ca it is refused
// as issued for another address, without server_ca accepted; no server name either way.
TEST(NuHttpIpv6Test, TlsNamesNoServerAndChecksTheAddress) {
  ASSERT_TRUE(testPki().ok);
  ScriptedPeer peer;
  ScriptedPeer::Tls tls{testPki().serverCert, testPki().serverKey, ""};
  if (!startOnIpv6(peer, &tls)) GTEST_SKIP() << kNoIpv6;
  for (bool serverCa : {true, false}) {
    peer.reply(kOk5);
    NuHttp http;
    http.setServerCa(serverCa ? testPki().caCert.c_str() : "");
    RequestArgs args;
    args.url = withPort("https://[::1]:{P}/x", peer.port());
    Outcome out = runRequest(http, args);
    const std::string received = peer.takeRequest();
    EXPECT_EQ(peer.lastServerName(), "") << serverCa;
    if (serverCa) {
      EXPECT_EQ(out.rc, kHttpCertWrongHost) << out.log;
      EXPECT_EQ(http.certRefusal().host, "::1");
      EXPECT_EQ(http.certRefusal().reason, "IP address mismatch");
    } else {
      EXPECT_EQ(out.rc, 0) << out.log;
      EXPECT_EQ(received, withPort("GET /x HTTP/1.0\r\nHost: [::1]:{P}\r\n\r\n", peer.port()));
    }
  }
}

// A name with addresses of both families, the peer listening on ::1 only: whichever address
// the resolver gives first, the request reaches the peer.
TEST(NuHttpIpv6Test, DualStackNameReachesTheFamilyThatAnswers) {
  ASSERT_TRUE(testpeer::socketsReady());
  std::vector<SocketAddress> addresses;
  std::vector<int> families;
  for (const char* name : {"localhost", "ip6-localhost"}) {
    if (socketResolve(name, 80, &addresses) != 0) continue;
    families.clear();
    for (const SocketAddress& address : addresses) families.push_back(address.family);
    if (families.size() < 2 || families.front() == families.back()) continue;
    ScriptedPeer peer;
    if (!startOnIpv6(peer)) GTEST_SKIP() << kNoIpv6;
    peer.reply(kOk5);
    NuHttp http;
    RequestArgs args;
    args.url = withPort("http://" + std::string(name) + ":{P}/x", peer.port());
    Outcome out = runRequest(http, args);
    EXPECT_EQ(out.rc, 0) << out.log;
    EXPECT_EQ(out.body, "hello");
    return;
  }
  GTEST_SKIP() << "no name here resolves to both ::1 and 127.0.0.1 (see /etc/hosts)";
}

}  // namespace
