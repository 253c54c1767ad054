/*
 * Fills gloaddata from a text file at the start of each request pass, before the stations reply is
 * parsed, so that ParseStations can attach each record to the school of the same id.
 */
#include "services/PelmarkService/load_school_file.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/safe_number.h"
#include "platform/win32/portable.h"
#include "services/PelmarkService/school_data.h"
#include "services/PelmarkService/settings.h"
#include "services/common/text_helpers.h"

namespace {

const char kSeparator[] = "<=>";

// fgets keeps the line end, which would otherwise stay in the last piece: "12<=>A7<=>Gym\n" gives
// id 12, originId "A7" and note "Gym".
std::string WithoutLineEnds(const std::string& piece) {
  std::string out;
  for (char c : piece)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

}  // namespace

int LoadSchoolFile() {
  if (Settings.LoadFile[0] == '\0') return 0;
  FILE* file = std::fopen(korda::NativePath(Settings.LoadFile).c_str(), "r");
  if (!file) return 0;
  char line[1024];
  while (std::fgets(line, sizeof line, file)) {
    try {
      if (std::strstr(line, kSeparator) == nullptr) continue;
      std::vector<std::string> pieces = SplitString(line, kSeparator);
      if (pieces.size() < 3) continue;
      LOADDATA record;
      std::string id_text = WithoutLineEnds(pieces[0]);
      record.id = SafeAtoi(id_text.c_str());
      record.originId = WithoutLineEnds(pieces[1]);
      record.note = WithoutLineEnds(pieces[2]);
      // ParseStations searches gloaddata under this same lock.
      EnterCriticalSection(&SchoolsLock);
      gloaddata.emplace(record.id, record);
      LeaveCriticalSection(&SchoolsLock);
    } catch (...) {
      // No memory for this line: it is skipped.
    }
  }
  std::fclose(file);
  return 0;
}
