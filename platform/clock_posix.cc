#include <cerrno>
#include <ctime>

#include "platform/clock.h"

namespace platform {
namespace {

CalendarTime fromTimespec(const timespec& now, bool local) {
  tm fields{};
  if (local) {
    localtime_r(&now.tv_sec, &fields);
  } else {
    gmtime_r(&now.tv_sec, &fields);
  }
  return CalendarTime{fields.tm_year + 1900,
                      fields.tm_mon + 1,
                      fields.tm_mday,
                      fields.tm_hour,
                      fields.tm_min,
                      fields.tm_sec,
                      static_cast<int>(now.tv_nsec / 1000000)};
}

timespec realtimeNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

}  // namespace

CalendarTime localTimeNow() { return fromTimespec(realtimeNow(), true); }

CalendarTime utcTimeNow() { return fromTimespec(realtimeNow(), false); }

std::int64_t monotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void sleepMilliseconds(int milliseconds) {
  if (milliseconds <= 0) return;
  timespec remaining{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal (the stop signal of the job loop) cuts nanosleep short; the caller polls the
  // stop flag after each sleep anyway, so finishing the interval keeps the timing simple.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
