#include "platform/signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <csignal>

namespace {

volatile std::sig_atomic_t g_received = 0;
extern "C" void record(int number) { g_received = number; }

// Puts the default actions and an empty mask back after each test.
class StopHandlerTest : public testing::Test {
 protected:
  void SetUp() override { g_received = 0; }
  void TearDown() override {
    for (int number : {SIGINT, SIGTERM, SIGHUP}) signal(number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
  }
};

TEST_F(StopHandlerTest, EveryStopRequestReachesTheHandler) {
  platform::installStopHandler(record);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(number);
    g_received = 0;
    ASSERT_EQ(0, raise(number));
    EXPECT_EQ(number, g_received);
  }
}

TEST_F(StopHandlerTest, InterruptedCallsAreNotResumed) {
  platform::installStopHandler(record);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    ASSERT_EQ(0, sigaction(number, nullptr, &action));
    EXPECT_EQ(0, action.sa_flags & SA_RESTART) << number;
  }
}

TEST_F(StopHandlerTest, AStopHeldBackUntilNowArrivesAtOnce) {
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGTERM);
  ASSERT_EQ(0, sigprocmask(SIG_BLOCK, &held, nullptr));
  ASSERT_EQ(0, raise(SIGTERM));
  EXPECT_EQ(0, g_received);
  platform::installStopHandler(record);
  EXPECT_EQ(SIGTERM, g_received);
}

TEST_F(StopHandlerTest, HangUpIgnoredAtStartStaysIgnored) {
  signal(SIGHUP, SIG_IGN);
  platform::installStopHandler(record);
  ASSERT_EQ(0, raise(SIGHUP));
  EXPECT_EQ(0, g_received);
  ASSERT_EQ(0, raise(SIGINT));
  EXPECT_EQ(SIGINT, g_received);
}

}  // namespace
