/*
 * Converts between UTC texts, seconds since 1970 and calendar parts by plain integer arithmetic,
 * without the C library's time functions. Both text forms share one parser that checks the fields
 * and then counts days from the month table. The way back works out the date from the day number
 * without a loop.
 */
#include "frame/utc_time.h"

#include <cstdio>

const int DaysPerMonth[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                 {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

bool IsLeapYear(int y) {
  int year = y + 1900;
  // 1900 is divisible by 4, so y serves for that test; the century rule needs the full year.
  return y % 4 == 0 && !(year % 100 == 0 && year % 400 != 0);
}

int64_t MakeUtcEpoch(const struct tm& t) {
  int64_t days = 0;
  for (int y = 70; y < t.tm_year; y++) days += IsLeapYear(y) ? 366 : 365;
  const int* months = DaysPerMonth[IsLeapYear(t.tm_year) ? 1 : 0];
  // The bound of 12 keeps a larger tm_mon from reading past the table.
  for (int m = 0; m < t.tm_mon && m < 12; m++) days += months[m];
  days += t.tm_mday - 1;
  return ((days * 24 + t.tm_hour) * 60 + t.tm_min) * 60 + t.tm_sec;
}

namespace {

int64_t ParseTime(const char* text, const char* format) {
  if (!text) return 0;
  int year, month, day, hour, min, sec;
  if (std::sscanf(text, format, &year, &month, &day, &hour, &min, &sec) != 6) return 0;
  // A field out of its range is no time ("0000-00-00 00:00:00" would give a
  // day before 1970, a month 13 a day of the next year).
  if (month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59)
    return 0;
  // Comes after the month check, because the month is an index here.
  if (day > DaysPerMonth[IsLeapYear(year - 1900) ? 1 : 0][month - 1]) return 0;
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  return MakeUtcEpoch(t);
}

}  // namespace

int64_t ParseIsoTime(const char* text) { return ParseTime(text, "%4d-%2d-%2dT%2d:%2d:%2d"); }

int64_t ParseSqlTime(const char* text) { return ParseTime(text, "%4d-%2d-%2d %2d:%2d:%2d"); }

TIMEPARTS BreakDownUtc(int64_t time) {
  TIMEPARTS parts = {};
  if (time < 0) return parts;
  int64_t days = time / 86400;
  int64_t rest = time % 86400;
  // Civil date from days since 1970-01-01, in 400-year eras starting on
  // 1 March so that the leap day ends each year.
  int64_t z = days + 719468;
  int64_t era = z / 146097;
  int64_t day_of_era = z - era * 146097;
  // Takes out the leap days before dividing by 365. For 2016-02-29 day_of_era is 5843, and (5843 -
  // 4) / 365 gives 15, the year that began in March 2015.
  int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Counts months from March as 0. Day 365 of that year gives 1827 / 153 = 11, February, and the
  // next line gives day 365 - 337 + 1 = 29.
  int64_t mp = (5 * day_of_year + 2) / 153;
  int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the era year that began the March before, so 15 + 2000 + 1
  // gives 2016.
  int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  if (year > 2147483647) return parts;
  parts.year = static_cast<int>(year);
  parts.month = static_cast<int>(month);
  parts.day = static_cast<int>(day);
  parts.hour = static_cast<uint8_t>(rest / 3600);
  parts.min = static_cast<uint8_t>(rest / 60 % 60);
  parts.sec = static_cast<uint8_t>(rest % 60);
  return parts;
}
