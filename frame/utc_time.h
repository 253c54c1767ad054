// UTC time conversions between texts, seconds since 1970 and broken-down
// parts. No time zone is ever applied: every text is read as UTC.
#pragma once

#include <cstdint>
#include <ctime>

// Broken-down UTC time; all zero when a time could not be broken down.
struct TIMEPARTS {
  int year;   // full year, e.g. 2016
  int month;  // 1-12
  int day;    // 1-31
  uint8_t hour;
  uint8_t min;
  uint8_t sec;
};

// Days per month, common years first, then leap years.
extern const int DaysPerMonth[2][12];

// y counts years since 1900 (100 is 2000).
bool IsLeapYear(int y);

// Seconds since 1970-01-01 00:00:00 of the calendar fields of t (tm_year
// since 1900, tm_mon 0-11, tm_mday, tm_hour, tm_min, tm_sec); years before
// 1970 add nothing.
int64_t MakeUtcEpoch(const struct tm& t);

// "YYYY-MM-DDThh:mm:ss" and "YYYY-MM-DD hh:mm:ss" read as UTC; text after the
// seconds is ignored. 0 for a null text, one without all six numbers, or one
// whose month, day (of that month), hour, minute or second is out of range.
int64_t ParseIsoTime(const char* text);
int64_t ParseSqlTime(const char* text);

// The UTC parts of a time; all zero for a negative or unrepresentable time.
TIMEPARTS BreakDownUtc(int64_t time);
