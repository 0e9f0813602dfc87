/*
 * Tests installStopHandler. The interrupt, terminate and hang-up signals each reach the given
 * handler, and do so more than once. Interrupted calls are not resumed, a stop pending beforehand
 * is delivered during the install, and a hang-up ignored at start stays ignored. The handler only
 * stores the number in g_received. The fixture clears it before each test, and afterwards restores
 * the default actions and an empty mask, so no handler or held signal outlives its test.
 */
#include "platform/signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>

#include "support/host_commands.h"
#include "support/local_system.h"

namespace {

// A handler may portably write only a volatile sig_atomic_t; the tests read it after raise
// returns.
volatile std::sig_atomic_t g_received = 0;
extern "C" void record(int number) { g_received = number; }

// Read once at static initialisation; 0 on Windows, where the HangUp case skips.
const int kHangUp = localsystem::hangUpSignal();

// Puts the default actions and an empty mask back after each test.
class StopHandlerTest : public testing::Test {
 protected:
  void SetUp() override { g_received = 0; }
  void TearDown() override {
    for (int number : {SIGINT, SIGTERM, kHangUp}) {
      // 0 stands for a signal the system lacks and is never passed to signal.
      if (number != 0) std::signal(number, SIG_DFL);
    }
    localsystem::releaseSignals();
  }
};

struct StopCase {
  const char* label;
  int number;  // 0: the system has no such signal
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.label; }

class StopRequestTest : public StopHandlerTest, public testing::WithParamInterface<StopCase> {};

TEST_P(StopRequestTest, EveryStopRequestReachesTheHandler) {
  const int number = GetParam().number;
  if (number == 0) {
    GTEST_SKIP() << "Windows has no hang-up signal: a closed console ends the process without one";
  }
  platform::installStopHandler(record);
  ASSERT_EQ(0, std::raise(number));
  EXPECT_EQ(number, g_received);
  // The handler stays for the next request too.
  g_received = 0;
  ASSERT_EQ(0, std::raise(number));
  EXPECT_EQ(number, g_received);
}

INSTANTIATE_TEST_SUITE_P(Stops, StopRequestTest,
                         testing::Values(StopCase{"Interrupt", SIGINT},
                                         StopCase{"Terminate", SIGTERM},
                                         StopCase{"HangUp", kHangUp}),
                         [](const testing::TestParamInfo<StopCase>& info) {
                           return std::string(info.param.label);
                         });

TEST_F(StopHandlerTest, InterruptedCallsAreNotResumed) {
  TESK_SKIP_ON_WINDOWS(
      "Windows has no interrupted calls to resume: its C runtime runs a Ctrl+C handler on a "
      "thread of its own");
  platform::installStopHandler(record);
  for (int number : {SIGINT, SIGTERM, kHangUp}) {
    bool resumes = true;
    // Must report no SA_RESTART, so a blocking call interrupted by a stop returns with EINTR
    // instead of continuing.
    ASSERT_TRUE(localsystem::resumesInterruptedCalls(number, &resumes)) << number;
    EXPECT_FALSE(resumes) << number;
  }
}

TEST_F(StopHandlerTest, AStopHeldBackUntilNowArrivesAtOnce) {
  TESK_SKIP_ON_WINDOWS("Windows has no signal mask to hold a stop back");
  ASSERT_TRUE(localsystem::holdSignal(SIGTERM));
  ASSERT_EQ(0, std::raise(SIGTERM));
  // Blocked by the mask, the raised SIGTERM stays pending and neither the default action nor a
  // handler runs.
  EXPECT_EQ(0, g_received);
  platform::installStopHandler(record);
  // The pending SIGTERM reaches the new handler before installStopHandler returns, so the install
  // must unblock it.
  EXPECT_EQ(SIGTERM, g_received);
}

TEST_F(StopHandlerTest, HangUpIgnoredAtStartStaysIgnored) {
  TESK_SKIP_ON_WINDOWS("Windows has no hang-up signal to be started ignoring (nohup)");
  std::signal(kHangUp, SIG_IGN);
  platform::installStopHandler(record);
  // The ignored hang-up is dropped, while SIGINT, set up by the same call, still reaches the
  // handler.
  ASSERT_EQ(0, std::raise(kHangUp));
  EXPECT_EQ(0, g_received);
  ASSERT_EQ(0, std::raise(SIGINT));
  EXPECT_EQ(SIGINT, g_received);
}

}  // namespace
