/*
 * Exercises TeskComClient through TestClient and small subclasses of it: command-line parsing into
 * an option map and members, the settings file, message lookup and substitution, the run log,
 * finish's console output under either local code page, the info requests and run's handling of
 * exceptions. Most tests install the fixture's catalogue with useCatalogue so refusals compare as
 * exact texts. They then build a null-terminated argv with argvOf or write a settings file into a
 * ScratchDir and call one step, such as parseArguments, loadSettings or finish, directly. Output
 * is checked by capturing stdout and stderr around the call and by reading the log file back.
 */
#include "common/teskcomclient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "common/tesk_codes.h"
#include "http/nuhttp_ssl.h"
#include "platform/file.h"
#include "support/files.h"
#include "support/local_code_page.h"
#include "support/scratch_dir.h"
#include "support/test_pki.h"

namespace {

using testpeer::readFile;
using testpeer::ScratchDir;

// Builds a null-terminated argv whose pointers point into the strings of args, so args must
// outlive the result and must not change size; the reference is non-const because data() then
// yields char*.
std::vector<char*> argvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  return argv;
}

// Records the option map that parseArguments builds.
class MapClient : public TestClient {
 public:
  // Keeps a copy of the map that parseArguments hands over and returns 0 so parsing carries on.
  int setOptions(TeskOptionMap options) override {
    seen = options;
    return 0;
  }
  // The names this client takes; "-g" is listed with its dash so the test can show that only one
  // leading dash is taken off "--g".
  std::vector<std::string> optionNames() const override {
    return {"conf", "f", "y", "-g", "key_field_name"};
  }
  TeskOptionMap seen;
};

TEST(TeskComClientTest, ParseArgumentsBuildsTheOptionMap) {
  // Traced: -prog, -x and -t are followed by another option or by nothing and so have no value, a
  // lone "-" and the empty value after -e are dropped, the second -f loses to the first, and "--g"
  // loses one dash, which leaves the three entries expected below.
  std::vector<std::string> args = {"-prog", "-f",   "a.csv", "-x", "-y", "v w",   "--g", "w",
                                   "-",     "lone", "-e",    "",   "-f", "b.csv", "-t"};
  MapClient client;
  auto argv = argvOf(args);
  ASSERT_EQ(0, client.parseArguments(static_cast<int>(args.size()), argv.data()));
  const TeskOptionMap expected = {{"f", "a.csv"}, {"y", "v w"}, {"-g", "w"}};
  EXPECT_EQ(expected, client.seen);
}

// One refusal case: the arguments after the program name, the expected return code and the exact
// m_message; an argument starting with "@" and the first "@" in the message stand for scratch
// paths.
struct OptionCase {
  std::vector<std::string> args;
  int result;
  const char* message;
};
// Lets gtest name a failing case by its arguments.
void PrintTo(const OptionCase& c, std::ostream* os) {
  for (const auto& a : c.args) {
    *os << a << ' ';
  }
}

class TeskComClientOptionTest : public testing::TestWithParam<OptionCase> {};

TEST_P(TeskComClientOptionTest, RejectsWithExactMessage) {
  ScratchDir dir;
  // An empty fields file, so the case that names it shows an empty file refused like a missing
  // one.
  dir.write("empty.txt", "");
  OptionCase c = GetParam();
  std::vector<std::string> args = {"teskimport"};
  for (auto& a : c.args) {
    // "@" stands for the scratch directory.
    args.push_back(a[0] == '@' ? dir.file(a.substr(1)) : a);
  }
  TestClient client;
  client.useCatalogue(testCatalogue());
  auto argv = argvOf(args);
  EXPECT_EQ(c.result, client.parseArguments(static_cast<int>(args.size()), argv.data()));
  std::string expected = c.message;
  // Only the first "@" is replaced, by dir.file(""), so "cannot read @empty.txt" becomes the full
  // path of the file written above.
  if (auto at = expected.find('@'); at != std::string::npos) {
    expected.replace(at, 1, dir.file(""));
  }
  EXPECT_EQ(expected, client.m_message);
}

// The four options a run needs, each with a value, so each case below gets past the missing-option
// checks and reaches one further check.
#define FULL "-conf", "c.conf", "-access_key", "k", "-app_alias", "app", "-f", "d.csv"
// The cases show the order of checks: unknown names come first, then missing conf, app_alias and f
// in that order. An option followed by another option gets no value, so "-access_key -conf x"
// carries no key, yet only app_alias is reported missing. Enumerated values compare with case, so
// "UTF8" is refused where "utf8" passes, and an empty or absent fields_file is refused with its
// full path.
INSTANTIATE_TEST_SUITE_P(
    Cases, TeskComClientOptionTest,
    testing::Values(
        OptionCase{{}, kOptionError, "missing conf"},
        // The access key may still come from the settings file.
        OptionCase{{"-access_key", "-conf", "x"}, kOptionError, "missing app_alias"},
        OptionCase{{"-conf", "c", "-access_key", "k"}, kOptionError, "missing app_alias"},
        // A name the tool does not take is refused before any other check, with the option
        // it is close to; the dropped names (no value, or a lone "-") stay dropped.
        OptionCase{{"--conf", "c"}, kOptionError, "unknown --conf, meant -conf"},
        OptionCase{{FULL, "-keyfield", "x"}, kOptionError, "unknown -keyfield"},
        OptionCase{
            {FULL, "-Char_Code", "utf8"}, kOptionError, "unknown -Char_Code, meant -char_code"},
        OptionCase{
            {FULL, "-acess_key", "k"}, kOptionError, "unknown -acess_key, meant -access_key"},
        OptionCase{{FULL, "-progres", "off"}, kOptionError, "unknown -progres, meant -progress"},
        OptionCase{{FULL, "-x", "1"}, kOptionError, "unknown -x"},
        OptionCase{{FULL, "-fi", "1"}, kOptionError, "unknown -fi"},
        OptionCase{{FULL, "-zzz", "1", "-conf", "-q"}, kOptionError, "unknown -zzz"},
        OptionCase{{FULL, "-", "x", "-q", "-r", "-s"}, 0, ""},
        OptionCase{{FULL, "-progress", "off", "-summary", "s.json", "-max_time", "5"}, 0, ""},
        OptionCase{{FULL, "-progress", "no"}, kOptionError, "bad progress (on|off)"},
        OptionCase{
            {"-conf", "c", "-access_key", "k", "-app_alias", "a"}, kOptionError, "missing f"},
        OptionCase{{FULL}, 0, ""},
        OptionCase{{FULL, "-char_code", "UTF8"}, kOptionError, "bad char_code (sjis|utf8n|utf8)"},
        OptionCase{{FULL, "-delimiter", "semicolon"}, kOptionError, "bad delimiter (comma|tab)"},
        OptionCase{{FULL, "-title_header", "yes"}, kOptionError, "bad title_header (on|off)"},
        OptionCase{{FULL, "-fields_file", "@empty.txt"}, kOptionError, "cannot read @empty.txt"},
        OptionCase{
            {FULL, "-fields_file", "@missing.txt"}, kOptionError, "cannot read @missing.txt"}));

// The first -conf wins over the second, -app_alias is stored with a leading "@", -l names the log
// file, and enumerated options are stored as codes: utf8n gives "1" and tab gives "1".
TEST(TeskComClientTest, StoresOptionValues) {
  ScratchDir dir;
  const std::string fields = dir.write("fields.txt", "name\r\ncode\n");
  std::vector<std::string> args = {
      "teskexport", "-conf",        "first.conf", "-conf",      "second.conf", "-access_key",
      "key",        "-app_alias",   "sales",      "-f",         "out.csv",     "-l",
      "run.log",    "-char_code",   "utf8n",      "-delimiter", "tab",         "-title_header",
      "off",        "-fields_file", fields};
  TestClient client;
  auto argv = argvOf(args);
  ASSERT_EQ(0, client.parseArguments(static_cast<int>(args.size()), argv.data()));
  EXPECT_EQ("first.conf", client.m_conf);
  EXPECT_EQ("key", client.m_access_key);
  EXPECT_EQ("@sales", client.m_app_id);
  EXPECT_EQ("out.csv", client.m_file);
  EXPECT_EQ("run.log", client.m_log_file);
  EXPECT_EQ("1", client.m_char_code);
  EXPECT_EQ("1", client.m_char_sep);
  EXPECT_EQ("off", client.m_title_header);
  // The fields file's lines come back joined with line feeds, its CR LF turned into LF.
  EXPECT_EQ("name\ncode\n", client.m_fields);

  TestClient defaults;
  // The second client shows the defaults: utf8 gives "2", no -delimiter gives "0", no
  // -title_header gives "on" and no -l leaves the log file empty.
  std::vector<std::string> few = {"t", FULL, "-char_code", "utf8"};
  auto argv2 = argvOf(few);
  ASSERT_EQ(0, defaults.parseArguments(static_cast<int>(few.size()), argv2.data()));
  EXPECT_EQ("2", defaults.m_char_code);
  EXPECT_EQ("0", defaults.m_char_sep);
  EXPECT_EQ("on", defaults.m_title_header);
  EXPECT_EQ("", defaults.m_log_file);
}

// One settings-file case: the file's text, the result of loadSettings, the exact m_message and the
// ten stored members joined in the order listed below.
struct SettingsCase {
  const char* content;
  int result;
  const char* message;
  // url|basic user|basic password|proxy host|proxy port|proxy user|proxy password|cert|key|pass
  const char* stored;
};
// Prints the result and the stored string, which between them tell most cases apart.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.result << ' ' << c.stored; }

class TeskComClientSettingsTest : public testing::TestWithParam<SettingsCase> {};

// The access key is preset so no case fails on it; stored joins the ten members with "|" so one
// comparison covers them all, and an unset proxy port shows as 0.
TEST_P(TeskComClientSettingsTest, LoadsSettings) {
  const SettingsCase& c = GetParam();
  ScratchDir dir;
  TestClient client;
  client.useCatalogue(testCatalogue());
  client.m_conf = dir.write("tesk.conf", c.content);
  client.m_access_key = "k";
  EXPECT_EQ(c.result, client.loadSettings());
  EXPECT_EQ(c.message, client.m_message);
  const std::string stored =
      client.m_uri + "|" + client.m_basic_auth_userid + "|" + client.m_basic_auth_password + "|" +
      client.m_proxy_host + "|" + std::to_string(client.m_proxy_port) + "|" +
      client.m_proxy_auth_userid + "|" + client.m_proxy_auth_password + "|" + client.m_cert_file +
      "|" + client.m_cert_key_file + "|" + client.m_cert_password;
  EXPECT_EQ(c.stored, stored);
  // Failures leave a debug line; a clean load leaves nothing.
  EXPECT_EQ(c.result != 0, !client.m_log_text.empty());
}

// The smallest accepted url line, put first in most cases.
#define URL "url=http://h/ts/teskora.exe\n"
#define NOURL "|||||||||"
// The cases show that the first url and the first cert_file win, and an empty url counts as none.
// Proxy values are kept only with proxy_host, and a basic password only with a user id. proxy_port
// reads leading spaces, a plus sign and leading digits ("8080x" gives 8080), but 0, anything above
// 65535, overflow, no digits and negatives are refused, leaving 0. A line starting with a tab
// continues the previous value after a line feed, which the control-character check then refuses.
// A refused url stays unset, while a refused user id or proxy value stays stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, TeskComClientSettingsTest,
    testing::Values(
        SettingsCase{"", kSettingsError, "no key url", "||||0|||||"},
        SettingsCase{"url=\nproxy_host=p\n", kSettingsError, "no key url", "||||0|||||"},
        SettingsCase{URL, 0, "", "http://h/ts/teskora.exe||||0|||||"},
        SettingsCase{URL "url=http://other/ts/teskora.exe\ncert_file=a.pem\ncert_file=b.pem\n", 0,
                     "", "http://h/ts/teskora.exe||||0|||a.pem||"},
        SettingsCase{"# comment\n" URL "basic_auth_userid=u\nbasic_auth_password=p w\n"
                     "proxy_host=proxy\nproxy_port=8080\nproxy_auth_userid=pu\n"
                     "proxy_auth_password=pp\ncert_file=c.pem\ncert_key_file=k.pem\n"
                     "cert_password=cp\nunknown=x\n",
                     0, "", "http://h/ts/teskora.exe|u|p w|proxy|8080|pu|pp|c.pem|k.pem|cp"},
        SettingsCase{URL "basic_auth_password=p\nproxy_port=3128\nproxy_auth_userid=pu\n", 0, "",
                     "http://h/ts/teskora.exe||||0|||||"},
        SettingsCase{URL "proxy_host=proxy\n", 0, "", "http://h/ts/teskora.exe|||proxy|0|||||"},
        SettingsCase{URL "proxy_host=proxy\nproxy_port=65535\n", 0, "",
                     "http://h/ts/teskora.exe|||proxy|65535|||||"},
        SettingsCase{URL "proxy_host=proxy\nproxy_port=8080x\n", 0, "",
                     "http://h/ts/teskora.exe|||proxy|8080|||||"},
        SettingsCase{URL "proxy_host=proxy\nproxy_port= +3128\n", 0, "",
                     "http://h/ts/teskora.exe|||proxy|3128|||||"},
        SettingsCase{URL "proxy_host=proxy\nproxy_port=0\ncert_file=c.pem\n", kSettingsError,
                     "bad setting proxy_port", "http://h/ts/teskora.exe|||proxy|0|||||"},
        SettingsCase{URL "proxy_host=proxy\nproxy_port=65536\n", kSettingsError,
                     "bad setting proxy_port", "http://h/ts/teskora.exe|||proxy|0|||||"},
        SettingsCase{URL "proxy_host=proxy\nproxy_port=99999999999999999999\n", kSettingsError,
                     "bad setting proxy_port", "http://h/ts/teskora.exe|||proxy|0|||||"},
        SettingsCase{URL "proxy_host=proxy\nproxy_port=abc\n", kSettingsError,
                     "bad setting proxy_port", "http://h/ts/teskora.exe|||proxy|0|||||"},
        SettingsCase{URL "proxy_host=proxy\nproxy_port=\n", kSettingsError,
                     "bad setting proxy_port", "http://h/ts/teskora.exe|||proxy|0|||||"},
        SettingsCase{URL "proxy_host=proxy\nproxy_port=-80\n", kSettingsError,
                     "bad setting proxy_port", "http://h/ts/teskora.exe|||proxy|0|||||"},
        // Values that go into the request line or header lines: a line break or any other
        // control character is refused with the key named.
        SettingsCase{URL "\tX-Injected: 1\n", kSettingsError, "control character in url",
                     "||||0|||||"},
        SettingsCase{"url=http://h/ts/teskora.exe\x7F\n", kSettingsError,
                     "control character in url", "||||0|||||"},
        SettingsCase{URL "basic_auth_userid=u\x01\n", kSettingsError,
                     "control character in basic_auth_userid",
                     "http://h/ts/teskora.exe|u\x01|||0|||||"},
        SettingsCase{URL "proxy_host=proxy\n\tHost: evil\nproxy_port=8080\n", kSettingsError,
                     "control character in proxy_host",
                     "http://h/ts/teskora.exe|||proxy\n"
                     "Host: evil|0|||||"},
        SettingsCase{URL "proxy_host=proxy\nproxy_port=8080\nproxy_auth_userid=pu\x1b\n",
                     kSettingsError, "control character in proxy_auth_userid",
                     "http://h/ts/teskora.exe|||proxy|8080|pu\x1b||||"},
        SettingsCase{URL "basic_auth_password=p\tw\n", 0, "", "http://h/ts/teskora.exe||||0|||||"},
        // The port of the url as written: digits only, up to 65535; empty or 0 means the
        // default.
        SettingsCase{"url=http://h:4294967376/ts/teskora.exe\n", kSettingsError, "bad port in url",
                     "||||0|||||"},
        SettingsCase{"url=http://h:65536/ts/teskora.exe\n", kSettingsError, "bad port in url",
                     "||||0|||||"},
        SettingsCase{"url=http://h:0/ts/teskora.exe\n", 0, "",
                     "http://h:0/ts/teskora.exe||||0|||||"},
        SettingsCase{"url=https://h:00/t.exe\n", 0, "", "https://h:00/t.exe||||0|||||"},
        SettingsCase{"url=http://h:0x/ts/teskora.exe\n", kSettingsError, "bad port in url",
                     "||||0|||||"},
        SettingsCase{"url=http://h:80abc/ts/teskora.exe\n", kSettingsError, "bad port in url",
                     "||||0|||||"},
        SettingsCase{"url=http://h:+80/ts/teskora.exe\n", kSettingsError, "bad port in url",
                     "||||0|||||"},
        SettingsCase{"url=https://h:-1\n", kSettingsError, "bad port in url", "||||0|||||"},
        SettingsCase{"url=http://h:65535/ts/teskora.exe\n", 0, "",
                     "http://h:65535/ts/teskora.exe||||0|||||"},
        SettingsCase{"url=https://h:1/ts/teskora.exe\n", 0, "",
                     "https://h:1/ts/teskora.exe||||0|||||"},
        SettingsCase{"url=http://h:/ts/teskora.exe\n", 0, "", "http://h:/ts/teskora.exe||||0|||||"},
        SettingsCase{"url=http://h/ts:x/teskora.exe\n", 0, "",
                     "http://h/ts:x/teskora.exe||||0|||||"},
        // An IPv6 literal goes in brackets, with or without a port; unbracketed, its last
        // group would be taken for the port.
        SettingsCase{"url=https://[2001:db8::5]:8443/ts/teskora.exe\n", 0, "",
                     "https://[2001:db8::5]:8443/ts/teskora.exe||||0|||||"},
        SettingsCase{"url=http://[::1]/ts/teskora.exe\n", 0, "",
                     "http://[::1]/ts/teskora.exe||||0|||||"},
        SettingsCase{"url=http://[::1]:65536/ts/teskora.exe\n", kSettingsError, "bad port in url",
                     "||||0|||||"},
        SettingsCase{"url=http://2001:db8::5/ts/teskora.exe\n", kSettingsError, "bad host in url",
                     "||||0|||||"},
        SettingsCase{"url=http://[::1/ts/teskora.exe\n", kSettingsError, "bad host in url",
                     "||||0|||||"},
        SettingsCase{"url=http://[::1]x/ts/teskora.exe\n", kSettingsError, "bad host in url",
                     "||||0|||||"},
        SettingsCase{"url=http://[h]/ts/teskora.exe\n", kSettingsError, "bad host in url",
                     "||||0|||||"},
        // User information would be taken for the host name.
        SettingsCase{"url=http://alice:secret@h/ts/teskora.exe\n", kSettingsError, "no user in url",
                     "||||0|||||"},
        SettingsCase{"url=http://alice@h:8080/ts/teskora.exe\n", kSettingsError, "no user in url",
                     "||||0|||||"},
        SettingsCase{"url=http://h/ts/teskora.exe?mail=a@b\n", 0, "",
                     "http://h/ts/teskora.exe?mail=a@b||||0|||||"},
        // Without a path whose last part is a program name, the name each command puts in
        // its place would land in the host name and the login would go to another host.
        SettingsCase{"url=http://gw.example.test:8080\n", kSettingsError, "no program path in url",
                     "||||0|||||"},
        SettingsCase{"url=https://groupware.example.com\n", kSettingsError,
                     "no program path in url", "||||0|||||"},
        SettingsCase{"url=https:/\n", kSettingsError, "no program path in url", "||||0|||||"},
        SettingsCase{"url=https://h:1\n", kSettingsError, "no program path in url", "||||0|||||"},
        SettingsCase{"url=http://h/\n", kSettingsError, "no program path in url", "||||0|||||"},
        SettingsCase{"url=http://h.example.com/ts/\n", kSettingsError, "no program path in url",
                     "||||0|||||"},
        SettingsCase{"url=http://h/ts.d/teskora\n", kSettingsError, "no program path in url",
                     "||||0|||||"},
        // No scheme: said as the connection failure it would become, nothing sent.
        SettingsCase{"url=teskora.exe\n", kSettingsError, "command failed", "||||0|||||"},
        SettingsCase{"url=https://h.example.com/teskora.exe\n", 0, "",
                     "https://h.example.com/teskora.exe||||0|||||"}));

// The access key: the option wins; without it the settings key; without either the run fails
// before the login.
TEST(TeskComClientTest, AccessKeyFromOptionOrSettings) {
  // Per row: the -access_key option value, the settings lines after the url, the expected result,
  // the key left in m_access_key and the message.
  ScratchDir dir;
  const struct {
    const char* option;
    const char* settings;
    int result;
    const char* key;
    const char* message;
  } cases[] = {
      {"opt", "", 0, "opt", ""},
      {"opt", "access_key=conf\n", 0, "opt", ""},
      {"", "access_key=conf\naccess_key=second\n", 0, "conf", ""},
      {"", "", kOptionError, "", "no access key"},
      {"", "access_key=\n", kOptionError, "", "no access key"},
  };
  for (const auto& c : cases) {
    TestClient client;
    client.useCatalogue(testCatalogue());
    client.m_conf = dir.write("tesk.conf", std::string(URL) + c.settings);
    client.m_access_key = c.option;
    // A missing or empty key is an option error rather than a settings error, and a second
    // access_key line loses to the first.
    EXPECT_EQ(c.result, client.loadSettings()) << c.settings;
    EXPECT_EQ(c.key, client.m_access_key);
    EXPECT_EQ(c.message, client.m_message);
  }
}

TEST(TeskComClientTest, SettingsFileProblems) {
  ScratchDir dir;
  TestClient missing;
  missing.useCatalogue(testCatalogue());
  // A settings file that does not exist is reported as an option error that names its full path.
  missing.m_conf = dir.file("none.conf");
  EXPECT_EQ(kOptionError, missing.loadSettings());
  EXPECT_EQ("cannot read " + dir.file("none.conf"), missing.m_message);

  // 1024 bytes is one too many for the reader's path buffer: -1 without a stored message.
  TestClient tooLong;
  tooLong.m_conf = std::string(1024, 'a');
  EXPECT_EQ(kConfPathTooLong, tooLong.loadSettings());
  EXPECT_EQ("", tooLong.m_message);
  TestClient longest;
  // 1023 characters pass the length check and fail only as an unreadable file, so 1024 is the
  // first length refused.
  longest.m_conf = std::string(1023, 'a');
  EXPECT_EQ(kOptionError, longest.loadSettings());
}

// server_ca is checked when the settings are read: a file that cannot serve fails the run
// before login, naming the key and the path.
TEST(TeskComClientTest, ServerCaSetting) {
  // The shared test certificates: a CA certificate file and a PEM file with no certificate in it.
  const testpeer::TestPki& pki = testpeer::testPki();
  ASSERT_TRUE(pki.ok);
  ScratchDir dir;
  const std::string missing = dir.file("missing.pem");
  const struct {
    std::string line;
    int result;
    std::string stored;
    std::string message;
  } cases[] = {
      {"", 0, "", ""},
      {"server_ca=\n", 0, "", ""},
      {"server_ca=system\n", 0, "system", ""},
      {"server_ca=" + pki.caCert + "\n", 0, pki.caCert, ""},
      {"server_ca=" + missing + "\n", kSettingsError, missing,
       "no certificates in server_ca: " + missing},
      {"server_ca=" + pki.noCertPem + "\n", kSettingsError, pki.noCertPem,
       "no certificates in server_ca: " + pki.noCertPem},
  };
  for (const auto& c : cases) {
    TestClient client;
    // Only the message this check uses, so its $name$ and $path$ substitutions show in the
    // expected text.
    client.useCatalogue({{"message-8010055", "no certificates in $name$: $path$"}});
    client.m_conf = dir.write("tesk.conf", "url=https://h/ts/teskora.exe\n" + c.line);
    client.m_access_key = "k";
    EXPECT_EQ(c.result, client.loadSettings()) << c.line;
    // An absent or empty server_ca stores "", "system" is stored as written, and a path is stored
    // even when it is refused.
    EXPECT_EQ(c.stored, client.m_server_ca);
    EXPECT_EQ(c.message, client.m_message);
    // Every failure also leaves text in the log, as in the settings cases.
    EXPECT_EQ(c.result != 0, !client.m_log_text.empty());
  }
}

// One lookup: the catalogue to install, the code, the substitutions and the text that getMessage
// must return.
struct LookupCase {
  std::vector<std::pair<std::string, std::string>> catalogue;
  int code;
  TeskOptionMap substitutions;
  const char* expected;
};
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.expected; }

class TeskComClientLookupTest : public testing::TestWithParam<LookupCase> {};

TEST_P(TeskComClientLookupTest, FindsMessage) {
  const LookupCase& c = GetParam();
  TestClient client;
  client.useCatalogue(c.catalogue);
  EXPECT_EQ(c.expected, client.getMessage(c.code, c.substitutions));
}

// The key is "message" followed by the code in decimal, so -8010001 finds "message-8010001".
// Without that key, "message_other" is used with $code$ filled in at every place, and a
// substitution value that itself reads "$code$" stays literal. With neither key the result is
// "Error[" code "]", also when the only entry belongs to another code.
INSTANTIATE_TEST_SUITE_P(
    Cases, TeskComClientLookupTest,
    testing::Values(
        LookupCase{{{"message-8010001", "missing $name$"}, {"message_other", "other $code$"}},
                   -8010001,
                   {{"name", "conf"}},
                   "missing conf"},
        LookupCase{{{"message_other", "E$code$ / $code$"}}, -8010001, {}, "E-8010001 / -8010001"},
        LookupCase{
            {{"message_other", "[$code$] $name$"}}, 408, {{"name", "$code$"}}, "[408] $code$"},
        LookupCase{{{"message-1", "conf path"}}, -8010001, {}, "Error[-8010001]"},
        LookupCase{{}, -1, {}, "Error[-1]"}));

// With no catalogue installed, lookupMessage falls back to the same "Error[code]" form.
TEST(TeskComClientTest, WithoutCatalogueMessagesFallBack) {
  TestClient client;
  EXPECT_EQ("Error[500]", client.lookupMessage(500));
}

TEST(TeskComClientTest, SubstituteKeysInKeyOrderWithoutRescanning) {
  // "a" is replaced before "b", so a "$b$" brought in by "a" is replaced too, but a "$a$"
  // brought in by "b" stays.
  EXPECT_EQ("x", TeskComClient::substituteKeys("$a$", {{"a", "$b$"}, {"b", "x"}}));
  // The replacement for "b" brings in "$a$" after "a" has had its turn, so it stays.
  EXPECT_EQ("$a$", TeskComClient::substituteKeys("$b$", {{"a", "y"}, {"b", "$a$"}}));
  // Each "$a$" is replaced once and the result is not searched again, so a value equal to its own
  // placeholder still ends; "$c" has no closing dollar and is left alone.
  EXPECT_EQ("$a$$a$ $c", TeskComClient::substituteKeys("$a$$a$ $c", {{"a", "$a$"}, {"c", "z"}}));
}

TEST(TeskComClientTest, AppendLogEndsEveryTextWithOneLineFeed) {
  TestClient client;
  // An empty text adds nothing, a text without a line feed gets one, and a text ending in one gets
  // no second.
  client.appendLog("");
  client.appendLog("one");
  client.appendLog("two\n");
  EXPECT_EQ("one\ntwo\n", client.m_log_text);
}

TEST(TeskComClientTest, FinishReportsFailureOnStderrAndInTheLogFile) {
  // false selects code page 932 for the console text.
  LocalCodePageScope cp932(false);
  ScratchDir dir;
  TestClient client;
  // The log already holds text, and finish replaces it rather than appending, as the last check
  // shows.
  client.m_log_file = dir.write("run.log", "previous run");
  client.m_message = "\xE3\x82\xA8\xE3\x83\xA9\xE3\x83\xBC";  // "エラー" in UTF-8
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // A failure code makes finish return 1; the message goes to stderr converted to the local code
  // page, nothing goes to stdout, and the log gets the UTF-8 text with one line feed.
  EXPECT_EQ(1, client.finish(kSettingsError));
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  EXPECT_EQ("\x83\x47\x83\x89\x81\x5B\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ(client.m_message + "\n", readFile(client.m_log_file));
}

// Console text is written in the local code page: Shift_JIS in code page 932, unchanged in UTF-8.
TEST(TeskComClientTest, ConsoleTextFollowsTheLocalCodePage) {
  const std::string message = "\xE3\x82\xA8\xE3\x83\xA9\xE3\x83\xBC";  // "エラー" in UTF-8
  const std::pair<bool, std::string> cases[] = {
      {false, "\x83\x47\x83\x89\x81\x5B\n"},
      {true, message + "\n"},
  };
  for (const auto& [utf8, expected] : cases) {
    // Each pass sets its own code page for a fresh client, so the same UTF-8 message is compared
    // in both encodings.
    LocalCodePageScope scope(utf8);
    TestClient client;
    client.m_message = message;
    testing::internal::CaptureStderr();
    EXPECT_EQ(1, client.finish(kSettingsError));
    EXPECT_EQ(expected, testing::internal::GetCapturedStderr()) << utf8;
  }
}

// In a UTF-8 locale a value in another code page (Shift_JIS typed in a UTF-8 terminal) is refused
// naming its option; an option whose name is no UTF-8 is no option of ours and is refused as
// unknown, its bytes shown as "?". In code page 932 the name is refused, shown as it reads.
TEST(TeskComClientTest, OptionValueThatIsNoUtf8IsRefusedInAUtf8Locale) {
  // A value whose bytes are not valid UTF-8; the next list splits the same bytes so that part of
  // them forms an option name.
  std::vector<std::string> args = {"teskimport", "-conf", "c.conf", "-key_field_name",
                                   "\x94\xD4\x8D\x86"};
  auto argv = argvOf(args);
  std::vector<std::string> unknown = {"teskimport", "-conf", "c.conf", "-\x94\xD4", "\x8D\x86"};
  auto unknownArgv = argvOf(unknown);
  {
    LocalCodePageScope utf8(true);
    MapClient client;
    client.useCatalogue({{"message-8010003", "option $name$ is not UTF-8"}});
    EXPECT_EQ(kOptionError, client.parseArguments(static_cast<int>(args.size()), argv.data()));
    EXPECT_EQ("option key_field_name is not UTF-8", client.m_message);
    // The refusal comes before setOptions, which therefore never sees the value.
    EXPECT_TRUE(client.seen.empty());

    MapClient other;
    other.useCatalogue(testCatalogue());
    EXPECT_EQ(kOptionError,
              other.parseArguments(static_cast<int>(unknown.size()), unknownArgv.data()));
    EXPECT_EQ("unknown -??", other.m_message);
  }
  LocalCodePageScope cp932(false);
  MapClient client;
  client.useCatalogue(testCatalogue());
  // In code page 932 the value is taken as it is and reaches setOptions byte for byte.
  EXPECT_EQ(0, client.parseArguments(static_cast<int>(args.size()), argv.data()));
  EXPECT_EQ("\x94\xD4\x8D\x86", client.seen["key_field_name"]);
  EXPECT_EQ(kOptionError,
            client.parseArguments(static_cast<int>(unknown.size()), unknownArgv.data()));
  EXPECT_EQ("unknown -\xE7\x95\xAA", client.m_message);  // 番, as Shift_JIS reads it
}

// A failure on a value typed in UTF-8 while local text is code page 932 says why the value
// read wrong; a Shift_JIS value, plain ASCII, a UTF-8 locale or a stop add nothing.
TEST(TeskComClientTest, FinishAddsTheLocaleHint) {
  // Per row: whether the locale is UTF-8, the code given to finish, the values noted as failed,
  // and the expected stderr, where " (hint)" is the test catalogue's text for message-8010007.
  const struct {
    bool utf8;
    int result;
    std::vector<std::string> values;
    const char* stderrText;
  } cases[] = {
      {false, kOptionError, {"a.csv", "\xE7\x95\xAA.csv"}, "failed (hint)\n"},
      {false, kCommandError, {"\xE7\x95\xAA"}, "failed (hint)\n"},
      {false, kOptionError, {"\x94\xD4.csv"}, "failed\n"},
      {false, kOptionError, {"a.csv"}, "failed\n"},
      {false, kOptionError, {}, "failed\n"},
      {true, kOptionError, {"\xE7\x95\xAA.csv"}, "failed\n"},
      {false, kStopped, {"\xE7\x95\xAA.csv"}, ""},
  };
  for (const auto& c : cases) {
    LocalCodePageScope scope(c.utf8);
    TestClient client;
    client.useCatalogue(testCatalogue());
    client.m_message = "failed";
    // noteFailedValue only records the values; finish judges them together, so one UTF-8 value
    // among plain ones is enough for the hint.
    for (const std::string& value : c.values) client.noteFailedValue(value);
    testing::internal::CaptureStderr();
    // finish returns 1 for every failure code here, kStopped included, even though a stop prints
    // nothing.
    EXPECT_EQ(1, client.finish(c.result));
    EXPECT_EQ(c.stderrText, testing::internal::GetCapturedStderr()) << c.utf8 << c.result;
  }
}

TEST(TeskComClientTest, FinishLooksUpTheMessageWhenNoneIsPending) {
  TestClient client;
  testing::internal::CaptureStderr();
  // With m_message empty, finish prints the looked-up text; with no catalogue that is the
  // fallback, which shows that kConfPathTooLong is -1.
  EXPECT_EQ(1, client.finish(kConfPathTooLong));
  EXPECT_EQ("Error[-1]\n", testing::internal::GetCapturedStderr());
}

TEST(TeskComClientTest, FinishWritesTheLogOnlyWithText) {
  ScratchDir dir;
  TestClient quiet;
  quiet.m_log_file = dir.write("quiet.log", "previous run");
  testing::internal::CaptureStderr();
  // A success with no collected text leaves an existing log untouched.
  EXPECT_EQ(0, quiet.finish(0));
  EXPECT_EQ("previous run", readFile(quiet.m_log_file));

  // A stop prints nothing and adds nothing, but collected text is still written.
  TestClient stopped;
  stopped.m_log_file = dir.file("stopped.log");
  stopped.m_message = "stopped text";
  EXPECT_EQ(1, stopped.finish(kStopped));
  // No text has been collected yet, so the file is not even created.
  EXPECT_FALSE(std::filesystem::exists(stopped.m_log_file));
  stopped.appendLog("rows");
  EXPECT_EQ(1, stopped.finish(kStopped));
  // Only the collected line reaches the file; the stop's message is left out.
  EXPECT_EQ("rows\n", readFile(stopped.m_log_file));
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

// A log file that cannot be written at the end leaves the run's result as it was: one warning
// line, after the failure line when there is one, names the log and the system's reason. The
// warning's catalogue text, else a built-in English one.
TEST(TeskComClientTest, LogThatCannotBeWrittenLeavesTheResultAlone) {
  struct Case {
    int result;
    bool catalogue;
    int exitCode;
    std::string err;
  };
  ScratchDir dir;
  // A file in a directory that does not exist, so opening it fails with ENOENT.
  const std::string log = dir.file("gone/run.log");
  const std::string warning = "log " + log + " lost (No such file or directory)\n";
  // Rows: the result, whether the warning's catalogue entry is installed, the expected exit code
  // and stderr; the failure line comes first, a stop adds none, and the exit code follows the
  // result, not the lost log.
  const Case table[] = {
      {0, true, 0, warning},
      {kSettingsError, true, 1, "bad settings\n" + warning},
      {kStopped, true, 1, warning},
      {0, false, 0,
       "Warning: the log file \"" + log + "\" could not be written (No such file or directory).\n"},
  };
  for (const Case& c : table) {
    TestClient client;
    if (c.catalogue) client.useCatalogue({{"message-8010063", "log $name$ lost ($reason$)"}});
    client.m_log_file = log;
    client.m_message = "bad settings";
    client.appendLog("rows");
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.exitCode, client.finish(c.result)) << c.result;
    EXPECT_EQ(c.err, testing::internal::GetCapturedStderr()) << c.result;
    // The outcome is also kept: m_log_written is false and the errno is in m_log_error.
    EXPECT_FALSE(client.m_log_written);
    EXPECT_EQ(ENOENT, client.m_log_error);
  }
}

// Streamed bytes stand where appendLog would have put them: the same file, byte for byte.
TEST(TeskComClientTest, StreamedLogIsTheLogAppendLogWouldWrite) {
  // Rows with CR LF, with no final line feed, with an embedded NUL (the string is built with its
  // length), and a lone line feed.
  const std::string table[] = {"a,b\r\n1,x\r\n", "no line end", std::string("n\0l\n", 4), "\n"};
  ScratchDir dir;
  for (const std::string& rows : table) {
    TestClient held;
    held.m_log_file = dir.file("held.log");
    // held writes everything with appendLog, while streamed sends the same rows through streamLog
    // in 3-byte pieces, so a piece can split a CR LF.
    held.appendLog("before");
    held.appendLog(rows);
    held.appendLog("after");
    EXPECT_EQ(0, held.finish(0));

    TestClient streamed;
    streamed.m_log_file = dir.file("streamed.log");
    streamed.appendLog("before");
    for (size_t at = 0; at < rows.size(); at += 3) {
      EXPECT_TRUE(streamed.streamLog(rows.data() + at, std::min<size_t>(3, rows.size() - at)));
    }
    // The streamed file must end the rows as appendLog would: "no line end" must gain exactly one
    // line feed and "\n" none, or the two files differ.
    streamed.endStreamedLog();
    EXPECT_TRUE(streamed.logStreamIntact());
    streamed.appendLog("after");
    EXPECT_EQ(0, streamed.finish(0));
    EXPECT_TRUE(streamed.m_log_written);
    EXPECT_TRUE(readFile(held.m_log_file) == readFile(streamed.m_log_file)) << rows;
  }

  // Without a log file nothing is streamed; one that cannot be opened loses the bytes, which
  // finish reports.
  TestClient none;
  EXPECT_FALSE(none.streamLog("x", 1));
  TestClient lost;
  lost.m_log_file = dir.file("gone/run.log");
  EXPECT_FALSE(lost.streamLog("x", 1));
  EXPECT_FALSE(lost.logStreamIntact());
  testing::internal::CaptureStderr();
  // The run's result stays 0 and the report goes to stderr only.
  EXPECT_EQ(0, lost.finish(0));
  EXPECT_NE("", testing::internal::GetCapturedStderr());
  EXPECT_FALSE(lost.m_log_written);
}

// Each case: the arguments after the program name, the exit code (-1: a run follows),
// standard output, standard error ("%usage%" stands for the usage text).
struct InfoCase {
  std::vector<std::string> args;
  int code;
  const char* out;
  const char* err;
};
// Prints the argument count first so that an empty-string argument still shows.
void PrintTo(const InfoCase& c, std::ostream* os) {
  *os << c.args.size() << " args:";
  for (const auto& a : c.args) *os << ' ' << a;
}

class TeskComClientInfoTest : public testing::TestWithParam<InfoCase> {};

TEST_P(TeskComClientInfoTest, AnswersOnlyALoneRequest) {
  const InfoCase& c = GetParam();
  std::vector<std::string> args = {"tesktest"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  auto argv = argvOf(args);
  TestClient client;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Neither the answer path nor the -1 path calls process, which the last check confirms.
  EXPECT_EQ(c.code, client.answerInfoRequest(static_cast<int>(args.size()), argv.data()));
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // The test driver's built-in text: the test catalogue has no "usage-test". The catalogue's
  // path as users are shown it (without the lookup's doubled separator).
  const std::string usage =
      "Usage: tesktest -conf FILE\nMessages: " +
      platform::displayPath(std::filesystem::canonical(TESK_BINARY_DIR).string() +
                            "/local//ja_JP/cdb") +
      "\n";
  // "%usage%" in a case is swapped for the full text; any other expected text is compared as
  // written.
  auto expand = [&usage](std::string text) { return text == "%usage%" ? usage : text; };
  EXPECT_EQ(expand(c.out), out);
  EXPECT_EQ(expand(c.err), err);
  EXPECT_EQ(0, client.processCalls);
}

// Only a lone -h, -help, --help or -? answers, on stdout with exit 0; no arguments at all print
// the usage on stderr with exit 1. Matching is exact: "-H", "help" and "--version=" are not
// matched, nor is a help request followed by another argument.
INSTANTIATE_TEST_SUITE_P(
    Cases, TeskComClientInfoTest,
    testing::Values(InfoCase{{}, 1, "", "%usage%"}, InfoCase{{"-h"}, 0, "%usage%", ""},
                    InfoCase{{"-help"}, 0, "%usage%", ""}, InfoCase{{"--help"}, 0, "%usage%", ""},
                    InfoCase{{"-?"}, 0, "%usage%", ""},
                    // Anything else is a run, parsed as ever: the options decide.
                    InfoCase{{"-h", "x"}, -1, "", ""}, InfoCase{{"--help", "-conf"}, -1, "", ""},
                    InfoCase{{"-H"}, -1, "", ""}, InfoCase{{"help"}, -1, "", ""},
                    InfoCase{{"--version="}, -1, "", ""}, InfoCase{{"-x"}, -1, "", ""},
                    InfoCase{{""}, -1, "", ""}));

TEST(TeskComClientTest, VersionNamesTheToolAndTheTlsLibraryInUse) {
  // Both spellings print the tool name, TESK_VERSION and the TLS library's version string in
  // parentheses, and exit 0.
  for (const char* request : {"--version", "-version"}) {
    std::vector<std::string> args = {"tesktest", request};
    auto argv = argvOf(args);
    TestClient client;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, client.run(2, argv.data()));
    EXPECT_EQ("tesktest " TESK_VERSION " (" + tlsLibraryVersion() + ")\n",
              testing::internal::GetCapturedStdout());
  }
  // The library the process runs with, whatever it was built against.
  EXPECT_EQ(0u, tlsLibraryVersion().rfind("OpenSSL 3.", 0)) << tlsLibraryVersion();
}

TEST(TeskComClientTest, RunWithoutArgumentsShowsTheUsageAndFails) {
  TestClient client;
  std::vector<std::string> args = {"teskimport"};
  auto argv = argvOf(args);
  testing::internal::CaptureStderr();
  // run answers the bare program name through the info path: exit 1, the usage at the very start
  // of stderr, and no processing.
  EXPECT_EQ(1, client.run(1, argv.data()));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, err.find("Usage: tesktest -conf FILE\n")) << err;
  EXPECT_EQ(0, client.processCalls);
}

class ThrowingClient : public TestClient {
 public:
  // Throws from initialize, which run reaches with these arguments.
  int initialize(int, char**) override { throw std::runtime_error("boom"); }
};

TEST(TeskComClientTest, RunTurnsAnExceptionIntoMinus99) {
  ThrowingClient client;
  std::vector<std::string> args = {"teskimport", "-conf", "x.conf"};
  auto argv = argvOf(args);
  testing::internal::CaptureStderr();
  // run catches the exception, exits 1 and prints the fallback text for code -99, since no
  // catalogue is installed.
  EXPECT_EQ(1, client.run(3, argv.data()));
  EXPECT_EQ("Error[-99]\n", testing::internal::GetCapturedStderr());
}

}  // namespace
