// System time and FILETIME conversions.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <string>

#include "platform/win32/win32.h"

namespace {

// Checks the date conversions against known instants, the system clock and the C library. Ticks
// joins the two halves of a FILETIME into one 64-bit count of 100-nanosecond steps since 1601,
// which the tests compare with expected counts or turn into Unix seconds. The break-down test
// switches the process-wide TZ variable, compares gmtime_s and localtime_s with gmtime_r and
// localtime_r, and then puts the old zone back.
ULONGLONG Ticks(const FILETIME& f) { return ((ULONGLONG)f.dwHighDateTime << 32) | f.dwLowDateTime; }

TEST(SystemTime, FileTimeConversionsRoundTrip) {
  // The ticks start at 1601-01-01: 116444736000000000 of them reach 1970, Unix seconds are scaled
  // by 10000000, and 999 ms add 999 * 10000 = 9990000. The weekdays (0 is Sunday) are the true
  // ones, because a FILETIME carries none and the way back must derive them from the date.
  struct Case {
    SYSTEMTIME time;
    ULONGLONG ticks;
  } cases[] = {
      {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
      {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull},
      {{2000, 2, 2, 29, 0, 0, 0, 0}, 116444736000000000ull + 951782400ull * 10000000ull},
      {{2016, 12, 6, 31, 23, 59, 59, 999}, 116444736000000000ull + 1483228799ull * 10000000ull + 9990000ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time.wYear);
    FILETIME file;
    ASSERT_TRUE(SystemTimeToFileTime(&c.time, &file));
    EXPECT_EQ(Ticks(file), c.ticks);
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&file, &back));
    EXPECT_EQ(back.wYear, c.time.wYear);
    EXPECT_EQ(back.wMonth, c.time.wMonth);
    EXPECT_EQ(back.wDay, c.time.wDay);
    EXPECT_EQ(back.wDayOfWeek, c.time.wDayOfWeek);
    EXPECT_EQ(back.wHour, c.time.wHour);
    EXPECT_EQ(back.wMinute, c.time.wMinute);
    EXPECT_EQ(back.wSecond, c.time.wSecond);
    EXPECT_EQ(back.wMilliseconds, c.time.wMilliseconds);
  }
}

TEST(SystemTime, InvalidDatesAreRefused) {
  // Each entry breaks one field: 29 February in a common year, month 13, 31 April, a year before
  // 1601, hour 24 and millisecond 1000.
  const SYSTEMTIME bad[] = {{2015, 2, 0, 29, 0, 0, 0, 0}, {2016, 13, 0, 1, 0, 0, 0, 0}, {2016, 4, 0, 31, 0, 0, 0, 0},
                            {1600, 1, 0, 1, 0, 0, 0, 0},  {2016, 1, 0, 1, 24, 0, 0, 0}, {2016, 1, 0, 1, 0, 0, 0, 1000}};
  for (const SYSTEMTIME& t : bad) {
    FILETIME file;
    EXPECT_FALSE(SystemTimeToFileTime(&t, &file)) << t.wYear << "-" << t.wMonth << "-" << t.wDay;
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  }
}

TEST(SystemTime, SystemTimeIsUtcNow) {
  SYSTEMTIME now;
  // The same clock on both sides: time() reads the kernel's coarse clock,
  // which may still show the last second when the precise one has moved on.
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t before = ts.tv_sec;
  GetSystemTime(&now);
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t after = ts.tv_sec;
  FILETIME file;
  ASSERT_TRUE(SystemTimeToFileTime(&now, &file));
  // 11644473600 is the number of seconds from 1601 to 1970. The division drops the fraction, so
  // the result may equal either reading and the bounds are inclusive.
  long long seconds = (long long)(Ticks(file) / 10000000ull) - 11644473600ll;
  EXPECT_GE(seconds, (long long)before);
  EXPECT_LE(seconds, (long long)after);
  FILETIME direct;
  GetSystemTimeAsFileTime(&direct);
  EXPECT_GE(Ticks(direct), Ticks(file));
}

}  // namespace

namespace breakdown {

// gmtime_s and localtime_s against the C runtime's own break-downs, in UTC
// and in a zone three hours east.
TEST(TimeBreakDown, WindowsFormsMatchTheRuntime) {
  const char* old_tz = getenv("TZ");
  // Copied because setenv may invalidate the string getenv returned; old_tz is used afterwards
  // only to tell whether TZ was set.
  std::string saved = old_tz ? old_tz : "";
  const time_t times[] = {0, 86399, 1560780524, 2000000000};
  for (const char* zone : {"UTC", "Europe/Moscow"}) {
    setenv("TZ", zone, 1);
    tzset();
    for (time_t t : times) {
      SCOPED_TRACE(std::string(zone) + " " + std::to_string((long long)t));
      struct tm ours, expected;
      ASSERT_EQ(gmtime_s(&ours, &t), 0);
      gmtime_r(&t, &expected);
      // mktime reads both UTC break-downs as local time, so the same zone shift is in each and
      // cancels out.
      EXPECT_EQ(mktime(&ours) - mktime(&expected), 0);
      EXPECT_EQ(ours.tm_hour, expected.tm_hour);
      EXPECT_EQ(ours.tm_mday, expected.tm_mday);
      ASSERT_EQ(localtime_s(&ours, &t), 0);
      localtime_r(&t, &expected);
      EXPECT_EQ(ours.tm_hour, expected.tm_hour);
      // In Moscow 86399 is 02:59:59 on 2 January, so tm_yday is 1 there but 0 in UTC.
      EXPECT_EQ(ours.tm_yday, expected.tm_yday);
      EXPECT_EQ(ours.tm_isdst, expected.tm_isdst);
    }
  }
  // 1970-01-01 00:00 UTC is 03:00 in Moscow.
  time_t zero = 0;
  struct tm local;
  ASSERT_EQ(localtime_s(&local, &zero), 0);
  EXPECT_EQ(local.tm_hour, 3);
  if (old_tz) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(TimeBreakDown, BadArgumentsGiveEinval) {
  time_t negative = -1;
  time_t fine = 0;
  struct tm result;
  EXPECT_EQ(gmtime_s(&result, &negative), EINVAL);
  // The refused time still changes the output: tm_year reads -1 instead of being left unset.
  EXPECT_EQ(result.tm_year, -1);
  EXPECT_EQ(localtime_s(&result, nullptr), EINVAL);
  EXPECT_EQ(gmtime_s(nullptr, &fine), EINVAL);
}

}  // namespace breakdown
