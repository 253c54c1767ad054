// Wall-clock and tick time.
#pragma once

#include <errno.h>
#include <time.h>

#include "platform/win32/constants.h"
#include "platform/win32/posix/types.h"

KORDA_WIN32_TIME_ZONE_CONSTANTS(KORDA_WIN32_DECLARE_CONSTANT)

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

// 100-nanosecond intervals since 1601-01-01 00:00:00 UTC.
typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

void GetSystemTime(LPSYSTEMTIME time);  // UTC
void GetLocalTime(LPSYSTEMTIME time);
void GetSystemTimeAsFileTime(LPFILETIME time);
DWORD GetTickCount();  // milliseconds of a monotonic clock; wraps after 49.7 days
ULONGLONG GetTickCount64();
BOOL SystemTimeToFileTime(const SYSTEMTIME* system_time, LPFILETIME file_time);
BOOL FileTimeToSystemTime(const FILETIME* file_time, LPSYSTEMTIME system_time);

// The process's time zone (TZ, as localtime and mktime read it): Bias is UTC
// minus local standard time in minutes; for a zone with daylight saving in
// the current year the two dates give the changes in Windows' "day of week
// in month" form (wYear 0, wDay 1-4 or 5 for the last), StandardDate in
// daylight time and DaylightDate in standard time. The names are the zone's
// abbreviations. Returns TIME_ZONE_ID_UNKNOWN for a zone without daylight
// saving, else TIME_ZONE_ID_STANDARD or TIME_ZONE_ID_DAYLIGHT for now.
typedef struct _TIME_ZONE_INFORMATION {
  LONG Bias;
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
} TIME_ZONE_INFORMATION, *PTIME_ZONE_INFORMATION, *LPTIME_ZONE_INFORMATION;

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION information);

// The C runtime's thread-safe break-downs in their Windows form: the result
// first, the time second; 0 or EINVAL (the result is then all -1, as there).
typedef int errno_t;
inline errno_t korda_BreakDownTime(struct tm* result, const time_t* time, bool local) {
  if (result == nullptr) return EINVAL;
  if (time == nullptr || *time < 0 || (local ? localtime_r(time, result) : gmtime_r(time, result)) == nullptr) {
    result->tm_sec = result->tm_min = result->tm_hour = result->tm_mday = result->tm_mon = result->tm_year =
        result->tm_wday = result->tm_yday = result->tm_isdst = -1;
    return EINVAL;
  }
  return 0;
}
inline errno_t gmtime_s(struct tm* result, const time_t* time) { return korda_BreakDownTime(result, time, false); }
inline errno_t localtime_s(struct tm* result, const time_t* time) { return korda_BreakDownTime(result, time, true); }
