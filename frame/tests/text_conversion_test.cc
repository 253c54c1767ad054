#include "frame/text_conversion.h"

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>

namespace {

std::string Ansi(const wchar_t* wide) {
  std::unique_ptr<char[]> text(WideToAnsi(wide));
  return text ? std::string(text.get()) : "<null>";
}

TEST(WideToAnsi, ConvertsToWindows1251) {
  std::setlocale(LC_ALL, "C.UTF-8");  // the process locale plays no part
  EXPECT_EQ(Ansi(L"queue"), "queue");
  EXPECT_EQ(Ansi(L""), "");
  EXPECT_EQ(Ansi(L"\u041F\u0440\u0438\u0432\u0435\u0442 \u0401\u0451"), "\xCF\xF0\xE8\xE2\xE5\xF2 \xA8\xB8");
  EXPECT_EQ(Ansi(L"\u20AC\u2116"), "\x88\xB9");  // euro and numero signs
  EXPECT_EQ(Ansi(L"a\u4E2Dz"), "a?z");           // what windows-1251 lacks
  EXPECT_EQ(Ansi(nullptr), "<null>");
}

}  // namespace
