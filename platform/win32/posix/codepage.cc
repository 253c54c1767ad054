// Code-page conversions with a built-in windows-1251 table (the ANSI code
// page of the programs, whatever the process locale) and UTF-8. wchar_t
// holds one code point here, so no surrogate pairs are formed.
#include "platform/win32/posix/codepage.h"

#include <string.h>
#include <wchar.h>

#include <string>

#include "platform/win32/posix/errors.h"
#include "platform/win32/posix/text.h"

namespace korda::win32 {
namespace {

// 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F.
constexpr wchar_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

// Both conversions branch on this alone, so a code page that maps to kUnsupported is refused
// before any text is read.
enum class Page { kCp1251, kUtf8, kUnsupported };

// CP_ACP and CP_THREAD_ACP mean 1251 here, in step with GetACP. Any number without a case,
// CP_OEMCP included, ends as unsupported.
Page PageOf(UINT code_page) {
  switch (code_page) {
    case CP_ACP:
    case CP_THREAD_ACP:
    case CP_1251:
      return Page::kCp1251;
    case CP_UTF8:
      return Page::kUtf8;
    default:
      return Page::kUnsupported;
  }
}

// Decodes one UTF-8 sequence at text[*i]; -1 for an invalid one (then *i
// moves past the first byte only, as a replacement covers one byte).
long DecodeUtf8(const unsigned char* text, size_t length, size_t* i) {
  unsigned char b = text[*i];
  if (b < 0x80) {
    ++*i;
    return b;
  }
  // extra is the number of continuation bytes, code starts as the payload bits of the lead byte,
  // and minimum is the smallest code point that needs this length. For the bytes D0 96 the lead
  // gives 0x10, and the loop makes (0x10 << 6) | 0x16 = 0x0416.
  int extra;
  long code;
  long minimum;
  if ((b & 0xE0) == 0xC0) {
    extra = 1, code = b & 0x1F, minimum = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2, code = b & 0x0F, minimum = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3, code = b & 0x07, minimum = 0x10000;
  } else {
    // A continuation byte without a lead (0x80..0xBF) and the bytes 0xF8..0xFF end here.
    ++*i;
    return -1;
  }
  // *i + extra is the index of the last byte needed, so it must stay below length. E2 82 at the
  // end of the input fails twice, once for each byte, and so yields two replacements.
  if (*i + extra >= length) {  // cut short
    ++*i;
    return -1;
  }
  for (int k = 1; k <= extra; ++k) {
    unsigned char next = text[*i + k];
    if ((next & 0xC0) != 0x80) {
      ++*i;
      return -1;
    }
    code = (code << 6) | (next & 0x3F);
  }
  // Refuses overlong forms, values past the Unicode range and surrogates. C0 80 decodes to 0,
  // which is below its minimum of 0x80.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    ++*i;
    return -1;
  }
  *i += extra + 1;
  return code;
}

// Appends one to four bytes. A value that is no valid code point is written as U+FFFD, so encoding
// cannot fail. U+20AC takes the three-byte branch and gives E2 82 AC.
void EncodeUtf8(unsigned long code, std::string* out) {
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  if (code < 0x80) {
    out->push_back((char)code);
  } else if (code < 0x800) {
    out->push_back((char)(0xC0 | (code >> 6)));
    out->push_back((char)(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back((char)(0xE0 | (code >> 12)));
    out->push_back((char)(0x80 | ((code >> 6) & 0x3F)));
    out->push_back((char)(0x80 | (code & 0x3F)));
  } else {
    out->push_back((char)(0xF0 | (code >> 18)));
    out->push_back((char)(0x80 | ((code >> 12) & 0x3F)));
    out->push_back((char)(0x80 | ((code >> 6) & 0x3F)));
    out->push_back((char)(0x80 | (code & 0x3F)));
  }
}

}  // namespace

// Every byte has a result, so decoding 1251 cannot fail. 0xE0 gives 0x0410 + 0x20 = U+0430.
wchar_t WideFromCp1251(unsigned char byte) {
  if (byte < 0x80) return byte;
  if (byte >= 0xC0) return (wchar_t)(0x0410 + (byte - 0xC0));
  return kCp1251High[byte - 0x80];
}

// Inverse of WideFromCp1251, with -1 for a character the page lacks. The two computed ranges are
// tried before the table is searched: U+20AC is found at index 8 and gives 0x88.
int Cp1251FromWide(wchar_t wide) {
  if (wide >= 0 && wide < 0x80) return (int)wide;
  if (wide >= 0x0410 && wide <= 0x044F) return 0xC0 + (int)(wide - 0x0410);
  for (int i = 0; i < 64; ++i) {
    if (kCp1251High[i] == wide) return 0x80 + i;
  }
  return -1;
}

// Folds to the capital letter, one code point to one. U+00F7 is left out because it is the
// division sign, and 32 below it stands the multiplication sign, not a letter.
wchar_t FoldWide(wchar_t c) {
  if (c >= L'a' && c <= L'z') return c - 32;
  if (c >= 0x00E0 && c <= 0x00FE && c != 0x00F7) return c - 32;  // Latin-1
  if (c >= 0x0430 && c <= 0x044F) return c - 32;                 // Cyrillic а..я
  if (c >= 0x0450 && c <= 0x045F) return c - 80;                 // ѐ..џ
  if (c == 0x0491) return 0x0490;                                // ґ
  return c;
}

// Orders by folded code point, not by byte: 0xA8 (U+0401) sorts before 0xC0 (U+0410). Only the
// terminator folds to 0, so equal characters with *x == 0 mean that both strings have ended.
int CompareAnsiNoCase(const char* a, const char* b) {
  const unsigned char* x = (const unsigned char*)a;
  const unsigned char* y = (const unsigned char*)b;
  for (;; ++x, ++y) {
    wchar_t cx = FoldWide(WideFromCp1251(*x));
    wchar_t cy = FoldWide(WideFromCp1251(*y));
    if (cx != cy) return cx < cy ? -1 : 1;
    if (*x == 0) return 0;
  }
}

// Folding maps one byte to one character, so strings of different sizes cannot be equal and need
// no walk.
bool EqualAnsiNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CompareAnsiNoCase(a.c_str(), b.c_str()) == 0;
}

}  // namespace korda::win32

using korda::win32::Page;

// Converts into a local string first, so the caller's buffer is written only when the whole result
// is valid and fits. Of the flags only MB_ERR_INVALID_CHARS has an effect, and only for UTF-8.
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int length, LPWSTR wide, int wide_length) {
  Page page = korda::win32::PageOf(code_page);
  if (page == Page::kUnsupported || text == nullptr || length == 0 || length < -1 || wide_length < 0 ||
      (wide == nullptr && wide_length != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminator is converted and counted too: "ab" gives 3. With an explicit length no
  // terminator is added.
  size_t size = length == -1 ? strlen(text) + 1 : (size_t)length;
  const unsigned char* bytes = (const unsigned char*)text;
  std::wstring out;
  out.reserve(size);
  if (page == Page::kCp1251) {
    for (size_t i = 0; i < size; ++i) out.push_back(korda::win32::WideFromCp1251(bytes[i]));
  } else {
    for (size_t i = 0; i < size;) {
      long code = korda::win32::DecodeUtf8(bytes, size, &i);
      if (code < 0) {
        if (flags & MB_ERR_INVALID_CHARS) {
          SetLastError(ERROR_NO_UNICODE_TRANSLATION);
          return 0;
        }
        code = 0xFFFD;
      }
      out.push_back((wchar_t)code);
    }
  }
  // A zero buffer length asks for the size needed, in characters.
  if (wide_length == 0) {
    SetLastError(ERROR_SUCCESS);
    return (int)out.size();
  }
  if (out.size() > (size_t)wide_length) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  wmemcpy(wide, out.data(), out.size());
  SetLastError(ERROR_SUCCESS);
  return (int)out.size();
}

// Mirrors MultiByteToWideChar: the result is built locally and copied only if it fits. The flags
// are ignored.
int WideCharToMultiByte(UINT code_page, DWORD, LPCWSTR wide, int wide_length, LPSTR text, int length,
                        LPCSTR default_char, LPBOOL used_default_char) {
  Page page = korda::win32::PageOf(code_page);
  // UTF-8 takes no default character arguments, because nothing is replaced by a default there;
  // both pointers must be null.
  if (page == Page::kUnsupported || wide == nullptr || wide_length == 0 || wide_length < -1 || length < 0 ||
      (text == nullptr && length != 0) ||
      (page == Page::kUtf8 && (default_char != nullptr || used_default_char != nullptr))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t size = wide_length == -1 ? wcslen(wide) + 1 : (size_t)wide_length;
  std::string out;
  out.reserve(size);
  bool used_default = false;
  if (page == Page::kCp1251) {
    const char replacement = default_char != nullptr ? default_char[0] : '?';
    for (size_t i = 0; i < size; ++i) {
      int byte = korda::win32::Cp1251FromWide(wide[i]);
      if (byte < 0) {
        used_default = true;
        out.push_back(replacement);
      } else {
        out.push_back((char)byte);
      }
    }
  } else {
    // A negative wchar_t turns into a large unsigned value here, which EncodeUtf8 writes as
    // U+FFFD.
    for (size_t i = 0; i < size; ++i) korda::win32::EncodeUtf8((unsigned long)(uint32_t)wide[i], &out);
  }
  // Set before the size query returns and before the fit is checked, so the caller gets the answer
  // in both of those cases too.
  if (used_default_char != nullptr) *used_default_char = used_default ? TRUE : FALSE;
  if (length == 0) {
    SetLastError(ERROR_SUCCESS);
    return (int)out.size();
  }
  if (out.size() > (size_t)length) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(text, out.data(), out.size());
  SetLastError(ERROR_SUCCESS);
  return (int)out.size();
}

UINT GetACP() { return CP_1251; }

int lstrcmpiA(LPCSTR a, LPCSTR b) {
  // Null sorts before every string, the empty one included, and two nulls are equal.
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  return korda::win32::CompareAnsiNoCase(a, b);
}

int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  // Stops at the first difference or at the common end, by the same folding as the ANSI
  // comparison.
  for (;; ++a, ++b) {
    wchar_t x = korda::win32::FoldWide(*a);
    wchar_t y = korda::win32::FoldWide(*b);
    if (x != y) return x < y ? -1 : 1;
    if (*a == 0) return 0;
  }
}

int lstrlenA(LPCSTR text) { return text == nullptr ? 0 : (int)strlen(text); }
int lstrlenW(LPCWSTR text) { return text == nullptr ? 0 : (int)wcslen(text); }
