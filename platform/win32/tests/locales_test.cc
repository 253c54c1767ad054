// Windows locale names map to the POSIX windows-1251 locale; a missing
// locale never throws.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "platform/win32/win32.h"

namespace {

// Checks the name mapping by itself, then its effect on byte-to-wide conversion, then the failure
// paths. The locale belongs to the whole process, so the fixture sets it back to "C" after each
// test and a switch to Russian can't leak into the next.
class Locales : public ::testing::Test {
 protected:
  void TearDown() override { setlocale(LC_ALL, "C"); }
};

TEST_F(Locales, WindowsNamesMapToThePosixLocale) {
  for (const char* name : {"Russian", "russian_russia.1251", "Russian_Russia"}) {
    EXPECT_STREQ(korda_PosixLocaleName(name), "ru_RU.CP1251") << name;
  }
  EXPECT_STREQ(korda_PosixLocaleName("C"), "C");
  EXPECT_STREQ(korda_PosixLocaleName(""), "");
  EXPECT_STREQ(korda_PosixLocaleName("C.UTF-8"), "C.UTF-8");
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, "C"), "C") << "the std:: spelling goes through the map too";
}

TEST_F(Locales, RussianMakesTheCRuntimeReadWindows1251) {
  if (setlocale(LC_ALL, "Russian") == nullptr) GTEST_SKIP() << "ru_RU.CP1251 is not installed (scripts/setup makes it)";
  // Must follow the LC_ALL call, which sets this category too: with the Russian decimal comma, 1.5
  // would print as "1,5".
  setlocale(LC_NUMERIC, "C");
  wchar_t wide[8];
  ASSERT_EQ(mbstowcs(wide, "\xC0\xFF\xA8", 8), 3u);
  // Bytes 0xC0 to 0xFF map in one run from U+0410, so 0xFF gives 0x0410 + 0x3F = 0x044F; 0xA8 lies
  // outside that run.
  EXPECT_EQ(wide[0], (wchar_t)0x0410);
  EXPECT_EQ(wide[1], (wchar_t)0x044F);
  EXPECT_EQ(wide[2], (wchar_t)0x0401);
  char buffer[16];
  snprintf(buffer, sizeof(buffer), "%.1f", 1.5);
  EXPECT_STREQ(buffer, "1.5") << "numbers stay in the C form";
}

TEST_F(Locales, MissingLocalesGiveNullOrTheClassicLocaleInsteadOfThrowing) {
  EXPECT_EQ(setlocale(LC_ALL, "Klingon_Qo'noS.9999"), nullptr);
  // The std::locale constructor throws std::runtime_error for an unknown name.
  EXPECT_NO_THROW({
    std::locale missing = korda::MakeLocale("Klingon_Qo'noS.9999");
    EXPECT_EQ(missing, std::locale::classic());
  });
  EXPECT_NO_THROW(korda::MakeLocale(nullptr));
  EXPECT_NO_THROW(korda::MakeLocale("Russian_Russia.1251"));
}

}  // namespace
