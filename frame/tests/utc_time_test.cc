/*
 * Checks the UTC conversions against fixed instants and against the C library. Calendar fields go
 * to seconds and are compared with timegm, texts go through both parsers, and seconds go back to
 * parts that are compared with gmtime_r. The last case closes the circle by turning the parts into
 * seconds again. Failed conversions are covered too: 0 for a text, all parts zero for a time.
 */
#include "frame/utc_time.h"

#include <gtest/gtest.h>

#include <string>

#include <climits>
#include <ctime>

namespace {

// Takes the full year and a month from 1 to 12 and shifts them to what struct tm holds, so 2016
// and 3 become 116 and 2.
struct tm Fields(int year, int month, int day, int hour = 0, int min = 0, int sec = 0) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  return t;
}

TEST(IsLeapYear, GregorianRule) {
  // 100 is the year 2000, divisible by 400 and so a leap year; 200 is 2100 and 0 is 1900,
  // divisible by 100 but not by 400 and so common years.
  const std::pair<int, bool> cases[] = {{100, true},  {200, false}, {116, true}, {117, false},
                                        {70, false},  {72, true},   {500, true}, {0, false}};
  for (const auto& [y, leap] : cases) {
    SCOPED_TRACE(y + 1900);
    EXPECT_EQ(IsLeapYear(y), leap);
  }
}

TEST(MakeUtcEpoch, KnownInstants) {
  EXPECT_EQ(MakeUtcEpoch(Fields(1970, 1, 1)), 0);
  EXPECT_EQ(MakeUtcEpoch(Fields(2000, 2, 29)), 951782400);
  // One second before 2017 begins at 1483228800, so the leap day of 2016 must be counted.
  EXPECT_EQ(MakeUtcEpoch(Fields(2016, 12, 31, 23, 59, 59)), 1483228799);
  EXPECT_EQ(MakeUtcEpoch(Fields(1969, 1, 1)), 0);  // years before 1970 add nothing
}

TEST(MakeUtcEpoch, AgreesWithTimegmFrom1970To2100) {
  for (int year = 1970; year <= 2100; year++) {
    for (int month = 1; month <= 12; month++) {
      int last = DaysPerMonth[IsLeapYear(year - 1900) ? 1 : 0][month - 1];
      for (int day : {1, 28, last}) {
        struct tm t = Fields(year, month, day, 13, 7, 59);
        // timegm may rewrite the fields it is given, so it works on a copy.
        struct tm copy = t;
        ASSERT_EQ(MakeUtcEpoch(t), static_cast<int64_t>(timegm(&copy))) << year << "-" << month << "-" << day;
      }
    }
  }
}

TEST(ParseTime, SqlAndIsoTexts) {
  struct Case {
    const char* text;
    int64_t sql, iso;
  };
  const Case cases[] = {
      {"2016-03-01 12:00:00", 1456833600, 0},
      {"2016-03-01T12:00:00", 0, 1456833600},
      {"2016-03-01T12:00:00Z", 0, 1456833600},
      {"2016-03-01T12:00:00.250+03:00", 0, 1456833600},  // nothing after the seconds is read
      {"2016-03-01 12:00:00.123", 1456833600, 0},
      {"1970-01-01 00:00:00", 0, 0},
      {"2016-03-01 12:00", 0, 0},  // not all six numbers
      {"2016-03-01", 0, 0},
      {"", 0, 0},
      {"garbage", 0, 0},
  };
  // Both parsers read each text, since a text in one form must give 0 in the other. The first
  // second of 1970 gives 0 as well, so the result alone cannot tell it from a failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseSqlTime(c.text), c.sql);
    EXPECT_EQ(ParseIsoTime(c.text), c.iso);
  }
  EXPECT_EQ(ParseSqlTime(nullptr), 0);
  EXPECT_EQ(ParseIsoTime(nullptr), 0);
}

// A field out of range is no time, in both forms; the last day of each
// month, leap days included, still is.
TEST(ParseTime, FieldsOutOfRangeAreNoTime) {
  struct Case {
    const char* date;
    const char* clock;
    int64_t expected;
  };
  const Case cases[] = {
      {"0000-00-00", "00:00:00", 0},          {"2019-13-01", "00:00:00", 0},
      {"2019-00-10", "00:00:00", 0},          {"2019-04-31", "00:00:00", 0},
      {"2019-02-29", "00:00:00", 0},          {"2019-06-00", "00:00:00", 0},
      {"2019-06-17", "24:00:00", 0},          {"2019-06-17", "23:60:00", 0},
      {"2019-06-17", "23:59:60", 0},          {"2019-06-17", "-1:00:00", 0},
      {"2020-02-29", "00:00:00", 1582934400}, {"2019-12-31", "23:59:59", 1577836799},
      {"2019-04-30", "00:00:00", 1556582400},
  };
  for (const Case& c : cases) {
    // The same date and clock are joined with a blank and with a "T". The hour in "-1:00:00" is
    // read as a number, because the sign fits the two-character field, and only the range check
    // turns it down.
    std::string sql = std::string(c.date) + " " + c.clock;
    std::string iso = std::string(c.date) + "T" + c.clock;
    SCOPED_TRACE(sql);
    EXPECT_EQ(ParseSqlTime(sql.c_str()), c.expected);
    EXPECT_EQ(ParseIsoTime(iso.c_str()), c.expected);
  }
}

TEST(BreakDownUtc, PartsOfATime) {
  TIMEPARTS p = BreakDownUtc(1456833600 + 45);
  EXPECT_EQ(p.year, 2016);
  EXPECT_EQ(p.month, 3);
  EXPECT_EQ(p.day, 1);
  EXPECT_EQ(p.hour, 12);
  EXPECT_EQ(p.min, 0);
  EXPECT_EQ(p.sec, 45);
  p = BreakDownUtc(0);
  EXPECT_EQ(p.year, 1970);
  EXPECT_EQ(p.month, 1);
  EXPECT_EQ(p.day, 1);
}

TEST(BreakDownUtc, AllZeroWhenItCannotBeBrokenDown) {
  // Negative times are refused at once, while INT64_MAX gives a year too large for an int. Year 0
  // marks the failure, as time 0 gives 1970.
  for (int64_t t : {int64_t{-1}, int64_t{-86400}, INT64_MIN, INT64_MAX}) {
    SCOPED_TRACE(t);
    TIMEPARTS p = BreakDownUtc(t);
    EXPECT_EQ(p.year, 0);
    EXPECT_EQ(p.month, 0);
    EXPECT_EQ(p.day, 0);
    EXPECT_EQ(p.hour, 0);
    EXPECT_EQ(p.min, 0);
    EXPECT_EQ(p.sec, 0);
  }
}

// The step is no whole number of days, so the time of day changes along with the date. The range
// also passes 4294967296, so a time cut to 32 bits would show.
TEST(BreakDownUtc, AgreesWithGmtimeAndRoundTrips) {
  // Every 7 days and 13 hours or so from 1970 to about 2110, leap days included.
  for (int64_t t = 0; t < 4400000000LL; t += 7 * 86400 + 13 * 3600 + 17) {
    time_t tt = static_cast<time_t>(t);
    struct tm expected;
    gmtime_r(&tt, &expected);
    TIMEPARTS p = BreakDownUtc(t);
    ASSERT_EQ(p.year, expected.tm_year + 1900) << t;
    ASSERT_EQ(p.month, expected.tm_mon + 1) << t;
    ASSERT_EQ(p.day, expected.tm_mday) << t;
    ASSERT_EQ(p.hour, expected.tm_hour) << t;
    ASSERT_EQ(p.min, expected.tm_min) << t;
    ASSERT_EQ(p.sec, expected.tm_sec) << t;
    ASSERT_EQ(MakeUtcEpoch(Fields(p.year, p.month, p.day, p.hour, p.min, p.sec)), t);
  }
}

}  // namespace
