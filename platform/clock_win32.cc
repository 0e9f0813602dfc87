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

std::int64_t monotonicMilliseconds() { return static_cast<std::int64_t>(GetTickCount64()); }

void sleepMilliseconds(int milliseconds) {
  // Sleep is not cut short by the C runtime's signals: one call waits the whole interval.
  if (milliseconds > 0) Sleep(static_cast<DWORD>(milliseconds));
}

}  // namespace platform
