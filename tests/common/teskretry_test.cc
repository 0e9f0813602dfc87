/*
 * Tests the client's retry rules: which failed requests may be sent again, how long to wait before
 * each retry, how a Retry-After value is read, how a stop signal cuts a wait short, what a
 * restarted download leaves on disk, how retries show on the console and are counted, and how
 * retry settings are checked on loading. The table-driven tests run every row and put the row's
 * name or values in the failure message, so one failing row can be told from the rest.
 */
#include "common/teskretry.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "client_fixture.h"
#include "common/teskhttpdownload.h"
#include "http/nuhttp_codes.h"
#include "support/files.h"
#include "support/scratch_dir.h"

using testpeer::readFile;
using testpeer::ScratchDir;

namespace {

// Sets only requestSent and cause; rows that pass no cause keep kNone, so their verdict comes from
// the code and the sent flag.
NuFailure failureOf(bool sent, NuFailureCause cause = NuFailureCause::kNone) {
  NuFailure failure;
  failure.requestSent = sent;
  failure.cause = cause;
  return failure;
}

// One row: whether the request is read-only, the code it ended with, the failure detail, and the
// verdict safeToRetry must give.
struct SafeCase {
  const char* what;
  bool readOnly;
  int code;
  NuFailure failure;
  bool safe;
};

// The expected verdicts spell out the rule: a request that never went out may be retried whatever
// its kind, but only for a failed connection (refused, unknown host, time-out, other connect
// failure, or a proxy's 502 to the tunnel), not for a proxy 407, a bad url, or a certificate or
// TLS setup failure. Once sent, only a read-only request may be retried, and only after a reset,
// time-out, cut-short reply or TLS read failure, or a 502, 503 or 504.
const SafeCase kSafeCases[] = {
    // Nothing went out: any request, but only for a connection that failed.
    {"refused", false, kHttpConnectFailed, failureOf(false, NuFailureCause::kRefused), true},
    {"no such host", false, kHttpConnectFailed, failureOf(false, NuFailureCause::kHostUnknown),
     true},
    {"connect time-out", false, kHttpTimeout, failureOf(false, NuFailureCause::kTimeout), true},
    {"other connect failure", false, kHttpConnectFailed,
     failureOf(false, NuFailureCause::kConnectFailed), true},
    {"proxy refused the tunnel, 502", false, 502, failureOf(false), true},
    {"proxy refused the tunnel, 407", false, 407, failureOf(false), false},
    {"unusable url", true, kHttpConnectFailed, failureOf(false), false},
    {"certificate refused", true, kHttpCertUntrusted, failureOf(false), false},
    {"TLS refused by the server", true, kHttpSslRefused, failureOf(false), false},
    {"TLS answered plain", true, kHttpSslSetup, failureOf(false, NuFailureCause::kTlsAnsweredPlain),
     false},
    // Sent: only a read-only request, only for a broken reply or a gateway's answer.
    {"reset, read-only", true, kHttpFailed, failureOf(true, NuFailureCause::kClosedEmpty), true},
    {"reset, start of a job", false, kHttpFailed, failureOf(true, NuFailureCause::kClosedEmpty),
     false},
    {"time-out, read-only", true, kHttpTimeout, failureOf(true, NuFailureCause::kTimeout), true},
    {"time-out, upload", false, kHttpTimeout, failureOf(true, NuFailureCause::kTimeout), false},
    {"cut short, read-only", true, kHttpBrokenReply, failureOf(true), true},
    {"TLS read, read-only", true, kHttpSslReceive, failureOf(true), true},
    {"502", true, 502, failureOf(true), true},
    {"503", true, 503, failureOf(true), true},
    {"504", true, 504, failureOf(true), true},
    {"503, login", false, 503, failureOf(true), false},
    {"500", true, 500, failureOf(true), false},
    {"404", true, 404, failureOf(true), false},
    {"408", true, 408, failureOf(true), false},
    {"file not writable", true, kHttpSinkFailed, failureOf(true), false},
    {"too large", true, kHttpReplyTooLarge, failureOf(true), false},
};

TEST(TeskRetryTest, RetriesOnlyWhatCannotDoAnythingTwice) {
  for (const SafeCase& c : kSafeCases) {
    EXPECT_EQ(c.safe, TeskRetry::safeToRetry(c.readOnly, c.code, c.failure)) << c.what;
  }
}

// One row: the first wait, which retry this is counting from 1, the code, the parsed Retry-After
// (-1 for none), and the expected seconds.
struct WaitCase {
  int firstWait, retry, code, retryAfter, seconds;
};

// With a first wait of 5, the wait doubles per retry (5, 10, 20, 40) and is held at 60 from the
// fifth retry on, where 80 would come next, and still at retry 40 and at 1·2^30 for retry 31. A
// 503's Retry-After replaces the wait when it is 0 to 60 (2, 0, 60); 61 falls back to the doubled
// wait (retry 2 gives 10); on a 502 the value is ignored (2 gives 5).
const WaitCase kWaitCases[] = {
    {5, 1, kHttpFailed, -1, 5},  {5, 2, kHttpFailed, -1, 10}, {5, 3, 502, -1, 20},
    {5, 4, 502, -1, 40},         {5, 5, 502, -1, 60},         {5, 40, 502, -1, 60},
    {0, 7, kHttpTimeout, -1, 0}, {60, 1, 504, -1, 60},        {1, 31, 504, -1, 60},
    {5, 1, 503, 2, 2},           {5, 3, 503, 0, 0},           {5, 1, 503, 60, 60},
    {5, 2, 503, 61, 10},         {5, 1, 502, 2, 5},
};

TEST(TeskRetryTest, WaitDoublesUpToAMinuteAndA503MayNameIt) {
  for (const WaitCase& c : kWaitCases) {
    EXPECT_EQ(c.seconds, TeskRetry::waitSeconds(c.firstWait, c.retry, c.code, c.retryAfter))
        << c.firstWait << " " << c.retry << " " << c.code << " " << c.retryAfter;
  }
}

// Only a whole number of seconds, with whitespace around it, is accepted; a number too large to
// hold comes back as 61, one over the cap, so the wait rows above ignore it like any other long
// value. Empty, blank, negative, fractional, unit-suffixed and date values give -1.
TEST(TeskRetryTest, RetryAfterIsSecondsOnly) {
  const std::pair<const char*, int> cases[] = {
      {"0", 0},  {" 7\r\n", 7}, {"60", 60},  {"61", 61},  {"99999999999999999999", 61},
      {"", -1},  {"-1", -1},    {"1.5", -1}, {"7 s", -1}, {"Wed, 21 Oct 2026 07:28:00 GMT", -1},
      {" ", -1},
  };
  for (const auto& [text, seconds] : cases) {
    EXPECT_EQ(seconds, TeskRetry::parseRetryAfter(text)) << text;
  }
  EXPECT_EQ(-1, TeskRetry::parseRetryAfter(nullptr));
  // The name is matched regardless of case, and only among the first count headers: with a count
  // of 1 only Content-Type is searched, so -1.
  char name0[] = "Content-Type", value0[] = "text/plain";
  char name1[] = "retry-AFTER", value1[] = " 3";
  char* names[] = {name0, name1};
  char* values[] = {value0, value1};
  EXPECT_EQ(3, TeskRetry::retryAfter(2, names, values));
  EXPECT_EQ(-1, TeskRetry::retryAfter(1, names, values));
}

TEST(TeskRetryTest, AStopSignalEndsTheWait) {
  // stopSignal is shared process state; it is cleared first so that a stop left by an earlier test
  // cannot end these waits at once, and a zero wait with no stop returns true.
  stopSignal = 0;
  EXPECT_TRUE(TeskRetry::wait(0));
  // The stop comes from another thread 100 ms into the wait, and the interrupted wait returns
  // false.
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stopSignal = SIGTERM;
  });
  // Bounded by its own minute should the stop go unnoticed.
  EXPECT_FALSE(TeskRetry::wait(60));
  stopper.join();
  // A stop already set ends even a fresh wait, which is why it is cleared again before the next
  // test.
  EXPECT_FALSE(TeskRetry::wait(1));
  stopSignal = 0;
}

// restart throws away the cut first try and sets written back to 0; after commit the target holds
// only the last try, and the single directory entry shows no temporary file is left beside it.
TEST(TeskRetryTest, ARestartedDownloadLeavesOnlyItsLastTry) {
  ScratchDir dir;
  const std::string target = dir.write("out.csv", "old");
  {
    TeskDownloadFile file(target, 4);
    ASSERT_TRUE(file.write("first try, cut", 14));
    ASSERT_TRUE(file.restart());
    EXPECT_EQ(0u, file.written());
    ASSERT_TRUE(file.write("whole", 5));
    ASSERT_TRUE(file.commit());
  }
  EXPECT_EQ("whole", readFile(target));
  EXPECT_EQ(1u, std::distance(std::filesystem::directory_iterator(dir.path()),
                              std::filesystem::directory_iterator()));
}

// Keeps what the driver would print on the console.
class ConsoleClient : public TestClient {
 public:
  // Collects everything printed, adding the newline the flags ask for.
  void printText(const std::string& text, int flags) override {
    printed += text;
    if (flags & kNewline) printed += "\n";
  }
  std::string printed;
};

// m_retry is the limit filled in as $retries$. The expected text shows that a retry note first
// ends the open progress line, that each note gets a line of its own, that progress resumes after,
// and that m_retries counts the notes.
TEST(TeskRetryTest, EachRetryIsALineOfItsOwnAndCounted) {
  ConsoleClient client;
  client.useCatalogue({{"retrying", "再試行 $retry$/$retries$"}});
  client.m_retry = 3;
  client.showProgress("\r");
  client.showProgress("進行中");
  client.noteRetry(1);
  client.noteRetry(2);
  client.showProgress("\r");
  client.showProgress("進行中");
  client.showProgress("\n");
  EXPECT_EQ("\r進行中\n再試行 1/3\n再試行 2/3\n\r進行中\n", client.printed);
  EXPECT_EQ(2, client.m_summary.m_retries);

  // Without progress lines, and without a catalogue text: the built-in English one.
  ConsoleClient quiet;
  // With progress off the "\r" is never printed, and an empty catalogue gives the built-in
  // "Retrying (1/1)".
  quiet.useCatalogue({});
  quiet.m_progress = false;
  quiet.m_retry = 1;
  quiet.showProgress("\r");
  quiet.noteRetry(1);
  EXPECT_EQ("Retrying (1/1)\n", quiet.printed);
}

struct RetrySettingCase {
  const char* content;
  int result;
  const char* message;
  int retry, retryWait;
};

// retry takes whole numbers 0 to 100 and retry_wait 0 to 60, defaulting to 0 and 5 when absent;
// any other value, including an empty one or digits too many to hold, gives kSettingsError and
// "bad setting <name>". In the retry_wait=61 row, retry keeps the 2 already read while retry_wait
// keeps its default.
TEST(TeskRetryTest, SettingsTakeWholeNumbersWithinBounds) {
  const RetrySettingCase cases[] = {
      {"", 0, "", 0, 5},
      {"retry=3\nretry_wait=0\n", 0, "", 3, 0},
      {"retry=100\nretry_wait=60\n", 0, "", 100, 60},
      {"retry=101\n", kSettingsError, "bad setting retry", 0, 5},
      {"retry=-1\n", kSettingsError, "bad setting retry", 0, 5},
      {"retry=\n", kSettingsError, "bad setting retry", 0, 5},
      {"retry=3x\n", kSettingsError, "bad setting retry", 0, 5},
      {"retry=99999999999999999999\n", kSettingsError, "bad setting retry", 0, 5},
      {"retry=2\nretry_wait=61\n", kSettingsError, "bad setting retry_wait", 2, 5},
      {"retry_wait=1.5\n", kSettingsError, "bad setting retry_wait", 0, 5},
  };
  for (const RetrySettingCase& c : cases) {
    ScratchDir dir;
    TestClient client;
    client.useCatalogue(testCatalogue());
    // Every row gets the same url line and access key, so the rows differ only in their retry
    // lines.
    client.m_conf =
        dir.write("tesk.conf", std::string("url=http://h/ts/teskora.exe\n") + c.content);
    client.m_access_key = "k";
    EXPECT_EQ(c.result, client.loadSettings()) << c.content;
    EXPECT_EQ(c.message, client.m_message) << c.content;
    EXPECT_EQ(c.retry, client.m_retry) << c.content;
    EXPECT_EQ(c.retryWait, client.m_retry_wait) << c.content;
  }
}

}  // namespace
