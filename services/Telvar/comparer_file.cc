/*
 * Loads a text file of pairs into one global map, which the exchange code searches to replace an
 * id or hold its record back.
 */
#include "services/Telvar/comparer_file.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "frame/service_hooks.h"
#include "platform/win32/portable.h"
#include "services/common/text_helpers.h"

std::map<std::string, std::string> ComparerMap;

namespace {

std::string CutAtLineEnd(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

}  // namespace

void ClearStringMap() { ComparerMap.clear(); }

int LoadComparerFile(const char* name) {
  if (!name) return -1;
  ClearStringMap();
  if (StopFlag) return -10;
  FILE* file = std::fopen(korda::NativePath(name).c_str(), "r");
  if (!file) return 0;
  char line[1024];
  while (std::fgets(line, sizeof line, file)) {
    if (!std::strstr(line, "<=>")) continue;
    std::vector<std::string> pieces = SplitString(line, "<=>");
    if (pieces.size() < 2) continue;
    // emplace keeps an entry that is already there, so "a<=>b" followed by "a<=>c" leaves a with
    // b. The cut drops the line end that fgets keeps.
    ComparerMap.emplace(CutAtLineEnd(pieces[0]), CutAtLineEnd(pieces[1]));
  }
  std::fclose(file);
  return 0;
}
