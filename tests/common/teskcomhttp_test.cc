/*
 * Tests the HTTP command layer. It covers url building from the configured uri, endpoint and
 * action, form encoding, masking of the access key in log text, mapping of transport codes, strict
 * JSON object parsing, and how each command turns a reply into a result code, m_errmsg and
 * m_errorno. Pure functions are called directly. Everything else runs against command_peer.py, one
 * Python process per suite, which reads a scenarios file keyed by action and answers each request
 * with the scripted status and body. A peer test sets m_action to choose the scenario and then
 * calls execute. The unscripted echo and history actions return a JSON view of requests the peer
 * received.
 */
#include "common/teskcomhttp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "common/tesk_codes.h"
#include "common/teskcomhttplogin.h"
#include "common/teskhttpdownload.h"
#include "common/teskhttpprocexisted.h"
#include "common/teskhttpstop.h"
#include "http/nuhttp_wire.h"
#include "support/files.h"
#include "support/hex.h"
#include "support/loopback.h"
#include "support/process.h"
#include "support/scratch_dir.h"

namespace {

using nlohmann::json;
using testpeer::readFile;
using testpeer::ScratchDir;

// One makeUrl row: the client's uri, the endpoint and action set on the command, and the url
// expected.
struct UrlCase {
  const char* uri;
  const char* endpoint;
  const char* action;
  const char* url;
};
// Lets gtest name a failing parameter by its expected url instead of by the struct's raw bytes.
void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.url; }

class TeskComHttpUrlTest : public testing::TestWithParam<UrlCase> {};

TEST_P(TeskComHttpUrlTest, MakeUrl) {
  const UrlCase& c = GetParam();
  TestClient client;
  client.m_uri = c.uri;
  TeskComHttp command(&client);
  command.m_endpoint = c.endpoint;
  command.m_action = c.action;
  // As the rows show, makeUrl replaces the uri's last path segment with the endpoint, giving it
  // the uri's extension (teskr.exe becomes teskr.cgi, lurmr becomes lurmr.exe), then appends the
  // action and a slash. An empty action adds nothing, and an empty endpoint keeps the uri's own
  // program name. A uri ending in a slash keeps its empty segment, so the url gets a double slash
  // before the action.
  EXPECT_EQ(c.url, command.makeUrl());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TeskComHttpUrlTest,
    testing::Values(
        UrlCase{"http://h/ts/teskora.exe", "duzudedada.exe", "login",
                "http://h/ts/duzudedada.exe/login/"},
        UrlCase{"https://h:8443/ts/teskora.cgi", "teskr.exe", "cdbasetcmdimport",
                "https://h:8443/ts/teskr.cgi/cdbasetcmdimport/"},
        UrlCase{"http://h/dir/teskora.exe", "lurmr.exe", "logout",
                "http://h/dir/lurmr.exe/logout/"},
        UrlCase{"http://h.example.com/ts/", "lurmr.exe", "logout",
                "http://h.example.com/ts//logout/"},
        UrlCase{"http://h/ts/teskora.exe", "lurmr", "logout", "http://h/ts/lurmr.exe/logout/"},
        UrlCase{"http://h/ts/a.b.exe", "teskr.x.exe", "", "http://h/ts/teskr.x.exe"},
        UrlCase{"http://h/ts/teskora.exe", "", "logout", "http://h/ts/teskora.exe/logout/"},
        UrlCase{"teskora.exe", "teskr.exe", "a", "teskora.exe/a/"}));

TEST(TeskComHttpTest, EncodeFormKeepsNamesAndEncodesValues) {
  // Names go out as written, so x-y.z keeps its dash and dot. Values are escaped byte by byte: a
  // space becomes +, and bytes such as &, - and . become %XX, as the three high bytes do here. An
  // empty value leaves just the name and =.
  EXPECT_EQ("cmd=a+b%26c&x-y.z=x%2Dy%2Ez&e=&j=%E3%81%82",
            TeskComHttp::encodeForm(
                {{"cmd", "a b&c"}, {"x-y.z", "x-y.z"}, {"e", ""}, {"j", "\xE3\x81\x82"}}));
}

TEST(TeskComHttpTest, MaskAccessKeyKeepsItsLengthOnly) {
  // Each access_key value is replaced by as many asterisks as its encoded length, so k%2Dey+1,
  // eight bytes, becomes eight stars. The value ends at & or ]. A later access_key not followed by
  // = is left alone, and so is an empty value.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"postdata[cmd=login&app_id=%40a&access_key=k%2Dey+1]basicuid[u]",
       "postdata[cmd=login&app_id=%40a&access_key=********]basicuid[u]"},
      {"postdata[access_key=ab&x=access_key]", "postdata[access_key=**&x=access_key]"},
      {"access_key=", "access_key="},
      {"no key here", "no key here"},
  };
  for (const auto& [text, masked] : table) {
    EXPECT_EQ(masked, TeskComHttp::maskAccessKey(text)) << text;
  }
}

TEST(TeskComHttpTest, MapTransportError) {
  TestClient client;
  TeskComHttp command(&client);
  // Positive codes are HTTP statuses and pass through unchanged. Negative transport codes map to
  // client codes, with -11 becoming 408, and several transport codes share one client code: -110
  // to -114 all give -8010050.
  const std::vector<std::pair<int, int>> table = {
      {500, 500},       {302, 302},       {-11, 408},       {-104, -8010022}, {-2, -8010020},
      {-1, -8010020},   {-8, -8010020},   {-103, -8010020}, {407, 407},       {-110, -8010050},
      {-111, -8010050}, {-112, -8010050}, {-113, -8010050}, {-114, -8010050}, {-115, -8010055},
      {-116, -8010056}, {-131, -8010035}};
  for (const auto& [code, result] : table) {
    EXPECT_EQ(result, command.mapTransportError(code)) << code;
  }
}

TEST(TeskComHttpTest, BrokenCallerContractFailsTheCommandInsteadOfTheProcess) {
  // Nothing listens on port 9 of the loopback; none of these may get as far as sending.
  struct Case {
    const char* uri;
    const char* action;
    const char* accessKey;
    bool login;
  };
  // Each row breaks one condition that execute checks before connecting: an empty uri, an empty
  // action, a login with no access key, a uri whose host part would take the endpoint's place, or
  // a uri with no host at all.
  const Case table[] = {
      {"", "logout", "k", false},
      {"http://127.0.0.1:9/ts/teskora.exe", "", "k", false},
      {"http://127.0.0.1:9/ts/teskora.exe", "login", "", true},
      // A url whose program name would be replaced inside its host: the login with the
      // access key would go to another host ("http://duzudedada.test:8080/login/").
      {"http://gw.example.test:8080", "login", "k", true},
      {"https://groupware.example.com", "login", "k", true},
      {"https:/", "logout", "k", false},
  };
  for (const Case& c : table) {
    TestClient client;
    client.useCatalogue(testCatalogue());
    client.m_uri = c.uri;
    // Through a proxy on the loopback, so a request that got out would be tried and logged.
    client.m_proxy_host = "127.0.0.1";
    client.m_proxy_port = 9;
    client.m_access_key = c.accessKey;
    std::unique_ptr<TeskComHttp> command;
    if (c.login) {
      command = std::make_unique<TeskComHttpLogin>(&client);
    } else {
      command = std::make_unique<TeskHttpStop>(&client);
    }
    command->m_action = c.action;
    command->m_endpoint = "lurmr.exe";
    // Every refusal gives kCommandError and the generic message, whichever condition failed.
    EXPECT_EQ(kCommandError, command->execute()) << c.action;
    EXPECT_EQ("command failed", command->m_errmsg) << c.action;
    // Only the refusal's own line: no transport diagnostics, so nothing was sent.
    EXPECT_EQ(1, std::count(client.m_log_text.begin(), client.m_log_text.end(), '\n')) << c.action;
  }
  // A command with no client must also fail through its return code, and the test reaching its end
  // shows the process went on.
  TeskHttpStop orphan(nullptr);
  orphan.m_action = "logout";
  EXPECT_EQ(kCommandError, orphan.execute());
}

// The text and whether parseObject should accept it as a single JSON object.
struct ParseCase {
  std::string text;
  bool object;
};

TEST(TeskComHttpTest, ParseObjectAcceptsOnlyOneObject) {
  // Accepted: one object, even with surrounding whitespace and CRLF. Refused: trailing text, a
  // second object, any other top-level value, empty or HTML bodies, a trailing comma, invalid
  // UTF-8, and nesting past the depth bound. 100 arrays inside the object pass, while 100000 do
  // not.
  const std::vector<ParseCase> table = {
      {R"({"status":"ok"})", true},
      {" {\"a\":[1,{\"b\":null}]}\r\n", true},
      {"{}", true},
      {R"({"status":"ok"} x)", false},
      {R"({"status":"ok"}{})", false},
      {R"(["ok"])", false},
      {R"("ok")", false},
      {"12", false},
      {"null", false},
      {"", false},
      {"<html>busy</html>", false},
      {R"({"status":"ok",})", false},
      {"{\"s\":\"\xff\"}", false},
      {"{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}", false},
      {"{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}", true},
  };
  for (const auto& c : table) {
    json object;
    // Only the first 40 bytes go into the failure message, so the very large cases do not flood
    // the output.
    EXPECT_EQ(c.object, TeskComHttp::parseObject(c.text.data(), c.text.size(), object))
        << c.text.substr(0, 40);
  }
}

// Repeated member names are refused per object, the first one staying; names of other
// objects (nested, sibling, or after a large one) never count as repeats.
TEST(TeskComHttpTest, ParseObjectKeepsTheFirstOfRepeatedMembersPerObject) {
  // 200000 distinct keys are followed near the end by a repeat of k7. The first k7, 7, must still
  // be the one kept after this many names.
  std::string many = "{";
  for (int i = 0; i < 200000; ++i) {
    many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  }
  many += "\"k7\":\"again\",\"status\":\"ok\"}";
  // The first element of a has x, y, z and 100 more members. It is followed by 1000 objects that
  // each have only x. x in each sibling is not a repeat, so every one keeps its own value.
  std::string siblings = R"({"a":[{"x":1,"y":2,"z":3)";
  for (int i = 0; i < 100; ++i) {
    siblings += ",\"n" + std::to_string(i) + "\":0";
  }
  siblings += "}";
  for (int i = 0; i < 1000; ++i) {
    siblings += R"(,{"x":)" + std::to_string(i) + "}";
  }
  siblings += R"(],"status":"ok"})";
  struct Case {
    std::string text;
    const char* pointer;  // where the kept value is
    json value;
  };
  // /a/999/x is 998 because element 0 is the wide object and the loop that adds {"x":i} starts at
  // i=0 for element 1. In the third row, the outer a keeps its first value, the object, and that
  // object keeps its own first a, 1.
  const std::vector<Case> table = {
      {many, "/k7", 7},
      {many, "/k199999", 199999},
      {R"({"a":{"a":1,"a":2},"a":3})", "/a/a", 1},
      {R"({"o":{"s":1},"p":{"s":2,"s":3}})", "/p/s", 2},
      {R"({"o":{"s":1},"p":{"s":2,"s":3}})", "/o/s", 1},
      {siblings, "/a/999/x", 998},
      {siblings, "/a/0/x", 1},
  };
  for (const Case& c : table) {
    json object;
    ASSERT_TRUE(TeskComHttp::parseObject(c.text.data(), c.text.size(), object)) << c.pointer;
    // at() throws if the pointer names no value, which fails the case just as a wrong value would.
    EXPECT_EQ(c.value, object.at(json::json_pointer(c.pointer))) << c.pointer;
  }
}

// Replies at the transport's 16 MiB bound in the shapes that once took quadratic time:
// each must parse (within the test's own time bound) and read as it was written.
TEST(TeskComHttpTest, ParseObjectTakesHostileShapesAtTheSizeBound) {
  constexpr size_t kBytes = size_t{16} << 20;
  std::string keys = R"({"status":"ok")";
  size_t keyCount = 0;
  // Each builder appends until its text reaches kBytes, so every body ends just over 16 MiB.
  while (keys.size() < kBytes) {
    keys += ",\"k" + std::to_string(keyCount++) + "\":1";
  }
  // A repeat of k0 closes the keys body, and the check below expects the first value, 1.
  keys += R"(,"k0":2})";
  // The array starts with one empty object, which is why objectCount starts at 1 and then counts
  // each ,{} appended.
  std::string objects = R"({"status":"ok","a":[{})";
  size_t objectCount = 1;
  for (; objects.size() < kBytes; ++objectCount) {
    objects += ",{}";
  }
  objects += "]}";
  // Nested as deep as a reply may be: its object, the member's array and 510 arrays inside
  // it, 512 in all.
  const std::string unit = std::string(510, '[') + std::string(510, ']');
  std::string deep = R"({"status":"ok","a":[)" + unit;
  // unitCount counts the unit already placed, and the loop adds one per unit appended, so it
  // equals the number of items in a.
  size_t unitCount = 1;
  for (; deep.size() < kBytes; ++unitCount) {
    deep += "," + unit;
  }
  deep += "]}";
  struct Case {
    const std::string& text;
    const char* name;
    size_t size;  // members of the reply, or items of "a"
  };
  // The keys reply has keyCount generated members plus status. The other two replies are measured
  // by the size of a.
  for (const Case& c : {Case{keys, "keys", keyCount + 1}, Case{objects, "objects", objectCount},
                        Case{deep, "deep", unitCount}}) {
    json reply;
    ASSERT_TRUE(TeskComHttp::parseObject(c.text.data(), c.text.size(), reply)) << c.name;
    EXPECT_EQ("ok", reply["status"]) << c.name;
    EXPECT_EQ(c.size, reply.contains("a") ? reply["a"].size() : reply.size()) << c.name;
    // Picks out the keys case by its expected size.
    if (c.size == keyCount + 1) {
      EXPECT_EQ(1, reply["k0"]);  // the repeat at the end is dropped
    }
  }
  // One level more than a reply may have.
  const std::string deeper = R"({"a":[)" + std::string(511, '[') + std::string(511, ']') + "]}";
  json reply;
  // 513 levels is one past the bound, so the reply is refused.
  EXPECT_FALSE(TeskComHttp::parseObject(deeper.data(), deeper.size(), reply));
}

TEST(TeskComHttpTest, ReadTextTakesStringsAndSmallNumbers) {
  json reply;
  const std::string text =
      R"({"s":"x y","i":3,"f":-2.5,"big":1e15,"below":999999999999999,"neg":-1e30,)"
      R"("t":true,"n":null,"o":{},"a":[],"e":"","d":"first","d":"second"})";
  ASSERT_TRUE(TeskComHttp::parseObject(text.data(), text.size(), reply));
  // valueText reads a member as text. A string comes back as it is, and a number below 1e15 in
  // magnitude comes back with six decimals. Booleans, null, objects, arrays, names differing only
  // in case, and absent names give false and leave the output untouched. Of the two d members, the
  // first is read.
  const std::vector<std::pair<const char*, const char*>> table = {
      {"s", "x y"},
      {"i", "3.000000"},
      {"f", "-2.500000"},
      {"big", nullptr},
      {"below", "999999999999999.000000"},
      {"neg", nullptr},
      {"t", nullptr},
      {"n", nullptr},
      {"o", nullptr},
      {"a", nullptr},
      {"e", ""},
      {"d", "first"},
      {"S", nullptr},
      {"missing", nullptr}};
  for (const auto& [name, expected] : table) {
    // The seed shows that a failed lookup leaves the output as it was.
    std::string value = "unchanged";
    const bool found = TeskComHttp::valueText(reply, name, value);
    EXPECT_EQ(expected != nullptr, found) << name;
    EXPECT_EQ(expected != nullptr ? expected : "unchanged", value) << name;
  }
}

// One peer for the suite; each case is an action that the peer answers as scripted.
class TeskComHttpPeerTest : public testing::Test {
 protected:
  // A scripted answer: for a request on this action, the peer replies with this HTTP status and
  // body.
  struct Reply {
    std::string action;
    int status;
    std::string body;
  };

  // {"status":"ng","pad":"ppp..."} of exactly size bytes.
  static std::string paddedRefusal(std::size_t size) {
    const std::string head = R"({"status":"ng","errormessage":"E:no rows","pad":")";
    // The 2 subtracted covers the closing quote and brace, so the result is exactly size bytes.
    // size must be at least the head's length plus two.
    return head + std::string(size - head.size() - 2, 'p') + "\"}";
  }
  // Rejected rows several transport reads long, the last one without its line end.
  static std::string largeRows() {
    std::string rows = "line,reason,data\r\n";
    // Rows are added until the text spans three reads of kHttpReadChunk. Each row's run of x is i
    // % 97 bytes long, from 0 to 96.
    for (int i = 0; rows.size() < 3 * kHttpReadChunk; ++i) {
      rows += std::to_string(i) + ",\"bad\",\"" + std::string(i % 97, 'x') + "\"\r\n";
    }
    return rows + "last,row";
  }

  static const std::vector<Reply>& replies() {
    // Built once on first use, then shared by SetUpTestSuite, which scripts the peer, and by the
    // log test, which looks up the body it expects.
    static const std::vector<Reply> list = {
        {"ok", 200, R"({"status":"ok"})"},
        {"upper", 200, R"({"status":"OK"})"},
        {"blank", 200, R"({"status":"ok "})"},
        {"numeric", 200, R"({"status":1})"},
        {"empty_object", 200, "{}"},
        {"full", 200,
         R"({"status":"ng","errorno":12,"errormessage":"E:Locked","errmsgadd":"app 5"})"},
        {"add_only", 200, R"({"status":"ng","errorno":"12","errmsgadd":"app 5"})"},
        {"digit_prefix", 200, R"({"status":"ng","errorno":"-7x","errormessage":"1:x"})"},
        {"empty_message", 200, R"({"status":"ng","errorno":1e15,"errormessage":""})"},
        {"html", 200, "<html>busy</html>"},
        {"bad_utf8", 200,
         "{\"status\":\"ng\",\"errorno\":5,\"errormessage\":\"E:bad \xff\xC0\xAF "
         "\xE3\x81 text\",\"errmsgadd\":\"\xED\xA0\x80\"}"},
        {"raw_nul", 200, std::string("{\"status\":\"ng\",\"errormessage\":\"before\0after\"}", 45)},
        {"escaped_nul", 200, R"({"status":"ng","errormessage":"a\u0000b"})"},
        {"lone_surrogate", 200, R"({"status":"ng","errormessage":"x\ud800y\udc00z\ud83d\ude00"})"},
        {"raw_control", 200, "{\"status\":\"ng\",\r\n\"errormessage\":\"line1\nline2\"}"},
        {"ok_bad_utf8", 200, "{\"status\":\"ok\",\"x\":\"\xff\"}"},
        {"ok_status_bad_utf8", 200, "{\"status\":\"ok\xff\"}"},
        {"trailing", 200, R"({"status":"ok"} x)"},
        {"array", 200, R"(["ok"])"},
        {"nothing", 200, ""},
        {"deep", 200,
         "{\"status\":\"ok\",\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}"},
        {"first_wins", 200, R"({"status":"ok","status":"ng"})"},
        {"http500", 500, R"({"status":"ok"})"},
        {"http404", 404, ""},
        {"login_text", 200, R"({"status":"ok","rssid":"a b/c-9","STOKEN":"T0k"})"},
        {"login_number", 200, R"({"status":"ok","rssid":12,"STOKEN":"t"})"},
        {"login_bare", 200, R"({"status":"ok"})"},
        {"login_refused", 200, R"({"status":"ng","errorno":3,"errormessage":"E:bad key"})"},
        // A member in Shift_JIS ("\x93\x63\x92\x86") beside those the login reads.
        {"login_sjis_extra", 200,
         "{\"status\":\"ok\",\"rssid\":\"s1\",\"user\":\"\x93\x63\x92\x86\",\"STOKEN\":\"t\","
         "\"more\":{\"name\":\"\x82\xa0\"}}"},
        {"login_sjis_token", 200, "{\"status\":\"ok\",\"rssid\":\"s1\",\"STOKEN\":\"\x93\x63\"}"},
        {"login_sjis_first", 200,
         "{\"status\":\"ok\",\"rssid\":\"\x93\x63\",\"rssid\":\"s2\",\"STOKEN\":\"t\"}"},
        {"flag_1", 200, R"({"status":"ok","execflg":"1"})"},
        {"flag_true", 200, R"({"status":"ok","execflg":"true"})"},
        {"flag_empty", 200, R"({"status":"ok","execflg":""})"},
        {"flag_0", 200, R"({"status":"ok","execflg":"0"})"},
        {"flag_num0", 200, R"({"status":"ok","execflg":0})"},
        {"flag_bool", 200, R"({"status":"ok","execflg":true})"},
        {"flag_none", 200, R"({"status":"ok"})"},
        {"flag_self", 200, R"({"status":"ok","execflg":"1","self_message":"job busy"})"},
        {"flag_self_empty", 200, R"({"status":"ok","execflg":"0","self_message":""})"},
        {"flag_failed", 200, R"({"status":"ng","execflg":"1","errormessage":"gone"})"},
        {"csv", 200, std::string("a,b\r\n\0c,d\n", 10)},
        {"json_failure", 200, R"({"status":"ng","errormessage":"x"})"},
        {"json_refusal", 200,
         " \r\n{\"status\":\"ng\",\"errorno\":\"7\",\"errormessage\":\"E:no export\"}\n"},
        {"json_status_null", 200, R"({"status":null})"},
        {"json_status_ok", 200, R"({"status":"ok","rows":1})"},
        {"json_no_status", 200, R"({"rows":1})"},
        {"csv_brace", 200, "{a},b\r\n\"status\",ng\r\n"},
        {"login", 200, R"({"status":"ok","rssid":"sess 1","STOKEN":"tok"})"},
        {"logout", 200, R"({"status":"ok"})"},
        // A failing envelope one byte short of the bound is a refusal; at the bound it is
        // content (the server's envelope is never that large).
        {"refusal_below_bound", 200, paddedRefusal(TeskHttpDownload::kMaxRefusalBytes - 1)},
        {"refusal_at_bound", 200, paddedRefusal(TeskHttpDownload::kMaxRefusalBytes)},
        {"rows_large", 200, largeRows()},
    };
    return list;
  }

  static void SetUpTestSuite() {
    s_dir = new ScratchDir();
    // Bodies travel as hex so that NUL and invalid UTF-8 bytes reach the peer intact. nlohmann's
    // dump throws on invalid UTF-8 in a string.
    json scenarios = json::object();
    for (const auto& r : replies()) {
      scenarios[r.action] = {{"status", r.status}, {"body_hex", testpeer::hex(r.body)}};
    }
    const std::string file = s_dir->write("scenarios.json", scenarios.dump());
    // The peer's first line is its port.
    s_peer = new testpeer::Process();
    std::string port;
    // s_started is false if the process did not start or printed no line in time. SetUp then fails
    // each test, instead of the suite setup failing.
    s_started =
        s_peer->start(
            {TESK_PYTHON, std::string(TESK_SOURCE_DIR) + "/tests/common/command_peer.py", file}) &&
        s_peer->readLine("", 10000, &port);
    // atoi gives 0 for an empty or non-numeric line, so s_started, not the port, is what SetUp
    // checks.
    s_port = std::atoi(port.c_str());
  }

  static void TearDownTestSuite() {
    delete s_peer;
    s_peer = nullptr;
    delete s_dir;
    s_dir = nullptr;
  }

  void SetUp() override {
    // Every test here talks to the shared peer, so none can run without it.
    ASSERT_TRUE(s_started) << "command peer did not start";
    m_client.useCatalogue(testCatalogue());
    // The teskora.exe segment is only the uri's program name; each test's endpoint takes its place
    // in the url.
    m_client.m_uri = "http://127.0.0.1:" + std::to_string(s_port) + "/ts/teskora.exe";
  }

  static testpeer::Process* s_peer;
  static int s_port;
  static ScratchDir* s_dir;
  static bool s_started;
  TestClient m_client;
};

testpeer::Process* TeskComHttpPeerTest::s_peer = nullptr;
int TeskComHttpPeerTest::s_port = 0;
ScratchDir* TeskComHttpPeerTest::s_dir = nullptr;
bool TeskComHttpPeerTest::s_started = false;

TEST_F(TeskComHttpPeerTest, EnvelopeMapping) {
  struct Case {
    const char* action;
    int result;
    const char* errmsg;
    int errorno;
  };
  // A reply succeeds only when status is exactly the string ok, and for duplicated status the
  // first is read. Otherwise the message is errormessage with an E: prefix dropped (a 1: prefix
  // stays), followed by errmsgadd in parentheses. A missing or empty message, or an unreadable
  // reply, gives command failed. errorno is read from a number or from the leading digits of a
  // string ("-7x" gives -7), while 1e15 gives 0.
  const Case table[] = {
      {"ok", 0, "", 0},
      {"upper", kCommandError, "command failed", 0},
      {"blank", kCommandError, "command failed", 0},
      {"numeric", kCommandError, "command failed", 0},
      {"empty_object", kCommandError, "command failed", 0},
      {"full", kCommandError, "Locked(app 5)", 12},
      {"add_only", kCommandError, "(app 5)", 12},
      {"digit_prefix", kCommandError, "1:x", -7},
      {"empty_message", kCommandError, "command failed", 0},
      {"html", kCommandError, "command failed", 0},
      // A server text is shown as far as it can be: bad bytes become U+FFFD.
      {"bad_utf8", kCommandError,
       "bad \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD "
       "text(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD)",
       5},
      {"raw_nul", kCommandError,
       "before\xEF\xBF\xBD"
       "after",
       0},
      {"escaped_nul", kCommandError,
       "a\xEF\xBF\xBD"
       "b",
       0},
      {"lone_surrogate", kCommandError, "x\xEF\xBF\xBDy\xEF\xBF\xBDz\xF0\x9F\x98\x80", 0},
      {"raw_control", kCommandError, "line1\xEF\xBF\xBDline2", 0},
      // Bytes that do not decode in a member the command does not read are no failure;
      // mending never makes a success out of what it reads.
      {"ok_bad_utf8", 0, "", 0},
      {"ok_status_bad_utf8", kCommandError, "command failed", 0},
      {"trailing", kCommandError, "command failed", 0},
      {"array", kCommandError, "command failed", 0},
      {"nothing", kCommandError, "command failed", 0},
      {"deep", kCommandError, "command failed", 0},
      {"first_wins", 0, "", 0},
      {"http500", 500, "server error", 0},
      {"http404", 404, "Error[404]", 0},
  };
  // A status other than 200 becomes the result itself: 500 is worded server error and 404
  // Error[404].
  for (const Case& c : table) {
    TeskHttpStop command(&m_client);
    command.m_action = c.action;
    command.m_endpoint = "teskr.exe";
    EXPECT_EQ(c.result, command.execute()) << c.action;
    EXPECT_EQ(c.errmsg, command.m_errmsg) << c.action;
    EXPECT_EQ(c.errorno, command.m_errorno) << c.action;
  }
}

TEST_F(TeskComHttpPeerTest, RequestCarriesBaseParametersAndCookie) {
  // With no token, app id or session, the body holds only cmd and no cookie is sent. The echo
  // action returns what the peer received, as JSON in m_data.
  TeskHttpDownload anonymous(&m_client);
  anonymous.m_action = "echo";
  anonymous.m_endpoint = "teskr.exe";
  ASSERT_EQ(0, anonymous.execute());
  json seen = json::parse(anonymous.m_data);
  EXPECT_EQ("cmd=echo", seen["body"]);
  EXPECT_TRUE(seen["cookie"].is_null());
  EXPECT_EQ("application/x-www-form-urlencoded", seen["content_type"]);
  const std::string path = seen["path"];
  // The last 19 characters are the endpoint and action, with the trailing slash that makeUrl adds.
  EXPECT_EQ("/ts/teskr.exe/echo/", path.substr(path.size() - 19));

  m_client.m_token = "tok";
  m_client.m_app_id = "@app-1";
  m_client.m_session_id = "a+b%2Fc";
  TeskHttpDownload loggedIn(&m_client);
  loggedIn.m_action = "echo";
  loggedIn.m_endpoint = "teskr.exe";
  ASSERT_EQ(0, loggedIn.execute());
  seen = json::parse(loggedIn.m_data);
  // Once logged in, the token becomes a field name with the value 1, and app_id follows,
  // form-encoded. The session id goes out as the lrzSid cookie exactly as stored, with no further
  // encoding.
  EXPECT_EQ("cmd=echo&tok=1&app_id=%40app%2D1", seen["body"]);
  EXPECT_EQ("lrzSid=a+b%2Fc;", seen["cookie"]);

  // A session id longer than any header buffer goes out whole.
  m_client.m_session_id = std::string(3000, 's');
  TeskHttpDownload longSession(&m_client);
  longSession.m_action = "echo";
  longSession.m_endpoint = "teskr.exe";
  ASSERT_EQ(0, longSession.execute());
  EXPECT_EQ("lrzSid=" + m_client.m_session_id + ";", json::parse(longSession.m_data)["cookie"]);
  // One the header line cannot carry fails before anything is sent: a request without
  // its session would fail for a reason the user cannot see.
  for (const size_t length : {size_t{8116}, size_t{8117}}) {
    m_client.m_session_id = std::string(length, 's');
    TeskHttpDownload tooLong(&m_client);
    tooLong.m_action = "echo";
    tooLong.m_endpoint = "teskr.exe";
    // 8 counts the lrzSid= prefix and the closing semicolon, so the expectation follows
    // kHttpHeaderValueMax with the same arithmetic the cookie needs.
    const bool fits = length + 8 <= kHttpHeaderValueMax;
    // A cookie that cannot fit fails with kSessionIdTooLong and its own message.
    EXPECT_EQ(fits ? 0 : kSessionIdTooLong, tooLong.execute()) << length;
    EXPECT_EQ(fits ? "" : "session id too long", tooLong.m_errmsg) << length;
    if (fits) {
      EXPECT_EQ("lrzSid=" + m_client.m_session_id + ";", json::parse(tooLong.m_data)["cookie"]);
    }
  }
  m_client.m_session_id = "a+b%2Fc";

  // The token is the server's text, sent as it is: only what would split or change the
  // form is escaped, so it adds no fields, and a NUL in it does not cut the body short.
  const std::vector<std::pair<std::string, std::string>> tokens = {
      {"a=b&cmd=logout", "cmd=echo&a%3Db%26cmd%3Dlogout=1&app_id=%40app%2D1"},
      {std::string("t\0k x", 5), "cmd=echo&t%00k+x=1&app_id=%40app%2D1"},
      {"a-b.c_d9", "cmd=echo&a-b.c_d9=1&app_id=%40app%2D1"},
      {"~!*'()/:;?@[]$,\"<>{}|\\^`#", "cmd=echo&~!*'()/:;?@[]$,\"<>{}|\\^`#=1&app_id=%40app%2D1"},
      {"1+1%=\t\r\n\x1F\x7F\x80\xE3\x81\x82\xFF",
       "cmd=echo&1%2B1%25%3D%09%0D%0A%1F%7F%80%E3%81%82%FF=1&app_id=%40app%2D1"},
  };
  // In a token, letters, digits, - . _ and the punctuation of the fourth row stay as they are. =,
  // &, +, %, NUL, control bytes, DEL and high bytes become %XX, and a space becomes +.
  for (const auto& [token, body] : tokens) {
    m_client.m_token = token;
    TeskHttpDownload injected(&m_client);
    injected.m_action = "echo";
    injected.m_endpoint = "teskr.exe";
    ASSERT_EQ(0, injected.execute());
    EXPECT_EQ(body, json::parse(injected.m_data)["body"]);
  }
  m_client.m_token = "tok";

  m_client.m_access_key = "k y";
  TeskComHttpLogin login(&m_client);
  login.m_action = "echo";
  login.m_endpoint = "duzudedada.exe";
  ASSERT_EQ(0, login.execute());
  // A login adds access_key, form-encoded, after the base parameters. Here m_body holds the peer's
  // echo.
  seen = json::parse(login.m_body);
  EXPECT_EQ("cmd=echo&tok=1&app_id=%40app%2D1&access_key=k+y", seen["body"]);
}

TEST_F(TeskComHttpPeerTest, LoginReadsSessionAndToken) {
  struct Case {
    const char* action;
    int result;
    const char* rssid;
    const char* stoken;
    const char* errmsg;
  };
  // rssid is stored form-encoded with - and . escaped, so "a b/c-9" becomes a+b%2Fc%2D9. A numeric
  // rssid goes through valueText first, giving 12%2E000000. Absent members leave both fields empty
  // without failing.
  const Case table[] = {
      {"login_text", 0, "a+b%2Fc%2D9", "T0k", ""},
      {"login_number", 0, "12%2E000000", "t", ""},
      {"login_bare", 0, "", "", ""},
      {"login_refused", kCommandError, "", "", "bad key"},
      {"login_sjis_extra", 0, "s1", "t", ""},
      {"login_sjis_token", kCommandError, "s1", "", "command failed"},
      {"login_sjis_first", kCommandError, "", "t", "command failed"},
  };
  m_client.m_access_key = "key";
  for (const Case& c : table) {
    TeskComHttpLogin login(&m_client);
    login.m_action = c.action;
    login.m_endpoint = "duzudedada.exe";
    // Undecodable bytes in a member the login does not read are ignored. In STOKEN, or in the
    // first rssid, they fail the login with command failed, and the rest of the reply is still
    // read.
    EXPECT_EQ(c.result, login.execute()) << c.action;
    EXPECT_EQ(c.rssid, login.m_rssid) << c.action;
    EXPECT_EQ(c.stoken, login.m_stoken) << c.action;
    EXPECT_EQ(c.errmsg, login.m_errmsg) << c.action;
  }
}

TEST_F(TeskComHttpPeerTest, ProcExistedReadsTheRunningFlag) {
  struct Case {
    const char* action;
    int result;
    bool running;
    const char* errmsg;
  };
  // Any execflg string other than "0" means running, the empty string included. The number 0 reads
  // as 0.000000 through valueText, which is not "0", so it counts as running. The boolean true is
  // not read at all, and an absent flag means not running. A self_message fails even an ok reply,
  // carrying its text, or command failed when empty. A failing status leaves the flag false.
  const Case table[] = {
      {"flag_1", 0, true, ""},
      {"flag_true", 0, true, ""},
      {"flag_empty", 0, true, ""},
      {"flag_0", 0, false, ""},
      {"flag_num0", 0, true, ""},
      {"flag_bool", 0, false, ""},
      {"flag_none", 0, false, ""},
      {"flag_self", kCommandError, true, "job busy"},
      {"flag_self_empty", kCommandError, false, "command failed"},
      {"flag_failed", kCommandError, false, "gone"},
  };
  for (const Case& c : table) {
    TeskHttpProcExisted check(&m_client);
    check.m_action = c.action;
    check.m_endpoint = "teskr.exe";
    EXPECT_EQ(c.result, check.execute()) << c.action;
    EXPECT_EQ(c.running, check.m_execflg) << c.action;
    EXPECT_EQ(c.errmsg, check.m_errmsg) << c.action;
  }
}

TEST_F(TeskComHttpPeerTest, DownloadKeepsTheWholeBody) {
  // Download returns each body as it arrived, including NUL bytes, CSV that opens with a brace,
  // and JSON with trailing text, as long as the body is not a failing envelope.
  const std::vector<std::pair<const char*, std::string>> table = {
      {"csv", std::string("a,b\r\n\0c,d\n", 10)},        {"nothing", ""},
      {"json_status_ok", R"({"status":"ok","rows":1})"}, {"json_no_status", R"({"rows":1})"},
      {"csv_brace", "{a},b\r\n\"status\",ng\r\n"},       {"trailing", R"({"status":"ok"} x)"},
  };
  for (const auto& [action, content] : table) {
    TeskHttpDownload download(&m_client);
    download.m_action = action;
    download.m_endpoint = "teskora.exe";
    EXPECT_EQ(0, download.execute()) << action;
    EXPECT_EQ(content, download.m_data) << action;
  }
  TeskHttpDownload refused(&m_client);
  refused.m_action = "http500";
  refused.m_endpoint = "teskora.exe";
  // A status other than 200 fails a download like any command.
  EXPECT_EQ(500, refused.execute());
  EXPECT_EQ("server error", refused.m_errmsg);
}

// A download answered with HTTP 200 and the server's failing envelope is the server's
// refusal, read like any command's: it never becomes the file's content.
TEST_F(TeskComHttpPeerTest, DownloadRefusedByTheEnvelopeFails) {
  struct Case {
    const char* action;
    const char* errmsg;
    int errorno;
  };
  // errorno given as the string "7" is read as 7. A null status is not ok, so that envelope is
  // also a refusal, with the default message. m_data stays empty in every case.
  const Case table[] = {
      {"json_failure", "x", 0},
      {"json_refusal", "no export", 7},
      {"json_status_null", "command failed", 0},
  };
  for (const Case& c : table) {
    TeskHttpDownload download(&m_client);
    download.m_action = c.action;
    download.m_endpoint = "teskora.exe";
    EXPECT_EQ(kCommandError, download.execute()) << c.action;
    EXPECT_EQ(c.errmsg, download.m_errmsg) << c.action;
    EXPECT_EQ(c.errorno, download.m_errorno) << c.action;
    EXPECT_EQ("", download.m_data) << c.action;
  }
  // Only a small body is looked at: the envelope is never this large.
  TestClient client;
  TeskHttpDownload large(&client);
  std::string body = R"({"status":"ng","pad":")";
  body += std::string(TeskHttpDownload::kMaxRefusalBytes, 'p') + "\"}";
  // checkRefusal returns 0 for a body larger than kMaxRefusalBytes, even though its status is ng.
  EXPECT_EQ(0, large.checkRefusal(body.data(), body.size()));
  EXPECT_EQ("", large.m_errmsg);
}

// Rows streamed into the log take the place appendLog would have given them: after the text
// collected before, before the text that follows, ended by a line feed. A body small enough
// to be a refusal is held and looked at first, as without the log.
TEST_F(TeskComHttpPeerTest, DownloadToTheLogStreamsWhatCannotBeARefusal) {
  struct Case {
    const char* action;
    int result;
    bool streamed;
  };
  // A body shorter than kMaxRefusalBytes is held and checked for a failing envelope.
  // refusal_at_bound, exactly at the bound, and rows_large are written to the log as they arrive.
  const Case table[] = {
      {"csv", 0, false},
      {"nothing", 0, false},
      {"json_refusal", kCommandError, false},
      {"refusal_below_bound", kCommandError, false},
      {"refusal_at_bound", 0, true},
      {"rows_large", 0, true},
  };
  ScratchDir dir;
  for (const Case& c : table) {
    TestClient client;
    client.m_uri = m_client.m_uri;
    // Each case writes its own log file in the scratch directory.
    client.m_log_file = dir.file(std::string(c.action) + ".log");
    client.appendLog("before");
    TeskHttpDownload download(&client);
    download.m_action = c.action;
    download.m_endpoint = "teskora.exe";
    // Must be called before execute for the body to go to the log as it arrives.
    download.streamToLog();
    EXPECT_EQ(c.result, download.execute()) << c.action;
    EXPECT_EQ(c.streamed, download.logStreamed()) << c.action;
    std::string body;
    for (const auto& r : replies()) {
      if (r.action == c.action) body = r.body;
    }
    // Only what was not streamed is left to appendLog, and all of it.
    EXPECT_TRUE((c.streamed || c.result != 0 ? "" : body) == download.m_data) << c.action;
    // Called in every case, streamed or not, before the remaining text is appended.
    client.endStreamedLog();
    client.appendLog(download.m_data);
    client.appendLog("after");
    // finish(0) writes the log file, which m_log_written then confirms.
    EXPECT_EQ(0, client.finish(0)) << c.action;
    EXPECT_TRUE(client.m_log_written) << c.action;
    const std::string log = readFile(client.m_log_file);
    if (c.result != 0) {
      // A refusal is never content: only the command's own debug line stands between.
      EXPECT_EQ(std::string::npos, log.find(body.substr(0, 16))) << c.action;
      continue;
    }
    // A body that does not end in a line feed gets one, as last,row in rows_large needs, so after
    // starts its own line.
    std::string expected = "before\n" + body;
    if (!body.empty() && body.back() != '\n') expected += '\n';
    expected += "after\n";
    EXPECT_TRUE(expected == log) << c.action;
  }
}

TEST_F(TeskComHttpPeerTest, TransportFailureIsLogged) {
  // A port that was free a moment ago: nothing listens there.
  m_client.m_uri = "http://127.0.0.1:" + std::to_string(testpeer::unusedPort()) + "/ts/teskora.exe";

  TeskHttpStop command(&m_client);
  command.m_action = "ok";
  command.m_endpoint = "teskr.exe";
  // A refused connection maps to kCommandError with the generic message.
  EXPECT_EQ(kCommandError, command.execute());
  EXPECT_EQ("command failed", command.m_errmsg);
  // The transport's diagnostics and the command's own line, each one enciphered line.
  size_t lines = 0;
  for (char ch : m_client.m_log_text) {
    lines += ch == '\n';
  }
  EXPECT_EQ(2u, lines);
}

TEST_F(TeskComHttpPeerTest, UnusableClientCertificate) {
  // The transport refuses a certificate file of unknown kind before connecting.
  m_client.m_cert_file = s_dir->write("client.txt", "not a certificate");
  TeskHttpStop command(&m_client);
  command.m_action = "ok";
  command.m_endpoint = "teskr.exe";
  // An unusable certificate has its own code and message, apart from kCommandError, and is still
  // logged.
  EXPECT_EQ(kMsgCertUnreadable, command.execute());
  EXPECT_EQ("certificate unusable", command.m_errmsg);
  EXPECT_FALSE(m_client.m_log_text.empty());
}

// A whole run against the peer: settings, login, job, logout, exit code.
TEST_F(TeskComHttpPeerTest, RunLogsInRunsTheJobAndLogsOut) {
  StopSignalGuard guard;
  ScratchDir dir;
  // The conf file gives only the url. The access key, alias, output file and log file come from
  // the arguments.
  const std::string conf = dir.write("tesk.conf", "url=" + m_client.m_uri + "\n");
  std::vector<std::string> args = {"teskexport",       "-conf", conf, "-access_key", "key",
                                   "-app_alias",       "app",   "-f", "out.csv",     "-l",
                                   dir.file("run.log")};
  std::vector<char*> argv;
  for (auto& a : args) {
    // argv points into the strings in args, so args must outlive run.
    argv.push_back(a.data());
  }
  TestClient client;
  std::string sessionSeen;
  // processHook stands in for the job and records what the login left behind. The peer's "sess 1"
  // is stored form-encoded as sess+1, and the alias app becomes the app id @app.
  client.processHook = [&client, &sessionSeen] {
    sessionSeen = client.m_session_id + "|" + client.m_token + "|" + client.m_app_id;
    return 0;
  };
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, client.run(static_cast<int>(argv.size()), argv.data()));
  // A successful run writes nothing to stderr.
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_EQ("sess+1|tok|@app", sessionSeen);
  // Nothing was collected, so no log file.
  EXPECT_FALSE(std::filesystem::exists(dir.file("run.log")));
}

TEST_F(TeskComHttpPeerTest, SessionOutcomes) {
  StopSignalGuard guard;
  // Each entry takes the last path segment of one request with its slash, so a login shows as
  // login/.
  auto history = [this] {
    TeskHttpDownload probe(&m_client);
    probe.m_action = "history";
    probe.m_endpoint = "teskr.exe";
    EXPECT_EQ(0, probe.execute());
    std::string actions;
    for (const auto& seen : json::parse(probe.m_data)) {
      const std::string path = seen["path"];
      actions += path.substr(path.rfind('/', path.size() - 2) + 1);
    }
    return actions;
  };
  // The peer serves the whole suite, so only actions added after this point are compared.
  const std::string before = history();

  // A failing job leaves the session open.
  TestClient failing;
  failing.m_uri = m_client.m_uri;
  failing.m_access_key = "key";
  failing.processHook = [] { return kCommandError; };
  // runSession returns the job's code, and the history gains a login with no logout after it.
  EXPECT_EQ(kCommandError, failing.runSession());
  EXPECT_EQ(before + "login/", history());

  // A stop before the session sends nothing at all, and is not a success. (A stop during the
  // login, which logs out again, is run against the sandbox server in the end-to-end tests.)
  TestClient stopped;
  stopped.m_uri = m_client.m_uri;
  stopped.m_access_key = "key";
  // Set before runSession, so no job runs and processCalls stays 0.
  stopSignal = SIGINT;
  EXPECT_EQ(kStopped, stopped.runSession());
  EXPECT_EQ(0, stopped.processCalls);
  // The history is unchanged since the failing run: the stopped session sent no request.
  EXPECT_EQ(before + "login/", history());
  testing::internal::CaptureStderr();
  // finish turns kStopped into exit code 1 and prints nothing to stderr.
  EXPECT_EQ(1, stopped.finish(kStopped));
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

}  // namespace
