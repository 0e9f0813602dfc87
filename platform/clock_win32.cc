#include <windows.h>

#include "platform/clock.h"

namespace platform {
namespace {

CalendarTime fromSystemTime(const SYSTEMTIME& now) {
  return CalendarTime{now.wYear,   now.wMonth,  now.wDay,         now.wHour,
                      now.wMinute, now.wSecond, now.wMilliseconds};
}

}  // namespace

CalendarTime localTimeNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return fromSystemTime(now);
}

CalendarTime utcTimeNow() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  return fromSystemTime(now);
}

// The performance counter, not GetTickCount64: the tick moves in steps of 10-16 ms.
std::int64_t monotonicMilliseconds() {
  LARGE_INTEGER frequency;
  LARGE_INTEGER now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  return static_cast<std::int64_t>(now.QuadPart / frequency.QuadPart * 1000 +
                                   now.QuadPart % frequency.QuadPart * 1000 / frequency.QuadPart);
}

void sleepMilliseconds(int milliseconds) {
  // Sleep follows the system tick and may end a little early by this clock: sleep again
  // for what is left.
  if (milliseconds <= 0) return;
  const std::int64_t deadline = monotonicMilliseconds() + milliseconds;
  for (std::int64_t left = milliseconds; left > 0; left = deadline - monotonicMilliseconds()) {
    Sleep(static_cast<DWORD>(left));
  }
}

}  // namespace platform
