#include "frame/secret_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwctype>
#include <string>
#include <utility>
#include <vector>

#include "cp1251.h"

namespace {

using korda::test::FromCp1251;
using korda::test::ToCp1251;

// The one code point of a UTF-8 text of one character.
wchar_t CodePoint(const std::string& utf8) {
  std::mbstate_t state{};
  wchar_t wide = 0;
  std::mbrtowc(&wide, utf8.data(), utf8.size(), &state);
  return wide;
}

std::string Utf8(wchar_t wide) {
  std::mbstate_t state{};
  char out[8] = {0};
  size_t length = std::wcrtomb(out, wide, &state);
  return std::string(out, length);
}

// Every byte folds as the code page's own letters do in a UTF-8 locale
// (iconv and towlower, not the frame's tables), whatever the locale the
// folding runs in: the "C" locale folds nothing beyond A-Z.
TEST(SecretText, EveryLetterOfWindows1251FoldsAsTheCodePageHasIt) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  std::string expected_cp1251(256, '\0'), expected_utf8[256], utf8[256];
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    expected_cp1251[b] = byte[0];
    if (b == 0x98 || b == 0) continue;  // no character, and the end of a C text
    utf8[b] = FromCp1251(byte);
    const wchar_t lower = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(CodePoint(utf8[b]))));
    expected_utf8[b] = Utf8(lower);
    expected_cp1251[b] = ToCp1251(expected_utf8[b])[0];
  }
  std::setlocale(LC_CTYPE, "C");
  int letters = 0;
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(FoldedCp1251(static_cast<unsigned char>(b)), static_cast<unsigned char>(expected_cp1251[b]));
    if (!utf8[b].empty()) EXPECT_EQ(FoldedUtf8Text(utf8[b]), expected_utf8[b]);
    if (expected_cp1251[b] != static_cast<char>(b)) ++letters;
  }
  EXPECT_EQ(letters, 26 + 32 + 15);  // A-Z, А-Я, and Ё, Ђ, Ѓ, Є, Ѕ, І, Ї, Ј, Љ, Њ, Ћ, Ќ, Ў, Џ, Ґ
  EXPECT_EQ(FoldedCp1251Text(ToCp1251("ПаРоЛь ЁЖИК Їжак 9Ж")), ToCp1251("пароль ёжик їжак 9ж"));
}

// A secret is found in any case of its letters, written in windows-1251
// or in UTF-8, at its place in bytes; text that is not UTF-8 is no
// trouble for the UTF-8 search.
TEST(SecretText, ASecretIsFoundInEitherEncodingAndAnyCase) {
  using Places = std::vector<std::pair<size_t, size_t>>;
  const std::string secret = ToCp1251("Пароль9Ж");
  const std::string cp = ToCp1251("пАРОЛЬ9ж");
  const std::string utf8 =
      "\xd0\xbf\xd0\x90\xd0\xa0\xd0\x9e\xd0\x9b\xd0\xac"
      "9\xd0\xb6";  // пАРОЛЬ9ж
  const struct {
    const char* what;
    std::string text, secret;
    Places places;
  } cases[] = {
      {"windows-1251, other case", "no table " + cp, secret, {{9, 17}}},
      {"UTF-8, other case", "no table " + utf8, secret, {{9, 24}}},
      {"both, twice", cp + " " + utf8 + cp, secret, {{0, 8}, {9, 24}, {24, 32}}},
      {"a UTF-8 secret in UTF-8", "x" + utf8, utf8, {{1, 16}}},
      {"Ё and ё", ToCp1251("ёЛКА"), ToCp1251("Ёлка"), {{0, 4}}},
      {"Ё and ё in UTF-8", "\xd1\x91\xd0\x9b\xd0\x9a\xd0\x90", ToCp1251("Ёлка"), {{0, 8}}},
      {"Ukrainian letters", ToCp1251("ЇЖАКҐ є"), ToCp1251("їжакґ Є"), {{0, 7}}},
      // "СЕКРЕТ9Х" in windows-1251 bytes, each read as Latin-1 ("ÑÅÊÐÅÒ9Õ").
      {"bytes read as Latin-1, in UTF-8",
       "user \xc3\x91\xc3\x85\xc3\x8a\xc3\x90\xc3\x85\xc3\x92"
       "9\xc3\x95",
       ToCp1251("секрет9х"),
       {{5, 20}}},
      {"another word", "no table " + ToCp1251("Пароль8Ж"), secret, {}},
      {"cut short", cp.substr(0, 7), secret, {}},
      {"bytes that are no UTF-8", std::string("\xd0\xd0\xff\xbf", 4) + cp, secret, {{4, 12}}},
      {"ASCII in any case", "password SECRET9x", "Secret9X", {{9, 17}}},
      {"no secret", "anything", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SecretPlaces(c.text, c.secret), c.places);
    EXPECT_EQ(HoldsSecret(c.text, c.secret), !c.places.empty());
  }
}

}  // namespace
