#include "services/common/helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "services/common/utf8_to_cp1251.h"
#include "tests/support/testsupport.h"

namespace {

struct ArrayDeleter {
  void operator()(char* p) const { delete[] p; }
};
using Text = std::unique_ptr<char[], ArrayDeleter>;

TEST(GetUpperDirectory, CutsAtTheSecondBackslashFromTheEnd) {
  const std::string long_folder(1023 - 7, 'x');
  const std::pair<const char*, std::string> cases[] = {
      {"C:\\a\\b\\file.txt", "C:\\a"},
      {"C:\\a\\b\\", "C:\\a"},
      {"C:\\a\\b\\c\\d.exe", "C:\\a\\b"},
      {"C:\\file.txt", ""},
      {"file.txt", ""},
      {"", ""},
      {"\\a\\b", ""},  // a backslash in front does not count
      {"\\a\\b\\c", "\\a"},
      {"\\\\host\\share\\f", "\\\\host"},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(GetUpperDirectory(path), expected);
  }
  EXPECT_EQ(GetUpperDirectory(nullptr), "");

  // Only the first 1023 characters count: the backslashes after them are
  // not seen, so the cut falls inside the first two folders.
  std::string path = "C:\\top\\" + long_folder + "\\y\\z.txt";
  ASSERT_EQ(path.find("\\y"), 1023u);
  EXPECT_EQ(GetUpperDirectory(path.c_str()), "C:");
}

// Sets TZ for the scope of one test and puts the old one back.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
  SYSTEMTIME time{};
  time.wYear = year;
  time.wMonth = month;
  time.wDay = day;
  time.wHour = hour;
  time.wMinute = minute;
  time.wSecond = second;
  time.wDayOfWeek = 6;  // never read
  time.wMilliseconds = 999;
  return time;
}

TEST(SystemTimeToTime, TakesTheRecordAsLocalStandardTime) {
  struct Case {
    const char* zone;
    SYSTEMTIME time;
    int64_t expected;
  };
  const Case cases[] = {
      {"UTC", Time(1970, 1, 1, 0, 0, 0), 0},
      {"UTC", Time(2024, 1, 1, 0, 0, 0), 1704067200},
      {"UTC", Time(2024, 2, 29, 23, 59, 59), 1709251199},
      {"Europe/Moscow", Time(2024, 1, 1, 0, 0, 0), 1704067200 - 3 * 3600},
      {"Europe/Moscow", Time(2024, 7, 1, 12, 0, 0), 1719835200 - 3 * 3600},
      // Moscow kept summer time in 2010 (UTC+4); with daylight saving off
      // the record counts as standard time, UTC+3.
      {"Europe/Moscow", Time(2010, 7, 1, 12, 0, 0), 1277985600 - 3 * 3600},
  };
  for (const Case& c : cases) {
    ZoneScope zone(c.zone);
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.time.wYear) + "-" + std::to_string(c.time.wMonth));
    EXPECT_EQ(SystemTimeToTime(c.time), c.expected);
  }
}

TEST(ResponseText, WordAndCodeInBrackets) {
  const std::pair<int, std::string> cases[] = {{5, "Response [5]"}, {200, "Response [200]"}, {-28, "Response [-28]"}};
  for (const auto& [code, expected] : cases) {
    Text text(ResponseText(code));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text.get()), expected);
    EXPECT_EQ(text[511], '\0');
  }
}

TEST(WideToMbcs, Windows1251OrNothing) {
  struct Case {
    const wchar_t* wide;
    const char* expected;  // null: no text
  };
  const Case cases[] = {
      {L"Lat 55.7", "Lat 55.7"},
      {L"\u041f\u0440\u0438\u0432\u0435\u0442", "\xcf\xf0\xe8\xe2\xe5\xf2"},  // Привет
      {L"\u20ac \u2116", "\x88 \xb9"},
      {L"", ""},
      {L"a\u65e5b", nullptr},  // no windows-1251 form: no partial text
      {nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected ? c.expected : "(null)");
    Text text(WideToMbcs(c.wide));
    if (!c.expected) {
      EXPECT_EQ(text, nullptr);
    } else {
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::string(text.get()), c.expected);
    }
  }
}

TEST(FileExists, FilesAndFolders) {
  korda::test::TempDir dir;
  korda::test::WriteFile(dir.File("there.txt"), "x");
  EXPECT_TRUE(FileExists(dir.File("there.txt").c_str()));
  EXPECT_TRUE(FileExists(dir.path().c_str()));
  EXPECT_FALSE(FileExists(dir.File("missing.txt").c_str()));
  EXPECT_FALSE(FileExists(dir.File("missing\\there.txt").c_str()));
  EXPECT_FALSE(FileExists(nullptr));
}

TEST(Utf8ToCp1251, ConvertsAsWindowsDoes) {
  const std::pair<const char*, std::string> cases[] = {
      {"plain ASCII", "plain ASCII"},
      {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", "\xcf\xf0\xe8\xe2\xe5\xf2"},  // Привет
      {"\xd0\x81\xd1\x91 \xe2\x82\xac", "\xa8\xb8 \x88"},                                // Ёё €
      {"a\xe6\x97\xa5z", "a?z"},       // a character windows-1251 lacks
      {"a\xff" "b", "a?b"},            // an invalid byte
      {"\xd0", "?"},                   // a sequence cut short
      {"\xc0\xaf", "??"},              // an overlong form: each byte replaced
      {"\xd0\x9f\xd0", "\xcf?"},
      {"", ""},
  };
  for (const auto& [utf8, expected] : cases) {
    SCOPED_TRACE(utf8);
    EXPECT_EQ(Utf8ToCp1251(utf8), expected);
  }
  EXPECT_EQ(Utf8ToCp1251(nullptr), "");
}

TEST(Utf8ToCp1251, LettersAcrossTheConversionStepsStayWhole) {
  // Large texts go in steps of 64 KB: "Ж" and "€" sit across the first two
  // step ends, an invalid byte right after.
  std::string utf8 = std::string(65535, 'a') + "\xd0\x96" + std::string(65533, 'b') + "\xe2\x82\xac" + "\xff" + "z";
  std::string expected = std::string(65535, 'a') + "\xc6" + std::string(65533, 'b') + "\x88" + "?z";
  EXPECT_EQ(Utf8ToCp1251(utf8.c_str()), expected);
}

}  // namespace
