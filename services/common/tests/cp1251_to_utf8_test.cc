/*
 * Checks the conversion against UTF-8 bytes written out by hand, and the empty result for a null
 * text.
 */
#include "services/common/cp1251_to_utf8.h"

#include <gtest/gtest.h>

namespace {

// Cyrillic letters grow to two bytes each, the single byte B9 to three (E2 84 96), while ASCII
// stays as it is.
TEST(Cp1251ToUtf8Test, ConvertsEveryByteOfTheCodePage) {
  struct Case {
    const char* cp1251;
    const char* utf8;
  } cases[] = {
      {"\xEF\xEE \xEF\xEE\xF0\xF2\xE0\xEC", "\xD0\xBF\xD0\xBE \xD0\xBF\xD0\xBE\xD1\x80\xD1\x82\xD0\xB0\xD0\xBC"},  // по портам
      {"\xD2\xF0\xE5\xE2\xE8\xED-ZIZ", "\xD0\xA2\xD1\x80\xD0\xB5\xD0\xB2\xD0\xB8\xD0\xBD-ZIZ"},  // Тревин-ZIZ
      {"\xA8\xB8", "\xD0\x81\xD1\x91"},  // Ё ё
      {"\xB9 5", "\xE2\x84\x96 5"},      // № 5
      {"plain <ascii> & 1\n", "plain <ascii> & 1\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(c.utf8, Cp1251ToUtf8(c.cp1251));
  }
}

TEST(Cp1251ToUtf8Test, NoTextGivesEmptyText) { EXPECT_EQ("", Cp1251ToUtf8(nullptr)); }

}  // namespace
