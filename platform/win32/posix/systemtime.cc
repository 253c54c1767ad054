// Wall-clock and tick time. Ticks come from CLOCK_MONOTONIC, so they never
// jump with the wall clock.
#include "platform/win32/posix/systemtime.h"

#include <time.h>

#include "platform/win32/posix/errors.h"

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDifferenceSeconds = 11644473600LL;
constexpr int64_t kTicksPerSecond = 10000000LL;  // FILETIME counts 100 ns

// struct tm counts years from 1900 and months from 0, hence the two offsets. Nanoseconds are cut,
// not rounded, so 999999999 gives 999 ms and never spills into the next second.
void FromTm(const struct tm& tm, long nanoseconds, LPSYSTEMTIME time) {
  time->wYear = (WORD)(tm.tm_year + 1900);
  time->wMonth = (WORD)(tm.tm_mon + 1);
  time->wDayOfWeek = (WORD)tm.tm_wday;
  time->wDay = (WORD)tm.tm_mday;
  time->wHour = (WORD)tm.tm_hour;
  time->wMinute = (WORD)tm.tm_min;
  time->wSecond = (WORD)tm.tm_sec;
  time->wMilliseconds = (WORD)(nanoseconds / 1000000);
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts the leap day last. For
  // 2000-03-01 era is 5 and yoe, doy and doe are 0, so the result is 5 * 146097 - 719468 = 11017.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = (unsigned)(y - era * 400);
  // Months run from March = 0 to February = 11, and the 153/5 slope reproduces their lengths:
  // April, month 1, starts at (153 + 2) / 5 = day 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + (int64_t)doe - 719468;
}

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

void GetSystemTime(LPSYSTEMTIME time) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm tm;
  gmtime_r(&now.tv_sec, &tm);
  FromTm(tm, now.tv_nsec, time);
}

void GetLocalTime(LPSYSTEMTIME time) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm tm;
  localtime_r(&now.tv_sec, &tm);
  FromTm(tm, now.tv_nsec, time);
}

void GetSystemTimeAsFileTime(LPFILETIME time) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // The seconds are moved to the 1601 epoch before scaling; the 64-bit count is then split into
  // two halves.
  uint64_t ticks = (uint64_t)(now.tv_sec + kEpochDifferenceSeconds) * kTicksPerSecond + now.tv_nsec / 100;
  time->dwLowDateTime = (DWORD)ticks;
  time->dwHighDateTime = (DWORD)(ticks >> 32);
}

ULONGLONG GetTickCount64() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (ULONGLONG)now.tv_sec * 1000u + (ULONGLONG)now.tv_nsec / 1000000u;
}

// Keeps the low 32 bits, so it wraps to 0 after 2^32 ms, about 49.7 days. Compare two values by
// unsigned subtraction, not by size.
DWORD GetTickCount() { return (DWORD)GetTickCount64(); }

BOOL SystemTimeToFileTime(const SYSTEMTIME* system_time, LPFILETIME file_time) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const SYSTEMTIME& t = *system_time;
  // The month is checked before it indexes kDays. 2023-02-29 fails (29 > 28 + 0) and 2024-02-29
  // passes (28 + 1). The upper year keeps the ticks below 2^63, the limit FileTimeToSystemTime
  // accepts. wDayOfWeek is neither checked nor used.
  if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 ||
      t.wDay > kDays[t.wMonth - 1] + (t.wMonth == 2 && IsLeap(t.wYear) ? 1 : 0) || t.wHour > 23 ||
      t.wMinute > 59 || t.wSecond > 59 || t.wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t seconds = (DaysFromCivil(t.wYear, t.wMonth, t.wDay) * 86400 + t.wHour * 3600 + t.wMinute * 60 +
                     t.wSecond) + kEpochDifferenceSeconds;
  uint64_t ticks = (uint64_t)seconds * kTicksPerSecond + (uint64_t)t.wMilliseconds * 10000u;
  file_time->dwLowDateTime = (DWORD)ticks;
  file_time->dwHighDateTime = (DWORD)(ticks >> 32);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* file_time, LPSYSTEMTIME system_time) {
  uint64_t ticks = ((uint64_t)file_time->dwHighDateTime << 32) | file_time->dwLowDateTime;
  if (ticks >= 0x8000000000000000ull) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t seconds = (int64_t)(ticks / kTicksPerSecond) - kEpochDifferenceSeconds;
  // Rounds down for times before 1970, where plain division would round towards zero and leave a
  // negative rest. One second before 1970 gives days -1 and rest 86399, which is 23:59:59.
  int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  int64_t rest = seconds - days * 86400;
  // Civil date from days since 1970-01-01.
  int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = (unsigned)(z - era * 146097);
  // Takes out the leap days before dividing by 365. The last day of an era, doe 146096, gives
  // (146096 - 100 + 4 - 1) / 365 = 399; then doy is 365, mp 11, d 29 and m 2, a 29 February.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = (int64_t)yoe + era * 400 + (m <= 2);
  system_time->wYear = (WORD)y;
  system_time->wMonth = (WORD)m;
  system_time->wDay = (WORD)d;
  // The remainder can be negative before 1970, so 7 is added first: day -1 gives (-1 + 7 + 4) % 7
  // = 3, a Wednesday.
  system_time->wDayOfWeek = (WORD)(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  system_time->wHour = (WORD)(rest / 3600);
  system_time->wMinute = (WORD)(rest % 3600 / 60);
  system_time->wSecond = (WORD)(rest % 60);
  system_time->wMilliseconds = (WORD)(ticks % kTicksPerSecond / 10000);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
