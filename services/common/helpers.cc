#include "services/common/helpers.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <new>

bool FileExists(const char* path) {
  return path != nullptr && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

char* ResponseText(int code) {
  constexpr size_t kSize = 512;
  char* text = new (std::nothrow) char[kSize]();
  if (text) std::snprintf(text, kSize, "%s [%d]", "Response", code);
  return text;
}

std::string GetUpperDirectory(const char* path) {
  if (!path) return std::string();
  std::string text(path, strnlen(path, 1023));
  int found = 0;
  // The first character is never a cut point: "\a" has no folder above.
  for (size_t i = text.size(); i-- > 1;) {
    if (text[i] == '\\' && ++found == 2) return text.substr(0, i);
  }
  return std::string();
}

int64_t SystemTimeToTime(const SYSTEMTIME& time) {
  std::tm parts{};
  parts.tm_year = time.wYear - 1900;
  parts.tm_mon = time.wMonth - 1;
  parts.tm_mday = time.wDay;
  parts.tm_hour = time.wHour;
  parts.tm_min = time.wMinute;
  parts.tm_sec = time.wSecond;
  parts.tm_isdst = 0;
  return static_cast<int64_t>(std::mktime(&parts));
}

char* WideToMbcs(const wchar_t* text) {
  if (!text) return nullptr;
  size_t length = std::wcslen(text);
  if (length >= 0x7fffffff) return nullptr;
  char* bytes = new (std::nothrow) char[length + 1]();
  if (!bytes || length == 0) return bytes;
  // Every character has one byte in windows-1251, so the buffer fits; the
  // default character marks one that has none.
  int n = static_cast<int>(length);
  BOOL used_default = FALSE;
  if (WideCharToMultiByte(1251, WC_NO_BEST_FIT_CHARS, text, n, bytes, n, nullptr, &used_default) != n ||
      used_default) {
    delete[] bytes;
    return nullptr;
  }
  return bytes;
}
