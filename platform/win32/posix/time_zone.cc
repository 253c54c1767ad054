// GetTimeZoneInformation from the C library's zone rules: the offsets and
// daylight-saving changes of the current year are found by asking
// localtime_r, so the answer always agrees with mktime and localtime.
#include "platform/win32/posix/time_zone.h"

#include <string.h>

#include <string>

#include "platform/win32/posix/errors.h"

namespace korda::win32 {
namespace {

struct Offset {
  long gmtoff;
  bool daylight;
};

Offset OffsetAt(time_t t) {
  struct tm tm;
  localtime_r(&t, &tm);
  return {tm.tm_gmtoff, tm.tm_isdst > 0};
}

bool Same(const Offset& a, const Offset& b) { return a.gmtoff == b.gmtoff && a.daylight == b.daylight; }

// The first second in (from, to] whose offset differs from the one at
// `from`; the caller knows there is one.
time_t ChangeBetween(time_t from, time_t to) {
  Offset before = OffsetAt(from);
  while (to - from > 1) {
    time_t middle = from + (to - from) / 2;
    if (Same(OffsetAt(middle), before)) {
      from = middle;
    } else {
      to = middle;
    }
  }
  return to;
}

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// A change at `when` as a local wall-clock time read with the offset in force
// before it, in Windows' "n-th weekday of the month" form.
SYSTEMTIME RuleDate(time_t when, long offset_before) {
  time_t local = when + offset_before;
  struct tm tm;
  gmtime_r(&local, &tm);
  SYSTEMTIME date;
  memset(&date, 0, sizeof(date));
  date.wMonth = (WORD)(tm.tm_mon + 1);
  date.wDayOfWeek = (WORD)tm.tm_wday;
  int week = (tm.tm_mday - 1) / 7 + 1;
  if (tm.tm_mday + 7 > DaysInMonth(tm.tm_year + 1900, tm.tm_mon + 1)) week = 5;  // the last one of the month
  date.wDay = (WORD)week;
  date.wHour = (WORD)tm.tm_hour;
  date.wMinute = (WORD)tm.tm_min;
  date.wSecond = (WORD)tm.tm_sec;
  return date;
}

void CopyName(const char* name, WCHAR* out) {
  size_t i = 0;
  for (; name != nullptr && name[i] != '\0' && i < 31; ++i) out[i] = (WCHAR)(unsigned char)name[i];
  out[i] = L'\0';
}

}  // namespace

DWORD TimeZoneAt(time_t now, TIME_ZONE_INFORMATION* information) {
  memset(information, 0, sizeof(*information));
  struct tm now_tm;
  localtime_r(&now, &now_tm);
  struct tm start_tm;
  memset(&start_tm, 0, sizeof(start_tm));
  start_tm.tm_year = now_tm.tm_year;
  start_tm.tm_mday = 1;
  time_t year_start = timegm(&start_tm) - 14 * 3600;  // before the year began in any zone
  start_tm.tm_year += 1;
  time_t year_end = timegm(&start_tm) + 14 * 3600;

  Offset current = OffsetAt(now);
  long daylight = current.gmtoff;
  long standard_before = current.gmtoff, standard_after = current.gmtoff;
  time_t daylight_start = 0, daylight_end = 0;
  // Daily steps find every change of the year; a binary search finds its second.
  Offset previous = OffsetAt(year_start);
  time_t previous_time = year_start;
  for (time_t t = year_start + 86400; previous_time < year_end; t += 86400) {
    Offset here = OffsetAt(t);
    if (!Same(here, previous)) {
      time_t change = ChangeBetween(previous_time, t);
      if (here.daylight && !previous.daylight) {
        daylight_start = change;
        standard_before = previous.gmtoff;
        daylight = here.gmtoff;
      } else if (!here.daylight && previous.daylight) {
        daylight_end = change;
        standard_after = here.gmtoff;
        daylight = previous.gmtoff;
      }
    }
    previous = here;
    previous_time = t;
  }
  long standard = current.gmtoff;
  if (current.daylight) standard = daylight_end != 0 ? standard_after : standard_before;

  information->Bias = (LONG)(-standard / 60);
  information->StandardBias = 0;
  CopyName(tzname[0], information->StandardName);
  CopyName(tzname[1], information->DaylightName);
  if (daylight_start == 0 || daylight_end == 0) {
    information->DaylightBias = 0;
    return TIME_ZONE_ID_UNKNOWN;
  }
  information->DaylightBias = (LONG)(-(daylight - standard) / 60);
  information->DaylightDate = RuleDate(daylight_start, standard);
  information->StandardDate = RuleDate(daylight_end, daylight);
  return current.daylight ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

}  // namespace korda::win32

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION information) {
  if (information == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  tzset();  // TZ may have changed since the last call
  DWORD result = korda::win32::TimeZoneAt(time(nullptr), information);
  SetLastError(ERROR_SUCCESS);
  return result;
}
