// Code pages: windows-1251 both ways for every byte (checked against the
// system's own CP1251 converter), the "?" default, UTF-8, buffer rules.
#include <gtest/gtest.h>

#include <iconv.h>

#include <string>

#include "platform/win32/win32.h"

namespace {

// The explicit length of 1 leaves the terminator out of the conversion, so exactly one character
// must come back.
wchar_t Widen1251(unsigned char byte) {
  char text[2] = {(char)byte, 0};
  wchar_t wide[2] = {0, 0};
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, 1, wide, 2), 1);
  return wide[0];
}

TEST(CodePage, EveryHighByteRoundTripsThroughTheAnsiCodePage) {
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    SCOPED_TRACE(byte);
    wchar_t wide[2] = {Widen1251((unsigned char)byte), 0};
    char back[2] = {0, 0};
    // Starts as TRUE so that the check below proves the call itself wrote FALSE.
    BOOL used_default = TRUE;
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, 1, back, 2, NULL, &used_default), 1);
    EXPECT_EQ((unsigned char)back[0], byte);
    EXPECT_FALSE(used_default);
  }
}

TEST(CodePage, TableAgreesWithTheSystemConverter) {
  // WCHAR_T is iconv's name for the platform's own wchar_t, so its output can be compared directly
  // with the layer's result.
  iconv_t converter = iconv_open("WCHAR_T", "CP1251");
  ASSERT_NE(converter, (iconv_t)-1);
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    if (byte == 0x98) continue;  // unassigned; Windows gives U+0098, iconv fails
    SCOPED_TRACE(byte);
    char in[1] = {(char)byte};
    wchar_t out[1] = {0};
    // iconv moves the pointers and lowers the counts it is given, so every byte needs fresh ones.
    char* in_p = in;
    char* out_p = (char*)out;
    size_t in_left = 1, out_left = sizeof(out);
    ASSERT_NE(iconv(converter, &in_p, &in_left, &out_p, &out_left), (size_t)-1);
    EXPECT_EQ(Widen1251((unsigned char)byte), out[0]);
  }
  iconv_close(converter);
  // The byte the loop skipped is checked against a fixed value instead.
  EXPECT_EQ(Widen1251(0x98), (wchar_t)0x0098);
}

TEST(CodePage, UnmappableCharactersBecomeTheDefaultCharacter) {
  // Only A and ZHE exist in windows-1251, ZHE as 0xC6. The emoji is a single wchar_t here, so it
  // gives one default character rather than two. Five bytes and the terminator make 6.
  const wchar_t* text = L"A\u00e9\u0416\u4e2d\U0001F600";  // e-acute, ZHE, a CJK sign, an emoji
  char out[16];
  BOOL used_default = FALSE;
  int length = WideCharToMultiByte(CP_ACP, 0, text, -1, out, sizeof(out), NULL, &used_default);
  EXPECT_EQ(length, 6);
  EXPECT_STREQ(out, "A?\xC6??");
  EXPECT_TRUE(used_default);
  // The caller's own default character replaces "?", and the used_default pointer may be NULL.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, -1, out, sizeof(out), "#", NULL), 6);
  EXPECT_STREQ(out, "A#\xC6##");
}

TEST(CodePage, Utf8RoundTripsAndRejectsBadInputOnRequest) {
  // Six two-byte letters, a space, a three-byte sign, a space and a four-byte emoji: 21 bytes that
  // decode to 10 characters.
  const char* utf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x82\xAC \xF0\x9F\x98\x80";
  wchar_t wide[32];
  int count = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 32);
  EXPECT_EQ(count, 11);  // one wchar_t per code point here, with the terminator
  EXPECT_EQ(std::wstring(wide), L"\u041f\u0440\u0438\u0432\u0435\u0442 \u20ac \U0001F600");
  char back[64];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, back, sizeof(back), NULL, NULL), (int)strlen(utf8) + 1);
  EXPECT_STREQ(back, utf8);

  // In order: an overlong form of "/", an encoded surrogate (U+D800), a value above U+10FFFF, a
  // sequence cut short, and a byte that never occurs in UTF-8.
  const char* bad[] = {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\xFF"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, 32), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_UNICODE_TRANSLATION);
    // Without the flag the call succeeds and puts in U+FFFD. The test asks only for more than the
    // terminator, so it leaves open how many replacements one bad sequence gives.
    ASSERT_GT(MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, 32), 1);
    EXPECT_EQ(wide[0], (wchar_t)0xFFFD);
  }
}

TEST(CodePage, SizeQueriesAndShortBuffers) {
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, NULL, 0), 4) << "-1 counts the terminator";
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, NULL, 0), 3);
  wchar_t two[2];
  // Four characters are needed and two fit: the call must fail with an error, not report a
  // shortened result.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, two, 2), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  // Each letter is one byte in windows-1251, so two and the terminator make 3. In UTF-8 the single
  // letter below already needs two bytes plus the terminator.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"\u0416\u0416", -1, NULL, 0, NULL, NULL), 3);
  char one[1];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u0416", -1, one, 1, NULL, NULL), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);

  // Each row breaks one rule: a length of zero, no text, and a code page the layer does not take.
  struct Bad {
    UINT code_page;
    const char* text;
    int length;
  } bad[] = {{CP_ACP, "x", 0}, {CP_ACP, NULL, -1}, {437, "x", -1}};
  for (const Bad& b : bad) {
    EXPECT_EQ(MultiByteToWideChar(b.code_page, 0, b.text, b.length, NULL, 0), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  }
  BOOL used = FALSE;
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"x", -1, NULL, 0, NULL, &used), 0) << "UTF-8 takes no default";
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetACP(), 1251u);
}

TEST(CodePage, CaseInsensitiveComparisons) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    int sign;
  } wide_cases[] = {
      {L"/install", L"/INSTALL", 0},   {L"/Install-Auto", L"/install-auto", 0},
      {L"install", L"/install", 1},    {L"/app", L"/apps", -1},
      {L"\u0416\u0443\u043a", L"\u0436\u0423\u041a", 0},  // Cyrillic in mixed case
      {L"\u0451", L"\u0401", 0},       {L"", L"", 0},
  };
  // Only the sign of a comparison result has a meaning, so it is reduced to -1, 0 or 1. Swapping
  // the arguments must then flip it.
  auto sign = [](int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
  for (const Case& c : wide_cases) {
    EXPECT_EQ(sign(lstrcmpiW(c.a, c.b)), c.sign);
    EXPECT_EQ(sign(lstrcmpiW(c.b, c.a)), -c.sign);
  }
  EXPECT_EQ(lstrcmpiA("Global.INI", "global.ini"), 0);
  EXPECT_EQ(lstrcmpiA("\xC6\xF3\xEA", "\xE6\xD3\xCA"), 0) << "windows-1251 letters";
  // NULL sorts before a non-empty string and has length 0.
  EXPECT_LT(lstrcmpiA(NULL, "a"), 0);
  EXPECT_GT(lstrcmpiW(L"a", NULL), 0);
  EXPECT_EQ(lstrlenA(NULL), 0);
  EXPECT_EQ(lstrlenW(L"\u0416\u0416"), 2);
}

}  // namespace
