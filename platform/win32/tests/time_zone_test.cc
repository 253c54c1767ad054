// GetTimeZoneInformation from the process's TZ: the standard Bias, the
// daylight-saving dates in Windows' form, and the result for the instant.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <string>

#include "platform/win32/posix/time_zone.h"
#include "platform/win32/win32.h"

namespace {

class TimeZone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = getenv("TZ")) saved_ = tz, had_ = true;
  }
  void TearDown() override {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  void Use(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  std::string saved_;
  bool had_ = false;
};

struct Rule {
  WORD month, day_of_week, week, hour;
};

const time_t kJanuary2026 = 1768478400;  // 2026-01-15 12:00 UTC
const time_t kJuly2026 = 1784116800;     // 2026-07-15 12:00 UTC

TEST_F(TimeZone, BiasDatesAndResultForTheInstant) {
  struct Case {
    const char* zone;
    time_t at;
    LONG bias;
    DWORD result;
    LONG daylight_bias;
    Rule daylight_date, standard_date;  // unused for TIME_ZONE_ID_UNKNOWN
  } cases[] = {
      {"UTC", kJuly2026, 0, TIME_ZONE_ID_UNKNOWN, 0, {}, {}},
      {"Europe/Moscow", kJanuary2026, -180, TIME_ZONE_ID_UNKNOWN, 0, {}, {}},
      {"Europe/Moscow", kJuly2026, -180, TIME_ZONE_ID_UNKNOWN, 0, {}, {}},
      // Last Sundays of March (02:00 standard time) and October (03:00 daylight time).
      {"Europe/Berlin", kJanuary2026, -60, TIME_ZONE_ID_STANDARD, -60, {3, 0, 5, 2}, {10, 0, 5, 3}},
      {"Europe/Berlin", kJuly2026, -60, TIME_ZONE_ID_DAYLIGHT, -60, {3, 0, 5, 2}, {10, 0, 5, 3}},
      // Second Sunday of March, first Sunday of November; also from a rule text without zone files.
      {"America/New_York", kJuly2026, 300, TIME_ZONE_ID_DAYLIGHT, -60, {3, 0, 2, 2}, {11, 0, 1, 2}},
      {"EST5EDT,M3.2.0,M11.1.0", kJanuary2026, 300, TIME_ZONE_ID_STANDARD, -60, {3, 0, 2, 2}, {11, 0, 1, 2}},
      // Southern summer in January: first Sundays of October and April.
      {"Australia/Sydney", kJanuary2026, -600, TIME_ZONE_ID_DAYLIGHT, -60, {10, 0, 1, 2}, {4, 0, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " at " + std::to_string(c.at));
    Use(c.zone);
    TIME_ZONE_INFORMATION tz;
    EXPECT_EQ(korda::win32::TimeZoneAt(c.at, &tz), c.result);
    EXPECT_EQ(tz.Bias, c.bias);
    EXPECT_EQ(tz.StandardBias, 0);
    EXPECT_EQ(tz.DaylightBias, c.daylight_bias);
    if (c.result == TIME_ZONE_ID_UNKNOWN) {
      EXPECT_EQ(tz.DaylightDate.wMonth, 0);
      EXPECT_EQ(tz.StandardDate.wMonth, 0);
      continue;
    }
    for (auto [date, rule] : {std::pair{tz.DaylightDate, c.daylight_date}, {tz.StandardDate, c.standard_date}}) {
      EXPECT_EQ(date.wYear, 0);
      EXPECT_EQ(date.wMonth, rule.month);
      EXPECT_EQ(date.wDayOfWeek, rule.day_of_week);
      EXPECT_EQ(date.wDay, rule.week);
      EXPECT_EQ(date.wHour, rule.hour);
      EXPECT_EQ(date.wMinute, 0);
    }
  }
}

// The Bias agrees with the C library's own local-time conversion, which is
// what programs combine it with.
TEST_F(TimeZone, TheCallUsesTheSameRulesAsMktime) {
  for (const char* zone : {"UTC", "Europe/Moscow", "Europe/Berlin", "America/New_York"}) {
    SCOPED_TRACE(zone);
    Use(zone);
    TIME_ZONE_INFORMATION tz;
    DWORD result = GetTimeZoneInformation(&tz);
    ASSERT_NE(result, TIME_ZONE_ID_INVALID);
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    DWORD expected = std::string(zone) == "UTC" || std::string(zone) == "Europe/Moscow"
                         ? TIME_ZONE_ID_UNKNOWN
                         : (local.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD);
    EXPECT_EQ(result, expected);
    // A winter-time wall clock read back: local = UTC - Bias.
    struct tm wall = {};
    wall.tm_year = 126;
    wall.tm_mon = 0;
    wall.tm_mday = 10;
    wall.tm_hour = 12;
    wall.tm_isdst = -1;
    struct tm utc = wall;
    time_t as_local = mktime(&wall);
    EXPECT_EQ(as_local, timegm(&utc) + tz.Bias * 60);
  }
  EXPECT_EQ(GetTimeZoneInformation(nullptr), TIME_ZONE_ID_INVALID);
}

}  // namespace
