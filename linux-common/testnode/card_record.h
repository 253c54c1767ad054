// One recorded card as the test nodes write it: "key=value" fields joined by
// tabs, one card a line. Values may hold any byte: tab, line end and
// backslash are escaped; Node112::Cards() reads it back (node112.cc).
#pragma once

#include <string>

namespace korda::test {

inline std::string EscapeCardValue(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

inline void AddCardField(std::string& line, const char* key, const std::string& value) {
  if (!line.empty()) line += '\t';
  line += key;
  line += '=';
  line += EscapeCardValue(value);
}

// A field that the request may lack.
inline void AddOptionalCardField(std::string& line, const char* key, const std::string* value) {
  if (value != nullptr) AddCardField(line, key, *value);
}

}  // namespace korda::test
