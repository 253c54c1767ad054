// The passport document that the documented key table gives for a set of
// values, built here without the program's code.
#pragma once

#include <map>
#include <string>

#include "cp1251.h"
#include "services/KDOmrekService/tests/passport_tables.h"

namespace omrek_test {

using korda::test::ToCp1251;

inline std::string EscapeText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// values per key code, texts in windows-1251 already; a code without a value
// shows the empty text, "0" or "0.000".
inline std::string ExpectedDocument(const std::map<std::string, std::string>& values) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\" standalone=\"yes\"?>\n<data>\n  <info>\n";
  for (const auto& key : kKeys) {
    auto it = values.find(key.code);
    std::string value = it != values.end() ? it->second : key.format == 'i' ? "0" : key.format == 'f' ? "0.000" : "";
    doc += "    <key name=\"" + ToCp1251(key.caption) + "\" code=\"" + key.code + "\">" + EscapeText(value) + "</key>\n";
  }
  return doc + "  </info>\n</data>\n";
}

}  // namespace omrek_test
