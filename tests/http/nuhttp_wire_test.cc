// Plain-socket exchanges against the scripted peer: what goes on the wire, and what
// comes back for each kind of reply.
#include "http/nuhttp_wire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>

#include "http_fixture.h"
#include "support/hex.h"
#include "support/loopback.h"
#include "support/scripted_peer.h"

namespace {

using testpeer::ScriptedPeer;

const std::string kOk5 = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello";

std::string pattern(size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) text.push_back(static_cast<char>('a' + i % 26));
  return text;
}

// A case: the peer's script, the request, the expected result, body, headers and the
// exact request bytes the peer received ("{P}" stands for the peer's port).
struct WireCase {
  const char* name;
  std::string script;
  RequestArgs args;
  int rc;
  bool hasBody;
  std::string body;
  std::string request;
  std::string headers = "";
  bool peerIsProxy = false;
  uint64_t memoryLimit = 0;  // 0: NuHttp's default bound
};
void PrintTo(const WireCase& c, std::ostream* out) { *out << c.name; }

std::string sendScript(const std::string& bytes) { return "send " + testpeer::hex(bytes) + "\n"; }

RequestArgs get(const char* url) {
  RequestArgs args;
  args.url = url;
  return args;
}

RequestArgs post(const char* url, const char* data) {
  RequestArgs args;
  args.url = url;
  args.post = data;
  return args;
}

template <typename F>
RequestArgs with(RequestArgs args, F change) {
  change(args);
  return args;
}

std::vector<WireCase> wireCases() {
  const char* url = "http://127.0.0.1:{P}/cgi/teskr.exe";
  const std::string longValue(9000, 'a');
  return {
      {"GetSendsRequestLineHostAndEmptyLine", sendScript(kOk5),
       get("http://127.0.0.1:{P}/cgi/teskr.exe?x=1"), 0, true, "hello",
       "GET /cgi/teskr.exe?x=1 HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n"},
      {"PostHeadersInOrder", sendScript(kOk5),
       with(post(url, "cmd=login&app_id=7"),
            [](auto& a) {
              a.basicUser = "user";
              a.basicPassword = "pw";
              a.proxyUser = "puser";
              a.proxyPassword = "";
              a.extra = {{"Cookie", "lrzSid=abc;"}};
            }),
       0, true, "hello",
       "POST /cgi/teskr.exe HTTP/1.0\r\nContent-Length: 18\r\nAuthorization: Basic dXNlcjpwdw==\r\n"
       "Proxy-Authorization: Basic cHVzZXI6\r\nCookie: lrzSid=abc;\r\n"
       "Content-Type: application/x-www-form-urlencoded\r\nHost: 127.0.0.1:{P}\r\n\r\n"
       "cmd=login&app_id=7"},
      {"EmptyPostDataIsAPostOfLengthZero", sendScript(kOk5), post(url, ""), 0, true, "hello",
       "POST /cgi/teskr.exe HTTP/1.0\r\nContent-Length: 0\r\n"
       "Content-Type: application/x-www-form-urlencoded\r\nHost: 127.0.0.1:{P}\r\n\r\n"},
      {"ContentTypeHeaderReplacesTheFormType", sendScript(kOk5),
       with(post(url, "{}"),
            [](auto& a) {
              a.extra = {{"Content-Type", "application/json"}};
            }),
       0, true, "hello",
       "POST /cgi/teskr.exe HTTP/1.0\r\nContent-Length: 2\r\nContent-Type: application/json\r\n"
       "Host: 127.0.0.1:{P}\r\n\r\n{}"},
      {"LowerCaseContentTypeKeepsTheFormType", sendScript(kOk5),
       with(post(url, "a"),
            [](auto& a) {
              a.extra = {{"content-type", "text/plain"}};
            }),
       0, true, "hello",
       "POST /cgi/teskr.exe HTTP/1.0\r\nContent-Length: 1\r\ncontent-type: text/plain\r\n"
       "Content-Type: application/x-www-form-urlencoded\r\nHost: 127.0.0.1:{P}\r\n\r\na"},
      {"MethodGiven", sendScript(kOk5), with(post(url, "x=1"), [](auto& a) { a.method = "PUT"; }),
       0, true, "hello",
       "PUT /cgi/teskr.exe HTTP/1.0\r\nContent-Length: 3\r\n"
       "Content-Type: application/x-www-form-urlencoded\r\nHost: 127.0.0.1:{P}\r\n\r\nx=1"},
      {"OverlongHeaderValueIsLeftOut", sendScript(kOk5),
       with(get(url),
            [](auto& a) {
              a.extra = {{"X-Long", std::string(8125, 'v')}, {"X-Fits", std::string(8124, 'w')}};
            }),
       0, true, "hello",
       "GET /cgi/teskr.exe HTTP/1.0\r\nX-Fits: " + std::string(8124, 'w') +
           "\r\nHost: 127.0.0.1:{P}\r\n\r\n"},
      {"HeaderNameWithUnderscoreSendsNothing", sendScript(kOk5),
       with(get(url),
            [](auto& a) {
              a.extra = {{"X_Bad", "1"}};
            }),
       kHttpBadArgument, false, "", ""},
      {"HeaderValueWithLineFeedSendsNothing", sendScript(kOk5),
       with(get(url),
            [](auto& a) {
              a.extra = {{"X-Bad", "1\nX-Evil: 2"}};
            }),
       kHttpBadArgument, false, "", ""},
      {"Status302WithLengthReturnsStatusAndBody",
       sendScript("HTTP/1.0 302 Found\r\nLocation: /x\r\nContent-Length: 10\r\n\r\n0123456789"),
       get(url), 302, true, "0123456789",
       "GET /cgi/teskr.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n"},
      {"Status302WithoutLengthReadsToClose",
       sendScript("HTTP/1.0 302 Found\r\nLocation: /x\r\n\r\nmoved here"), get(url), 302, true,
       "moved here", "GET /cgi/teskr.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n"},
      {"Status500ReturnsWithoutBody",
       sendScript("HTTP/1.0 500 Internal Server Error\r\nContent-Length: 4\r\n\r\noops"), get(url),
       500, false, "", "GET /cgi/teskr.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n"},
      {"Status404ReturnsWithoutBody", sendScript("HTTP/1.1 404 Not Found\r\n\r\nnothing"), get(url),
       404, false, "", "GET /cgi/teskr.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n"},
      {"NoStatusLineFails", sendScript("garbage\r\nContent-Length: 4\r\n\r\nbody"), get(url),
       kHttpBrokenReply, false, "", "GET /cgi/teskr.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n"},
      // A status that is no three-digit code would read as success (0) or as one of
      // the transport's own failure codes.
      {"StatusZeroIsNoStatusLine", sendScript("HTTP/1.0 0 OK\r\nContent-Length: 2\r\n\r\nok"),
       get(url), kHttpBrokenReply, false, "",
       "GET /cgi/teskr.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n"},
      {"NegativeStatusIsNoStatusLine", sendScript("HTTP/1.0 -10 No\r\n\r\nok"), get(url),
       kHttpBrokenReply, false, "", "GET /cgi/teskr.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n"},
      {"CloseBeforeAnyByteFails", "", get(url), kHttpFailed, false, "",
       "GET /cgi/teskr.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n"},
      {"HeadLineOver8190BytesComesInPieces",
       sendScript("HTTP/1.0 200 OK\r\nX-Long: " + longValue + "\r\nX-After: 1\r\n\r\nok"),
       with(get(url), [](auto& a) { a.wantHeaders = true; }), 0, true, "ok",
       "GET /cgi/teskr.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n",
       "X-Long: " + std::string(8190 - 8, 'a') + "\nX-After: 1\n"},
      {"HeadLineOfExactly8190BytesKeepsTheHeadGoing",
       sendScript("HTTP/1.0 200 OK\r\nX-Long: " + std::string(8190 - 8, 'a') +
                  "\r\nX-After: 1\r\nContent-Length: 2\r\n\r\nok"),
       with(get(url), [](auto& a) { a.wantHeaders = true; }), 0, true, "ok",
       "GET /cgi/teskr.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n",
       "X-Long: " + std::string(8190 - 8, 'a') + "\nX-After: 1\n"},
      {"HeaderValuesAreTrimmed",
       sendScript("HTTP/1.1 200 OK\r\nX-A:   spaced out  \r\nX-B: \xE3\x80\x80 \r\nno colon\r\n"
                  "Content-Length: 2\r\nX-Empty:\r\n\r\nok"),
       with(get(url), [](auto& a) { a.wantHeaders = true; }), 0, true, "ok",
       "GET /cgi/teskr.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n",
       "X-A: spaced out\nX-B: \nX-Empty: \n"},
      {"BodyWithoutLengthIsReadWhole", sendScript("HTTP/1.0 200 OK\r\n\r\n" + pattern(5000)),
       get(url), 0, true, pattern(5000),
       "GET /cgi/teskr.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n"},
      {"TruncatedBodyIsAFailedReceive",
       sendScript("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n" + pattern(50)), get(url),
       kHttpFailed, false, "", "GET /cgi/teskr.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n"},
      {"StallInBodyTimesOut",
       sendScript("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n" + pattern(10)) + "stall 8000\n",
       with(get(url), [](auto& a) { a.timeout = 1; }), kHttpTimeout, false, "",
       "GET /cgi/teskr.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n"},
      {"StallInHeadLineTimesOut", sendScript("HTTP/1.0 200 OK\r\nContent-Le") + "stall 8000\n",
       with(get(url), [](auto& a) { a.timeout = 1; }), kHttpTimeout, false, "",
       "GET /cgi/teskr.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n"},
      {"Status401WithoutLengthIsTheStatus",
       sendScript("HTTP/1.0 401 Unauthorized\r\n\r\n<html>please log in</html>"), get(url), 401,
       true, "<html>please log in</html>",
       "GET /cgi/teskr.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n"},
      {"ConflictingLengthsAreABrokenReply",
       sendScript("HTTP/1.0 200 OK\r\nContent-Length: 10\r\nContent-Length: 50\r\n\r\n" +
                  pattern(50)),
       get(url), kHttpBrokenReply, false, "",
       "GET /cgi/teskr.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n"},
      {"SignedLengthIsABrokenReply",
       sendScript("HTTP/1.0 200 OK\r\nContent-Length: +20\r\n\r\n" + pattern(27)), get(url),
       kHttpBrokenReply, false, "", "GET /cgi/teskr.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n"},
      {"LengthWithTrailingTextIsABrokenReply",
       sendScript("HTTP/1.0 200 OK\r\nContent-Length: 5 5\r\n\r\nhello"), get(url),
       kHttpBrokenReply, false, "", "GET /cgi/teskr.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n"},
      {"SameLengthTwiceAndAnyLetterCaseCount",
       sendScript("HTTP/1.0 200 OK\r\ncontent-length: 5\r\nCONTENT-LENGTH:5\r\n\r\nhelloEXTRA"),
       get(url), 0, true, "hello", "GET /cgi/teskr.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n"},
      {"ChunkedBodyIsRefused",
       sendScript("HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"),
       get(url), kHttpReplyEncoded, false, "",
       "GET /cgi/teskr.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n"},
      {"CompressedBodyIsRefused",
       sendScript("HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 5\r\n\r\nhello"),
       get(url), kHttpReplyEncoded, false, "",
       "GET /cgi/teskr.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n"},
      {"IdentityContentCodingIsTheBody",
       sendScript(
           "HTTP/1.0 200 OK\r\nContent-Encoding: Identity \r\nContent-Length: 5\r\n\r\nhello"),
       get(url), 0, true, "hello", "GET /cgi/teskr.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n"},
      // Servers that put a character set or "none" here send the body as it is.
      {"ContentEncodingThatNamesNoCompressionIsTheBody",
       sendScript("HTTP/1.0 200 OK\r\nContent-Encoding: utf-8\r\nContent-Encoding: none\r\n"
                  "Content-Encoding:\r\nTransfer-Encoding: identity\r\n\r\nhello"),
       get(url), 0, true, "hello", "GET /cgi/teskr.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n"},
      {"ChunkedStatus401IsTheStatus",
       sendScript("HTTP/1.0 401 Unauthorized\r\nTransfer-Encoding: chunked\r\n"
                  "Content-Encoding: gzip\r\n\r\n5\r\nlogin\r\n0\r\n\r\n"),
       get(url), 401, true, "5\r\nlogin\r\n0\r\n\r\n",
       "GET /cgi/teskr.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n"},
      {"HeadCutOffIsABrokenReply", sendScript("HTTP/1.0 200 OK\r\nContent-Le"), get(url),
       kHttpBrokenReply, false, "", "GET /cgi/teskr.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n"},
      {"HeadOverOneMebibyteIsRefused",
       [] {
         std::string lines = sendScript("HTTP/1.0 200 OK\r\n");
         for (int i = 0; i < 140; ++i)
           lines += sendScript("X-" + std::to_string(i) + ": " + std::string(8000, 'v') + "\r\n");
         return lines;
       }(),
       get(url), kHttpReplyTooLarge, false, "",
       "GET /cgi/teskr.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n"},
      {"HugeLengthIsRefusedBeforeAnyBodyByte",
       sendScript("HTTP/1.0 200 OK\r\nContent-Length: 2147483647\r\n\r\n") + "stall 8000\n",
       get(url), kHttpReplyTooLarge, false, "",
       "GET /cgi/teskr.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n"},
      {"BodyWithoutLengthOverTheBoundIsRefused",
       sendScript("HTTP/1.0 200 OK\r\n\r\n" + pattern(5000)), get(url), kHttpReplyTooLarge, false,
       "", "GET /cgi/teskr.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n", "", false, 4096},
      {"BodyAtTheBoundIsKept", sendScript("HTTP/1.0 200 OK\r\n\r\n" + pattern(4096)), get(url), 0,
       true, pattern(4096), "GET /cgi/teskr.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n", "", false,
       4096},
      // One byte every 0.4 s never trips the 1 s wait, but the head as a whole has 2 s.
      {"DrippedHeadIsBoundedAsAWhole",
       [] {
         std::string script;
         for (int i = 0; i < 12; ++i) script += sendScript("X") + "sleep 400\n";
         return sendScript("HTTP/1.0 200 OK\r\nX-Drip: ") + script;
       }(),
       with(get(url), [](auto& a) { a.timeout = 1; }), kHttpTimeout, false, "",
       "GET /cgi/teskr.exe HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n\r\n"},
      // The peer plays a proxy here: the request line carries the absolute URL and the
      // Host line the server's port.
      {"ProxyGetsAbsoluteUrl", sendScript(kOk5),
       post("http://example.test:8080/cgi/teskr.exe", "a=1"), 0, true, "hello",
       "POST http://example.test:8080/cgi/teskr.exe HTTP/1.0\r\nContent-Length: 3\r\n"
       "Content-Type: application/x-www-form-urlencoded\r\nHost: example.test:8080\r\n\r\na=1",
       "", true},
      {"HttpsWithoutTunnelGoesInClearToProxy", sendScript(kOk5),
       with(post("https://example.test/cgi/teskr.exe", "a=1"), [](auto& a) { a.tunnel = 0; }), 0,
       true, "hello",
       "POST https://example.test/cgi/teskr.exe HTTP/1.0\r\nContent-Length: 3\r\n"
       "Content-Type: application/x-www-form-urlencoded\r\nHost: example.test:443\r\n\r\na=1",
       "", true},
      {"PortZeroMeansDefaultPort", sendScript(kOk5), get("http://example.test:0/x"), 0, true,
       "hello", "GET http://example.test:0/x HTTP/1.0\r\nHost: example.test\r\n\r\n", "", true},
      {"BracketedIpv6LiteralAndPort", sendScript(kOk5), get("http://[2001:db8::5]:8081"), 0, true,
       "hello", "GET http://[2001:db8::5]:8081 HTTP/1.0\r\nHost: [2001:db8::5]:8081\r\n\r\n", "",
       true},
      {"ProxyAnswers407ToConnect",
       "read head\n" + sendScript("HTTP/1.0 407 Proxy Authentication Required\r\n"
                                  "Proxy-Authenticate: Basic realm=\"x\"\r\n\r\n"),
       with(get("https://127.0.0.1/cgi/teskr.exe"),
            [](auto& a) {
              a.proxyUser = "tester";
              a.proxyPassword = "s3cret";
            }),
       407, false, "",
       "CONNECT 127.0.0.1:443 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
       "Proxy-Authorization: Basic dGVzdGVyOnMzY3JldA==\r\n\r\n",
       "", true},
  };
}

class NuHttpWireTest : public ::testing::TestWithParam<WireCase> {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(s_peer.start()); }
  static void TearDownTestSuite() { s_peer.stop(); }
  static ScriptedPeer s_peer;
};
ScriptedPeer NuHttpWireTest::s_peer;

TEST_P(NuHttpWireTest, Exchange) {
  const WireCase& c = GetParam();
  s_peer.setScript(c.script);
  RequestArgs args = c.args;
  args.url = withPort(args.url, s_peer.port());
  if (c.peerIsProxy) {
    args.proxyHost = "127.0.0.1";
    args.proxyPort = s_peer.port();
  }
  NuHttp http;
  if (c.memoryLimit != 0) http.setBodyMemoryLimit(c.memoryLimit);
  auto started = std::chrono::steady_clock::now();
  Outcome out = runRequest(http, args);
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(out.rc, c.rc) << out.log;
  EXPECT_EQ(out.hasBody, c.hasBody);
  EXPECT_EQ(out.body, c.body);
  EXPECT_EQ(out.headers, c.headers);
  EXPECT_EQ(s_peer.takeRequest(), withPort(c.request, s_peer.port()));
  EXPECT_LT(seconds, 4.0) << "a stalled peer is bounded by the time-out";
}

INSTANTIATE_TEST_SUITE_P(Cases, NuHttpWireTest, ::testing::ValuesIn(wireCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Which coding headers keep a 200 reply's body from being taken: a transfer coding other
// than identity, and the compressions; any other word is no coding the body is in.
TEST(HttpHeadParserTest, CodingsThatChangeTheBody) {
  const struct {
    const char* header;
    int check;
  } cases[] = {
      {"Transfer-Encoding: chunked", kWireReplyEncoded},
      {"Transfer-Encoding: identity, Chunked", kWireReplyEncoded},
      {"Transfer-Encoding: gzip", kWireReplyEncoded},
      {"Transfer-Encoding:  IDENTITY ", 0},
      {"Transfer-Encoding:", 0},
      {"Content-Encoding: gzip", kWireReplyEncoded},
      {"Content-Encoding: X-GZIP", kWireReplyEncoded},
      {"Content-Encoding: deflate", kWireReplyEncoded},
      {"Content-Encoding: compress", kWireReplyEncoded},
      {"Content-Encoding: x-compress", kWireReplyEncoded},
      {"Content-Encoding: br", kWireReplyEncoded},
      {"Content-Encoding: zstd", kWireReplyEncoded},
      {"Content-Encoding: identity, gzip", kWireReplyEncoded},
      {"Content-Encoding: utf-8", 0},
      {"Content-Encoding: UTF-8", 0},
      {"Content-Encoding: none", 0},
      {"Content-Encoding: ", 0},
      {"Content-Encoding: identity", 0},
      {"Content-Encoding: gzipped", 0},
  };
  for (const auto& c : cases) {
    for (const int status : {200, 201, 302, 401}) {
      HttpHeadParser head;
      head.want_length = true;
      ASSERT_TRUE(head.take("HTTP/1.0 " + std::to_string(status) + " X"));
      ASSERT_TRUE(head.take(c.header));
      EXPECT_EQ(head.check(), status == 200 ? c.check : 0) << c.header << " " << status;
    }
  }
}

// httpWrite's rules that a peer on a high port cannot show: the Host form for ports 80
// and 443 (a send function other than httpSend stands for TLS), and the request target
// for each proxy/tunnel combination.
std::string g_captured;
long captureSend(int, const char* data, size_t length) {
  g_captured.append(data, length);
  return static_cast<long>(length);
}

struct TargetCase {
  const char* url;
  bool proxy;
  int tunnel;
  int port;
  const char* expected;
};

TEST(HttpWriteTest, RequestTargetAndHostForm) {
  const TargetCase cases[] = {
      {"http://h/a/b?c", false, 1, 80, "GET /a/b?c HTTP/1.0\r\nHost: h\r\n\r\n"},
      {"http://h/a", true, 1, 80, "GET http://h/a HTTP/1.0\r\nHost: h\r\n\r\n"},
      {"https://h/a", true, 1, 443, "GET /a HTTP/1.0\r\nHost: h\r\n\r\n"},
      {"https://h/a", true, 0, 443, "GET https://h/a HTTP/1.0\r\nHost: h\r\n\r\n"},
      {"HTTPS://h/a", true, 1, 443, "GET HTTPS://h/a HTTP/1.0\r\nHost: h\r\n\r\n"},
      {"https://h", false, 1, 443, "GET https://h HTTP/1.0\r\nHost: h\r\n\r\n"},
      {"http://h/x", false, 1, 8080, "GET /x HTTP/1.0\r\nHost: h:8080\r\n\r\n"},
      {"relative/path", false, 1, 80, "GET relative/path HTTP/1.0\r\nHost: h\r\n\r\n"},
  };
  for (const TargetCase& c : cases) {
    g_captured.clear();
    EXPECT_EQ(httpWrite(3, c.url, nullptr, nullptr, nullptr, nullptr, nullptr, "h", c.port, nullptr,
                        0, nullptr, nullptr, c.proxy, nullptr, captureSend, c.tunnel),
              0);
    EXPECT_EQ(g_captured, c.expected) << c.url;
  }
}

TEST(HttpWriteTest, HttpSendKeepsPortInHostFor443) {
  // Over a plain socket 443 is not the default port; over TLS it is.
  testpeer::SocketPair pair;
  ASSERT_TRUE(pair.ok());
  ASSERT_EQ(httpWrite(pair.first(), "http://h/a", nullptr, nullptr, nullptr, nullptr, nullptr, "h",
                      443, nullptr, 0, nullptr, nullptr, false, nullptr, nullptr, 1),
            0);
  EXPECT_EQ(pair.receiveAtSecond(5000), "GET /a HTTP/1.0\r\nHost: h:443\r\n\r\n");
}

TEST(HttpWriteTest, ArgumentsRefusedBeforeAnythingIsSent) {
  const char* name[] = {"X-A"};
  const char* nullValue[] = {nullptr};
  const std::string longUser(200, 'u'), longPassword(54, 'p');  // 255 with the colon
  struct Case {
    const char* url;
    const char* basicUser;
    const char* basicPassword;
    const char* proxyUser;
    const char* proxyPassword;
    int extraCount;
    const char* const* values;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr},
      {"http://h/", "u", nullptr, nullptr, nullptr, 0, nullptr},
      {"http://h/", nullptr, nullptr, "u", nullptr, 0, nullptr},
      {"http://h/", nullptr, nullptr, nullptr, nullptr, 1, nullValue},
      {"http://h/", longUser.c_str(), longPassword.c_str(), nullptr, nullptr, 0, nullptr},
  };
  for (const Case& c : cases) {
    g_captured.clear();
    EXPECT_EQ(
        httpWrite(3, c.url, nullptr, c.basicUser, c.basicPassword, c.proxyUser, c.proxyPassword,
                  "h", 80, nullptr, c.extraCount, name, c.values, false, nullptr, captureSend, 1),
        kWireBadArgument);
    EXPECT_EQ(g_captured, "");
  }
}

TEST(HttpGetAuthBase64Test, CredentialLimit) {
  char out[kHttpAuthBufferSize];
  std::string user(200, 'u'), password(53, 'p');  // 254 with the colon
  ASSERT_EQ(httpGetAuthBase64(user.c_str(), password.c_str(), out), 0);
  EXPECT_EQ(std::strlen(out), 4 * ((254 + 2) / 3));
  password.push_back('p');
  EXPECT_EQ(httpGetAuthBase64(user.c_str(), password.c_str(), out), kWireBadArgument);
  EXPECT_EQ(httpGetAuthBase64(nullptr, "p", out), kWireBadArgument);
  ASSERT_EQ(httpGetAuthBase64("Aladdin", "open sesame", out), 0);
  EXPECT_STREQ(out, "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

TEST(HttpReadHeadTest, OutputsMustComeTogether) {
  char* body = nullptr;
  size_t length = 0;
  char** names = nullptr;
  int count = 0;
  EXPECT_EQ(httpReadHead(3, &body, nullptr, nullptr, nullptr, nullptr), kWireBadArgument);
  EXPECT_EQ(httpReadHead(3, nullptr, &length, nullptr, nullptr, nullptr), kWireBadArgument);
  EXPECT_EQ(httpReadHead(3, nullptr, nullptr, &names, nullptr, &count), kWireBadArgument);
}

// Lengths are 64-bit: beyond 4 GiB nothing wraps; a length that does not fit or that
// is not plain digits is a broken one.
TEST(HttpHeadParserTest, ContentLengthBeyondFourGibibytes) {
  struct Row {
    const char* line;
    bool broken;
    uint64_t length;
  } rows[] = {
      {"Content-Length: 5000000000", false, 5000000000ULL},
      {"Content-Length: 9223372036854775807", false, 9223372036854775807ULL},
      {"Content-Length: 9223372036854775808", true, 0},
      {"Content-Length: 99999999999999999999", true, 0},
      {"Content-Length: -1", true, 0},
      {"Content-Length: ", true, 0},
      {"Content-Length:\t4294967296\r\n", false, 4294967296ULL},
  };
  for (const Row& row : rows) {
    HttpHeadParser head;
    head.want_length = true;
    ASSERT_TRUE(head.take("HTTP/1.0 200 OK\r\n"));
    ASSERT_TRUE(head.take(row.line));
    EXPECT_EQ(head.length_broken, row.broken) << row.line;
    EXPECT_EQ(head.check(), row.broken ? kWireBrokenReply : 0) << row.line;
    if (!row.broken) {
      EXPECT_EQ(head.content_length, row.length) << row.line;
    }
  }
}

// A body sink that keeps what it is given, or refuses after a number of bytes.
class CollectingSink : public HttpBodySink {
 public:
  explicit CollectingSink(size_t refuseAfter = SIZE_MAX) : m_refuse_after(refuseAfter) {}
  bool write(const char* data, size_t length) override {
    if (m_data.size() + length > m_refuse_after) return false;
    m_data.append(data, length);
    ++m_writes;
    return true;
  }
  std::string m_data;
  int m_writes = 0;

 private:
  size_t m_refuse_after;
};

class NuHttpSinkTest : public NuHttpWireTest {};

// A 200 body goes to the sink in large writes and never into memory; any other status's
// body stays in memory; a sink that refuses stops the reply.
TEST_F(NuHttpSinkTest, DownloadGoesToTheSink) {
  const std::string url = "http://127.0.0.1:{P}/cgi/teskora.exe";
  struct Row {
    const char* name;
    std::string reply;
    size_t refuseAfter;
    int rc;
    std::string sunk;
    bool hasBody;
    std::string body;
  } rows[] = {
      {"LengthGiven", "HTTP/1.0 200 OK\r\nContent-Length: 600000\r\n\r\n" + pattern(600000),
       SIZE_MAX, 0, pattern(600000), false, ""},
      {"UntilClose", "HTTP/1.0 200 OK\r\n\r\n" + pattern(300000), SIZE_MAX, 0, pattern(300000),
       false, ""},
      {"Truncated", "HTTP/1.0 200 OK\r\nContent-Length: 600000\r\n\r\n" + pattern(1000), SIZE_MAX,
       kHttpFailed, "", false, ""},
      {"SinkRefuses", "HTTP/1.0 200 OK\r\n\r\n" + pattern(600000), 1000, kHttpSinkFailed, "", false,
       ""},
      {"OtherStatusStaysInMemory", "HTTP/1.0 302 Found\r\n\r\nmoved", SIZE_MAX, 302, "", true,
       "moved"},
  };
  for (const Row& row : rows) {
    s_peer.setScript(sendScript(row.reply));
    CollectingSink sink(row.refuseAfter);
    NuHttp http;
    http.setBodySink(&sink);
    Outcome out = runRequest(http, get(withPort(url, s_peer.port()).c_str()));
    s_peer.takeRequest();
    EXPECT_EQ(out.rc, row.rc) << row.name << out.log;
    EXPECT_EQ(out.hasBody, row.hasBody) << row.name;
    EXPECT_EQ(out.body, row.body) << row.name;
    if (row.rc == 0) {
      EXPECT_TRUE(sink.m_data == row.sunk) << row.name;
      // Large writes: 128 KiB and more on average (the reads decide where they break).
      EXPECT_LE(sink.m_writes, static_cast<int>(row.sunk.size() / (128 << 10)) + 2) << row.name;
    }
  }
}

}  // namespace
