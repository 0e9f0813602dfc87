// Clocks and sleeping, the small part of the operating system that the debug log and the
// job loop need: wall-clock time broken into fields (with milliseconds), a monotonic
// millisecond counter that ignores clock changes, and a millisecond sleep.
#pragma once

#include <cstdint>

namespace platform {

struct CalendarTime {
  int year;         // four digits, e.g. 2026
  int month;        // 1..12
  int day;          // 1..31
  int hour;         // 0..23
  int minute;       // 0..59
  int second;       // 0..60 (leap second)
  int millisecond;  // 0..999
};

// The current local time (time zone of the process).
CalendarTime localTimeNow();

// The current time in UTC.
CalendarTime utcTimeNow();

// Milliseconds since an arbitrary fixed point; never goes backwards.
std::int64_t monotonicMilliseconds();

// Sleeps for at least the given number of milliseconds (nothing for 0 or less);
// resumes after an interrupting signal until the time has passed.
void sleepMilliseconds(int milliseconds);

}  // namespace platform
