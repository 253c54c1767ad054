#include "services/common/local_time.h"

#include <cstdio>
#include <ctime>

#include "frame/utc_time.h"

namespace {

// The range of the Windows runtime's 64-bit time conversions; glibc goes
// beyond it and would turn an empty text into a date of the year -1.
const int64_t kLatestTime = 32535215999;  // 3000-12-31 23:59:59 UTC

bool InRange(int64_t time) { return time >= 0 && time <= kLatestTime; }

// Seconds of text read as local time; false when it cannot be converted.
bool ReadLocalTime(const char* text, int64_t* time) {
  if (!text) return false;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second);
  struct tm parts = {};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  parts.tm_isdst = 0;
  // mktime is thread-safe on both runtimes; it normalises fields out of range.
  std::time_t local = std::mktime(&parts);
  if (local == static_cast<std::time_t>(-1) || !InRange(local)) return false;
  *time = local;
  return true;
}

}  // namespace

std::string LocalToUtcText(const char* text, int16_t minutes) {
  int64_t time = 0;
  if (!ReadLocalTime(text, &time)) return std::string();
  time += static_cast<int64_t>(minutes) * 60;
  if (!InRange(time)) return std::string();
  TIMEPARTS utc = BreakDownUtc(time);
  if (utc.year == 0) return std::string();
  char out[32];
  std::snprintf(out, sizeof out, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", utc.year, utc.month, utc.day, utc.hour, utc.min,
                utc.sec);
  return out;
}

int64_t LocalTimeToEpoch(const char* text, int16_t minutes) {
  int64_t time = 0;
  if (!ReadLocalTime(text, &time)) return 0;
  return time + static_cast<int64_t>(minutes) * 60;
}
