// Time and text helpers.
#include "linux-common/helpers.h"
#include "linux-common/ssl_init.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <regex>

#include "testsupport.h"

// The milliseconds are appended without zero-fill, so the text is 11 to 13 digits long and is no
// count of milliseconds: 5 ms gives 17000000005, 999 ms gives 1700000000999.
TEST(HelpersTest, GetTimeIsSecondsThenUnpaddedMilliseconds) {
  EXPECT_EQ(FormatGetTime(1700000000, 5), "17000000005");
  EXPECT_EQ(FormatGetTime(1700000000, 12), "170000000012");
  EXPECT_EQ(FormatGetTime(1700000000, 0), "17000000000");
  EXPECT_EQ(FormatGetTime(1700000000, 999), "1700000000999");
  long long before = time(nullptr);
  std::string now = GetTime();
  ASSERT_TRUE(std::regex_match(now, std::regex("[0-9]{11,13}"))) << now;
  // Present-day seconds have ten digits, so the first ten are the seconds whatever the length of
  // the rest. The two seconds of slack allow for a pause between the two clock reads.
  long long seconds = std::stoll(now.substr(0, 10));
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, before + 2);
}

// Only the shape is checked, day before month before year, because the clock moves on between
// calls. The seconds pattern also admits 60, a leap second.
TEST(HelpersTest, DateTexts) {
  EXPECT_TRUE(std::regex_match(GetDate(), std::regex("[0-3][0-9]-[01][0-9]-20[0-9]{2}"))) << GetDate();
  EXPECT_TRUE(std::regex_match(
      GetDateTime(),
      std::regex("[0-3][0-9]-[01][0-9]-20[0-9]{2} [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3}")))
      << GetDateTime();
}

TEST(HelpersTest, Utf8Check) {
  struct Case {
    std::string text;
    int valid;
  } cases[] = {
      {"", 1},
      {"plain ascii", 1},
      {"\xD0\x9F\xD1\x80\xD0\xB8", 1},  // Cyrillic
      {"\xE2\x82\xAC", 1},              // euro sign
      {"\xF0\x9F\x98\x80", 1},          // four bytes
      {"\xED\x9F\xBF", 1},              // U+D7FF, just below the surrogates
      {"\xED\xA0\x80", 0},              // U+D800, a surrogate
      {"\xED\xBF\xBF", 0},              // U+DFFF
      {"\xC0\x80", 1},                  // over-long forms are not checked
      {"\x80", 0},                      // a lone continuation byte
      {"\xD0", 0},                      // cut off
      {"\xE2\x82", 0},                  // cut off
      {"ab\xF0\x9F\x98", 0},            // cut off at the end
      {"\xD0\x41", 0},                  // no continuation byte
      {"\xF8\x88\x80\x80\x80", 0},      // five-byte lead
      {"\xFF", 0},
  };
  for (const Case& c : cases) {
    // The trace shows the bytes in hex because many of these texts are not printable UTF-8.
    SCOPED_TRACE(string_to_hex2(c.text));
    EXPECT_EQ(utf8_check_is_valid(c.text), c.valid);
  }
}

TEST(HelpersTest, HexTrimAndNumbers) {
  // The length is given because a literal taken as a C string ends at its first zero byte: the
  // next case would shrink from two bytes to none.
  EXPECT_EQ(string_to_hex2(std::string("\x14\xFF", 2)), "14FF");
  EXPECT_EQ(string_to_hex2(std::string("\x00\x0a", 2)), "000A");
  EXPECT_EQ(string_to_hex2(""), "");

  EXPECT_EQ(xtrim(" \t\r\n value with  inner blanks \n"), "value with  inner blanks");
  EXPECT_EQ(xtrim(" \t\r\n"), "");
  EXPECT_EQ(xtrim(""), "");

  struct IntCase {
    const char* text;
    int value;
  } ints[] = {{nullptr, 0}, {"", 0},     {"abc", 0},       {"42", 42},  {"  -12abc", -12},
              {"+7", 7},    {"0x10", 0}, {"70000", 70000}, {"12.9", 12}};
  // Reading skips leading blanks, takes a sign and stops at the first byte that is no decimal
  // digit, so "0x10" gives 0 and "12.9" gives 12. Null and text without a number give 0 too.
  for (const IntCase& c : ints) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(GetIntValue(c.text), c.value);
  }
  EXPECT_EQ(GetDoubleValue(nullptr), 0.0);
  EXPECT_EQ(GetDoubleValue("x"), 0.0);
  EXPECT_DOUBLE_EQ(GetDoubleValue(" 55.75x"), 55.75);
  EXPECT_DOUBLE_EQ(GetDoubleValue("-1e2"), -100.0);
}

TEST(HelpersTest, CuttingAndPreparingValues) {
  struct Case {
    std::string in, cut, prepared;
  } cases[] = {
      {"KEY=A=B", "A=B", "A=B"}, {"=X", "X", "X"},      {"X", "X", "X"}, {"K=", "", ""}, {"", "", ""},
      {"K=v\r\n", "v\r\n", "v"}, {"K\r\n=v", "v", "v"},
  };
  // Both functions change their argument in place, hence a fresh copy for each. GetCuttingText
  // keeps what follows the first '=', or the whole text when there is none; PrepareValue also
  // drops CR and LF, so "K=v\r\n" gives "v".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string cut = c.in;
    GetCuttingText(cut);
    EXPECT_EQ(cut, c.cut);
    std::string prepared = c.in;
    PrepareValue(prepared);
    EXPECT_EQ(prepared, c.prepared);
  }
  EXPECT_TRUE(RNRemover('\r'));
  EXPECT_TRUE(RNRemover('\n'));
  EXPECT_FALSE(RNRemover(' '));
}

TEST(HelpersTest, Split) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text, delimiter;
    V pieces;
  } cases[] = {
      {"1@@2@@@@3", "@@", {"1", "2", "", "3"}},
      {"", "@@", {}},
      {"abc", "@@", {"abc"}},
      {"@@a", "@@", {"", "a"}},
      {"a@@", "@@", {"a"}},
      {"a@@@@", "@@", {"a", ""}},
      {"a;b;;c;", ";", {"a", "b", "", "c"}},
      {"@@", "@@", {""}},
  };
  // An empty piece is kept at the start and in the middle, but the empty rest after a final
  // delimiter is dropped: "a@@" gives one piece, "a@@@@" gives "a" and one empty piece.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split(c.text, c.delimiter), c.pieces);
  }
}

TEST(HelpersTest, RoundHalfAwayFromZeroWithNudge) {
  struct Case {
    double value;
    int decimals;
    double expected;
  } cases[] = {
      {2.3449999, 3, 2.345}, {-1.5, 0, -2},      {1.5, 0, 2},  {55.7558249999, 6, 55.755825},
      {0.0, 2, 0.0},         {-2.345, 2, -2.35}, {1.2, -1, 1}, {37.61729, 4, 37.6173},
  };
  // Halves move away from zero, so -1.5 gives -2. A negative number of decimals counts as 0: 1.2
  // with -1 gives 1, where rounding to tens would give 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_NEAR(Round(c.value, c.decimals), c.expected, 1e-12);
  }
}

TEST(HelpersTest, RandomStringsAndSmallOnes) {
  std::string a = generateRandomString(16);
  EXPECT_TRUE(std::regex_match(a, std::regex("[A-Z]{16}"))) << a;
  EXPECT_EQ(generateRandomString(0), "");
  // With evenly drawn letters two equal strings have odds of one in 26 to the 16th, so a match
  // would mean that the generator repeats itself.
  EXPECT_NE(generateRandomString(16), generateRandomString(16));

  korda::test::TempDir dir;
  EXPECT_EQ(DirectoryExists(dir.path().c_str()), 1);
  EXPECT_EQ(DirectoryExists(dir.File("missing").c_str()), 0);
  korda::test::WriteFile(dir.File("file"), "x");
  // The path exists but is a plain file, which must not count as a directory.
  EXPECT_EQ(DirectoryExists(dir.File("file").c_str()), 0);
  EXPECT_EQ(DirectoryExists(nullptr), 0);

  EXPECT_EQ(GetHTTP(true), "https://");
  EXPECT_EQ(GetHTTP(false), "http://");
}

// Set-up has to be repeatable: the second call in the same process must report success like the
// first.
TEST(HelpersTest, InitSslLoadsTheLibraryAndMayRunAgain) {
  EXPECT_EQ(InitSSL(), 1);
  EXPECT_EQ(InitSSL(), 1);
}
