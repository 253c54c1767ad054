#include "cid_codes.h"

#include <cctype>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include "linux-common/helpers.h"

std::map<std::string, ALARM_DATA> Ademco_CID_Codes;

namespace {

constexpr int kMaxLine = 10238;

void RemoveLineEnds(std::string& field) {
  std::string kept;
  for (char c : field)
    if (c != '\r' && c != '\n') kept += c;
  field.swap(kept);
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

void TakeLine(const std::string& line) {
  std::vector<std::string> fields = split(line, "@@");
  for (std::string& f : fields) RemoveLineEnds(f);
  if (fields.size() < 2) return;
  if (!fields[0].empty() && fields[0][0] == ';') return;
  std::string key = xtrim(fields[0]);
  if (fields.size() != 3 || key.empty()) return;
  ALARM_DATA entry;
  entry.eventText = xtrim(fields[1]);
  entry.relay = GetIntValue(fields[2].c_str()) > 0 ? 1 : 0;
  Ademco_CID_Codes.emplace(Lower(key), std::move(entry));  // keeps the first
}

}  // namespace

int LoadAdemcoCodes(const char* path) {
  ClearCID();
  // Read-only: the program never writes the table, and a file it may only
  // read must still be read.
  FILE* f = fopen(path, "r");
  if (!f) return 1;
  std::unique_ptr<FILE, int (*)(FILE*)> closer(f, fclose);
  try {
    std::vector<char> line(kMaxLine + 1);
    while (fgets(line.data(), static_cast<int>(line.size()), f)) {
      if (line[0] == '\0') continue;
      TakeLine(line.data());
    }
    if (ferror(f)) return 0;
  } catch (...) {
    return 0;
  }
  return 1;
}

void ClearCID() { Ademco_CID_Codes.clear(); }
