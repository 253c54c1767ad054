#include "services/common/utf8_to_cp1251.h"

#include <vector>

#include "platform/win32/win32.h"

std::string Utf8ToCp1251(const char* text) {
  if (!text) return std::string();
  // Lengths of -1 count the terminating zero, which both results carry.
  int wide_length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (wide_length <= 0) return std::string();
  std::vector<wchar_t> wide(static_cast<size_t>(wide_length));
  if (MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), wide_length) <= 0) return std::string();
  int length = WideCharToMultiByte(1251, 0, wide.data(), -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::vector<char> bytes(static_cast<size_t>(length));
  if (WideCharToMultiByte(1251, 0, wide.data(), -1, bytes.data(), length, nullptr, nullptr) <= 0) {
    return std::string();
  }
  return std::string(bytes.data());
}
