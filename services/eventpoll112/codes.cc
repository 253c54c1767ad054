/*
 * Loads code tables from text files and looks codes up in them. LoadCodes passes each code through
 * PrepareValue before storing it and GetTextCode does the same with its argument, so both must
 * keep the same preparation or lookups stop matching. When a code occurs twice, its first line
 * wins.
 */
#include "codes.h"

#include "linux-common/helpers.h"
#include "linux-common/hostconnect.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

CodeMap alarm_codes;
CodeMap event_codes;
std::map<std::string, int32_t> event_codes_112;
CodeMap error_codes;

namespace {

void RemoveLineEnds(std::string& s) {
  std::string out;
  for (char c : s) {
    if (c != '\r' && c != '\n') out += c;
  }
  s.swap(out);
}

// Changes the bytes A to Z only, so the bytes of multi-byte characters stay as they are.
void LowerLatin(std::string& s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

}  // namespace

int LoadCodes(const char* path, CodeMap& map, bool flag112) {
  if (!path) return -1;
  try {
    // Emptied before the file is opened: a file that cannot be opened leaves an empty table, not
    // the old one.
    map.clear();
    // Opened for reading and writing, as the installations expect: a file
    // the program may not write counts as missing.
    std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(path, "r+"), fclose);
    if (!f) return 1;
    std::vector<char> line(10240);
    for (;;) {
      std::fill(line.begin(), line.end(), '\0');
      if (!fgets(line.data(), 10239, f.get())) break;
      if (line[0] == '\0') continue;
      std::vector<std::string> parts = split(line.data(), "@@");
      for (auto& p : parts) RemoveLineEnds(p);
      if (parts.size() < 2) continue;
      // A leading ';' marks a comment line; it is tested on the raw text, before PrepareValue.
      if (!parts[0].empty() && parts[0][0] == ';') continue;
      std::string code = parts[0];
      std::string text = parts[1];
      PrepareValue(code);
      PrepareValue(text);
      if (flag112 && parts.size() >= 3) {
        int number = GetIntValue(parts[2].c_str());
        if (number > 0 && !event_codes_112.count(code)) event_codes_112[code] = number;
      }
      if (!code.empty() && !map.count(code)) {
        LowerLatin(text);
        map[code] = text;
      }
    }
    return 1;
  } catch (const std::exception& e) {
    printf("%s\n", e.what());
    return 0;
  } catch (...) {
    printf("undefine error !\n");
    return 0;
  }
}

std::string GetTextCode(const CodeMap& map, const std::string& code) {
  std::string key = code;
  PrepareValue(key);
  auto it = map.find(key);
  if (it != map.end()) return it->second;
  return "unknown: " + key;
}
