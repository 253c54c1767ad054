#include "services/common/text_helpers.h"

#include <cstring>
#include <new>

#include "platform/win32/win32.h"

std::vector<std::string> SplitString(const std::string& text, const std::string& delimiter) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  if (delimiter.empty()) return {text};
  size_t start = 0;
  for (size_t at = text.find(delimiter); at != std::string::npos; at = text.find(delimiter, start)) {
    pieces.push_back(text.substr(start, at - start));
    start = at + delimiter.size();
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

std::string Trim(std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    text.clear();
  } else {
    text.erase(text.find_last_not_of(' ') + 1);
    text.erase(0, first);
  }
  return text;
}

wchar_t* AnsiToWide(const char* text) {
  if (!text) return nullptr;
  size_t length = std::strlen(text);
  if (length >= 0x7fffffff) return nullptr;
  wchar_t* wide = new (std::nothrow) wchar_t[length + 1]();
  if (!wide || length == 0) return wide;
  // A code page never yields more characters than bytes, so the buffer fits.
  int n = static_cast<int>(length);
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, n, wide, n) <= 0) {
    delete[] wide;
    return nullptr;
  }
  return wide;
}
