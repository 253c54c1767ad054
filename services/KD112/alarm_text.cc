/*
 * Plain byte-wise text cleaning without shared mutable state; each function returns a new string.
 */
#include "services/KD112/alarm_text.h"

#include <regex>

std::string EraseAll(std::string text, const std::string& part) {
  // An empty part is found at 0 forever, so the loop would never end.
  if (part.empty()) return text;
  // Restarting catches joined remains: "aabb" without "ab" ends empty.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part)) text.erase(at, part.size());
  return text;
}

std::string RemoveSpecialCharacters(const std::string& text) {
  static const std::regex special("[!?&@:%'\"/^*+\\-]", std::regex::ECMAScript);
  return std::regex_replace(text, special, "");
}

std::string RemoveDescriptionCharacters(const std::string& text) {
  static const std::regex special("[!?&:%'\"/^*+\\-]", std::regex::ECMAScript);
  return std::regex_replace(text, special, "");
}

std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}
