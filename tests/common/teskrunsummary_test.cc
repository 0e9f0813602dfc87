/*
 * Tests the JSON run summary: the server part keeps only scheme, host, port and path of the url,
 * the times carry their UTC offset, the phase is reported by name, and the message and duration
 * fields are rendered. It also checks that bytes that are not UTF-8 are replaced. Each test calls
 * start() before rendering.
 */
#include "common/teskrunsummary.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>

namespace {

// Besides parsing, the rendered text must end in a newline and hold no carriage return anywhere;
// text that is not valid JSON makes parse throw, failing the test.
nlohmann::json rendered(TeskRunSummary& summary, const TeskRunSummary::Outcome& outcome = {}) {
  const std::string text = summary.render(outcome);
  EXPECT_EQ('\n', text.back());
  EXPECT_EQ(std::string::npos, text.find('\r'));
  return nlohmann::json::parse(text);
}

struct ServerCase {
  const char* url;
  const char* server;  // the JSON the summary holds
};

// Only scheme, host, port and path leave the url: never what stands before an "@", nor a query.
const ServerCase kServerCases[] = {
    {"http://127.0.0.1:18080/ts/teskora.exe",
     R"({"scheme":"http","host":"127.0.0.1","port":18080,"path":"/ts/teskora.exe"})"},
    {"HTTPS://gw.example.com/scripts/cbag/teskora.exe?x=1#y",
     R"({"scheme":"https","host":"gw.example.com","port":443,"path":"/scripts/cbag/teskora.exe"})"},
    {"http://[::1]:8080/a/teskora.exe",
     R"({"scheme":"http","host":"[::1]","port":8080,"path":"/a/teskora.exe"})"},
    {"https://[::1]", R"({"scheme":"https","host":"[::1]","port":443,"path":"/"})"},
    {"http://alice:secret@gw/t.exe", R"({"scheme":"http","host":"gw","port":80,"path":"/t.exe"})"},
    {"", "null"},
};

// The expected rows show the port coming from the scheme when none is given (443 for https, 80 for
// http), the scheme lowercased, "/" as the path when there is none, and null for an empty url.
TEST(TeskRunSummaryTest, ServerHoldsNoCredentials) {
  for (const ServerCase& c : kServerCases) {
    TeskRunSummary summary;
    summary.start();
    summary.m_url = c.url;
    EXPECT_EQ(nlohmann::json::parse(c.server), rendered(summary)["server"]) << c.url;
  }
}

// The phase reported is the last one entered, and with no output file set, output_file is null and
// rows is left out.
TEST(TeskRunSummaryTest, TimesCarryTheirOffsetAndPhasesTheirNames) {
  TeskRunSummary summary;
  summary.start();
  summary.enterPhase(TeskRunSummary::kLogin);
  summary.enterPhase(TeskRunSummary::kJob);
  TeskRunSummary::Outcome outcome;
  outcome.exitCode = 1;
  outcome.result = "stopped";
  outcome.hasMessage = true;
  outcome.messageCode = -8010030;
  outcome.messageText = "中断";
  const nlohmann::json json = rendered(summary, outcome);
  // Local date and time to the millisecond, followed by its offset such as +09:00.
  const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");
  EXPECT_TRUE(std::regex_match(json["started"].get<std::string>(), time)) << json["started"];
  EXPECT_TRUE(std::regex_match(json["ended"].get<std::string>(), time)) << json["ended"];
  EXPECT_EQ("job", json["phase"]);
  EXPECT_EQ(nlohmann::json::parse(R"({"code":-8010030,"text":"中断"})"), json["message"]);
  EXPECT_EQ(7u, json["durations_ms"].size());
  EXPECT_EQ(nullptr, json["output_file"]);
  EXPECT_FALSE(json.contains("rows"));
}

TEST(TeskRunSummaryTest, BytesThatAreNotUtf8AreReplaced) {
  TeskRunSummary summary;
  summary.start();
  TeskRunSummary::Outcome outcome;
  outcome.result = "failed";
  outcome.hasMessage = true;
  outcome.messageText = "bad \xff byte";
  // The single byte 0xFF becomes U+FFFD, encoded as EF BF BD.
  EXPECT_EQ("bad \xEF\xBF\xBD byte", rendered(summary, outcome)["message"]["text"]);
}

}  // namespace
