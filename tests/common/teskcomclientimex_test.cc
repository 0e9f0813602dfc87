/*
 * Checks how driveJob runs a job: it calls the start hook, polls at a fixed interval measured from
 * each poll's start, and ends by completing or by stopping. stopSignal is the process-wide flag
 * that a raised or sent signal sets, and driveJob reads it. Each test opens with a StopSignalGuard
 * because these tests set and read stopSignal. TestClient counts calls to each hook and records
 * the time of each poll in milliseconds. pollHook returns 0 to keep polling, 1 to finish, or a
 * failure code that driveJob returns unchanged.
 */
#include "common/teskcomclientimex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "client_fixture.h"
#include "common/tesk_codes.h"
#include "support/own_process.h"

namespace {

TEST(TeskComClientImExTest, StopBeforeStartContactsNothing) {
  StopSignalGuard guard;
  TestClient client;
  // Setting stopSignal before driveJob is a stop requested before the job begins: the result is
  // kStopped, and neither the start, stop nor poll hook is called.
  stopSignal = SIGINT;
  EXPECT_EQ(kStopped, client.driveJob(10));
  EXPECT_EQ(0, client.starts);
  EXPECT_EQ(0, client.stops);
  EXPECT_TRUE(client.polls.empty());
}

TEST(TeskComClientImExTest, EndAtFirstPollCompletesOnce) {
  StopSignalGuard guard;
  TestClient client;
  // Returning 1 from the first poll ends the job, so the single recorded time must fall in [300,
  // 500) for a 300 ms interval.
  client.pollHook = [](int) { return 1; };
  EXPECT_EQ(0, client.driveJob(300));
  ASSERT_EQ(1u, client.polls.size());
  // The first poll comes one interval after the start, not two (slack for a busy machine).
  EXPECT_GE(client.polls[0], 300);
  EXPECT_LT(client.polls[0], 500);
  EXPECT_EQ(1, client.starts);
  EXPECT_EQ(1, client.completes);
  EXPECT_EQ(0, client.stops);
}

TEST(TeskComClientImExTest, PollsFollowTheIntervalFromEachPollsStart) {
  StopSignalGuard guard;
  TestClient client;
  // Each poll takes 250 ms of the 400 ms interval: the next one still starts 400 ms after
  // this one began, not 400 ms after it returned (650).
  client.pollHook = [](int n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // Poll 4 ends the job, so exactly four poll times are recorded and three gaps are checked.
    return n == 4 ? 1 : 0;
  };
  EXPECT_EQ(0, client.driveJob(400));
  ASSERT_EQ(4u, client.polls.size());
  for (size_t i = 1; i < client.polls.size(); ++i) {
    const auto gap = client.polls[i] - client.polls[i - 1];
    // Measured from each poll's start, a 250 ms poll leaves 150 ms of waiting, so the gap is about
    // 400. Measured from its return, the gap would be about 650 and would break the 600 bound.
    EXPECT_GE(gap, 400) << i;
    EXPECT_LT(gap, 600) << i;
  }
}

TEST(TeskComClientImExTest, HookFailuresComeBackUnchanged) {
  StopSignalGuard guard;
  TestClient failingStart;
  // A failing start is returned before any poll is made.
  failingStart.startResult = kCommandError;
  EXPECT_EQ(kCommandError, failingStart.driveJob(10));
  EXPECT_TRUE(failingStart.polls.empty());

  TestClient failingPoll;
  // -5 is a failure code returned by the second poll. driveJob must return it as is, without
  // calling the complete or stop hook.
  failingPoll.pollHook = [](int n) { return n == 2 ? -5 : 0; };
  EXPECT_EQ(-5, failingPoll.driveJob(10));
  EXPECT_EQ(2u, failingPoll.polls.size());
  EXPECT_EQ(0, failingPoll.completes);
  EXPECT_EQ(0, failingPoll.stops);
}

TEST(TeskComClientImExTest, SignalDuringPollStopsOnce) {
  StopSignalGuard guard;
  // The handlers must be in place so that raise(SIGTERM) is recorded in stopSignal instead of
  // ending the test process, which is SIGTERM's default action.
  TeskComClient::installStopHandlers();
  TestClient client;
  client.pollHook = [](int n) {
    if (n == 2) {
      raise(SIGTERM);
    }
    return 0;
  };
  EXPECT_EQ(kStopped, client.driveJob(10));
  EXPECT_EQ(SIGTERM, stopSignal);
  EXPECT_EQ(2u, client.polls.size());
  EXPECT_EQ(1, client.stops);
  EXPECT_EQ(0, client.completes);

  // This reset lets the second client start with no stop pending. Its stop hook's failure code
  // then replaces kStopped as the result.
  stopSignal = 0;
  TestClient failingStop;
  failingStop.pollHook = [](int) {
    raise(SIGINT);
    return 0;
  };
  failingStop.stopResult = kCommandError;
  EXPECT_EQ(kCommandError, failingStop.driveJob(10));
  EXPECT_EQ(1, failingStop.stops);
}

TEST(TeskComClientImExTest, SignalWhileWaitingIsNoticedWithinOneStep) {
  StopSignalGuard guard;
  TeskComClient::installStopHandlers();
  TestClient client;
  std::thread sender([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Sent from another thread 150 ms in, while driveJob is still waiting out its 20 s interval
    // before the first poll.
    testpeer::sendStopRequest(SIGINT);
  });
  const auto begin = std::chrono::steady_clock::now();
  const int r = client.driveJob(20000);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - begin)
                        .count();
  sender.join();
  EXPECT_EQ(kStopped, r);
  EXPECT_EQ(SIGINT, stopSignal);
  EXPECT_TRUE(client.polls.empty());
  EXPECT_EQ(1, client.stops);
  // Far below the 20 s interval; the slack is for a busy machine, not for the 50 ms step.
  EXPECT_LT(took, 600);
}

}  // namespace
