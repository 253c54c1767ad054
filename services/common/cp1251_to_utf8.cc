/*
 * Converts in two steps through UTF-16, each one measuring first and then filling a buffer of that
 * size.
 */
#include "services/common/cp1251_to_utf8.h"

#include <vector>

#include "platform/win32/win32.h"

std::string Cp1251ToUtf8(const char* text) {
  if (!text || !*text) return std::string();
  // Length -1 takes the text up to its terminating zero and counts that zero, so both buffers end
  // with one.
  int wide_length = MultiByteToWideChar(1251, 0, text, -1, nullptr, 0);
  if (wide_length <= 0) return std::string();
  std::vector<wchar_t> wide(static_cast<size_t>(wide_length));
  if (MultiByteToWideChar(1251, 0, text, -1, wide.data(), wide_length) <= 0) return std::string();
  int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::vector<char> utf8(static_cast<size_t>(length));
  if (WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, utf8.data(), length, nullptr, nullptr) <= 0)
    return std::string();
  return std::string(utf8.data());
}
