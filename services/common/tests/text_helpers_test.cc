#include "services/common/text_helpers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>
#include <vector>

namespace {

using Pieces = std::vector<std::string>;

TEST(SplitString, Pieces) {
  struct Case {
    std::string text, delimiter;
    Pieces expected;
  };
  const Case cases[] = {
      {"2016.03.01", ".", {"2016", "03", "01"}},
      {"a##@b##@c", "##@", {"a", "b", "c"}},
      {"key<=>value", "<=>", {"key", "value"}},
      {"no delimiter", ".", {"no delimiter"}},
      {"", ".", {}},
      {"a..b", ".", {"a", "", "b"}},   // an empty piece where two meet
      {".a", ".", {"", "a"}},          // and where the text starts with one
      {"a.", ".", {"a"}},              // no empty last piece
      {"a..", ".", {"a", ""}},
      {".", ".", {""}},
      {"12:30:45Z", "Z", {"12:30:45"}},
      {"a<=b<=>c", "<=>", {"a<=b", "c"}},
      {"abc", "", {"abc"}},            // an empty delimiter splits nothing
      {"", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "' by '" + c.delimiter + "'");
    EXPECT_EQ(SplitString(c.text, c.delimiter), c.expected);
  }
}

TEST(Trim, RemovesBlanksOnlyAtBothEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"  id 42  ", "id 42"}, {"id", "id"},         {"     ", ""},       {"", ""},
      {"\tid\t", "\tid\t"},   {" a\r\n", "a\r\n"},  {"\n a \n", "\n a \n"}, {" x", "x"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE("'" + input + "'");
    std::string text = input;
    std::string copy = Trim(text);
    EXPECT_EQ(text, expected);  // changed in place
    EXPECT_EQ(copy, expected);  // and returned
  }
}

struct WideDeleter {
  void operator()(wchar_t* p) const { delete[] p; }
};
using WideText = std::unique_ptr<wchar_t[], WideDeleter>;

TEST(AnsiToWide, ConvertsWindows1251WhateverTheProcessLocale) {
  std::setlocale(LC_ALL, "C");  // where mbstowcs would fail on every byte >= 0x80
  WideText ascii(AnsiToWide("queue_1"));
  ASSERT_NE(ascii, nullptr);
  EXPECT_EQ(std::wstring(ascii.get()), L"queue_1");

  WideText russian(AnsiToWide("a\xC0z \xCF\xF0\xE8\xE2\xE5\xF2 \xA8\xB8"));
  ASSERT_NE(russian, nullptr);
  EXPECT_EQ(std::wstring(russian.get()), L"a\u0410z \u041F\u0440\u0438\u0432\u0435\u0442 \u0401\u0451");

  WideText empty(AnsiToWide(""));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], L'\0');

  EXPECT_EQ(AnsiToWide(nullptr), nullptr);
}

TEST(AnsiToWide, BufferHasLengthPlusOneZeroFilledCharacters) {
  WideText wide(AnsiToWide("abc"));
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide[3], L'\0');
  EXPECT_EQ(std::wcslen(wide.get()), 3u);
}

}  // namespace
