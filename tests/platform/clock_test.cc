#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

namespace {

std::time_t toTime(const platform::CalendarTime& fields, bool local) {
  std::tm broken{};
  broken.tm_year = fields.year - 1900;
  broken.tm_mon = fields.month - 1;
  broken.tm_mday = fields.day;
  broken.tm_hour = fields.hour;
  broken.tm_min = fields.minute;
  broken.tm_sec = fields.second;
  broken.tm_isdst = -1;
  if (local) return std::mktime(&broken);
  // timegm is not in every C runtime; the calendar of <chrono> is.
  using namespace std::chrono;
  sys_seconds utc = sys_days{year{fields.year} / fields.month / fields.day} + hours{fields.hour} +
                    minutes{fields.minute} + seconds{fields.second};
  return system_clock::to_time_t(utc);
}

TEST(ClockTest, CalendarTimesAgreeWithTheCRuntime) {
  for (bool local : {true, false}) {
    SCOPED_TRACE(local ? "local" : "utc");
    std::time_t before = std::time(nullptr);
    platform::CalendarTime now = local ? platform::localTimeNow() : platform::utcTimeNow();
    std::time_t after = std::time(nullptr);
    EXPECT_GE(toTime(now, local), before);
    // time() may read a coarser clock that trails the precise one by a tick as a second turns.
    EXPECT_LE(toTime(now, local), after + 1);
    EXPECT_GE(now.millisecond, 0);
    EXPECT_LE(now.millisecond, 999);
  }
}

TEST(ClockTest, SleepWaitsAtLeastTheInterval) {
  for (int interval : {0, 1, 50, 120}) {
    SCOPED_TRACE(interval);
    std::int64_t start = platform::monotonicMilliseconds();
    platform::sleepMilliseconds(interval);
    std::int64_t elapsed = platform::monotonicMilliseconds() - start;
    EXPECT_GE(elapsed, interval);
    EXPECT_LT(elapsed, interval + 1000);
  }
}

}  // namespace
