// The two school tables of the school layer's actions: who passed the
// school's gates on the days asked for (from the school server's day events)
// and who is inside now (from the school's geo-object document). Both are
// small JSON texts in windows-1251: a header of column captions and a list of
// rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/TavrelVostan/object_cache.h"

// The school layer: its objects carry the two actions and the tables.
constexpr uint64_t kSchoolLayerId = 3;

// One event of a day-events reply.
struct PEOPLE {
  std::string name;         // upper case
  std::string status;       // upper case
  std::string description;  // upper case
  int index = 0;            // running number in its reply, from 1
  int64_t passTime = 0;     // UTC seconds, moved back by the school server's offset
  int direction = 0;        // 1 entry, 0 exit
};

// The passes table of the school of record for each day in entries (ISO
// date-times as the client sent them, UTF-8): one school-server request per
// day, at most kMaxPassDays days. Empty without a record; the header and "]}"
// for an object of another layer or without a school number.
std::string BuildPassesTable(const DATA* record, const std::vector<std::string>* entries);

// The people table of the school of record, from its document's person keys;
// with entries, only the people whose name contains one of them (upper case,
// windows-1251; an empty entry matches everyone), one row per person however
// many entries match. Empty without a record.
std::string BuildPeopleTable(const DATA* record, const std::vector<std::string>* entries);

// "Вход" for 1, "Выход" for 0 (windows-1251), empty otherwise.
std::string GetPassDirectionText(int direction);

// How many days one passes request may ask the school server for.
constexpr size_t kMaxPassDays = 31;

// Character sets that the tables remove from outside texts, as windows-1251
// bytes, before trimming blanks at both ends.
enum class CleanSet { kSchoolNumber, kDateInput, kPeople };
std::string CleanText(const std::string& text, CleanSet set);

// text as the inside of a JSON string: '"' and '\' escaped, bytes below 0x20
// as \u00XX; other bytes (windows-1251 letters) unchanged.
std::string JsonEscape(const std::string& text);
