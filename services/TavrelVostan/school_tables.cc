/*
 * Builds two JSON tables as windows-1251 text: a header template opens the object and its row
 * list, each row is appended with a trailing comma, and Close ends the list. The passes table asks
 * the school server once per valid day and turns the parsed events into rows, while the people
 * table reads only the items already held by the record. Values reach the text through Fill, which
 * escapes them. Age is computed from unshifted times, and GetAddSeconds is added only to the time
 * shown. Nothing is kept between calls.
 */
#include "services/TavrelVostan/school_tables.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "frame/common.h"
#include "frame/trace_line.h"
#include "services/common/utf8_to_cp1251.h"
#include "services/TavrelVostan/cp1251_upper.h"
#include "services/common/format_utc_time.h"
#include "services/TavrelVostan/school_client.h"
#include "services/TavrelVostan/school_events.h"
#include "services/TavrelVostan/settings.h"
#include "services/common/text_helpers.h"

namespace {

// Captions and fixed texts in windows-1251.
const char kNumber[] = "\xCD\xEE\xEC\xE5\xF0";                  // Номер
const char kStatus[] = "\xD1\xF2\xE0\xF2\xF3\xF1";              // Статус
const char kFullName[] = "\xD4\xC8\xCE";                        // ФИО
const char kDescription[] = "\xCE\xEF\xE8\xF1\xE0\xED\xE8\xE5";  // Описание
// Дата и время прохода
const char kPassTime[] = "\xC4\xE0\xF2\xE0 \xE8 \xE2\xF0\xE5\xEC\xFF \xEF\xF0\xEE\xF5\xEE\xE4\xE0";
// Разница с текущим временем (ЧЧ:MM:CC), the last two pairs Latin
const char kDifference[] =
    "\xD0\xE0\xE7\xED\xE8\xF6\xE0 \xF1 \xF2\xE5\xEA\xF3\xF9\xE8\xEC \xE2\xF0\xE5\xEC\xE5\xED\xE5\xEC "
    "(\xD7\xD7:MM:CC)";
const char kType[] = "\xD2\xE8\xEF";                 // Тип
const char kEntry[] = "\xC2\xF5\xEE\xE4";            // Вход
const char kExit[] = "\xC2\xFB\xF5\xEE\xE4";         // Выход

constexpr int64_t kDaySeconds = 86400;

// A header or row template filled with values; each value is escaped for
// JSON so that outside text cannot change the structure of the table.
std::string Fill(const char* format, const std::vector<std::string>& values) {
  std::string out;
  // Values are taken in order: a placeholder beyond the last value becomes empty text and surplus
  // values are ignored. Inserted text is not scanned again, so a "%s" inside a value stays as it
  // is.
  size_t next = 0;
  for (const char* p = format; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      if (next < values.size()) out += JsonEscape(values[next]);
      ++next;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

const char kPassesHeader[] =
    "{\"header\": {\"column1\":\"%s\",\"column2\":\"%s\",\"column3\":\"%s\",\"column4\":\"%s\","
    "\"column5\":\"%s\",\"column6\":\"%s\",\"column7\":\"%s\"},\"data\": [";
const char kPassesRow[] =
    "{\"column1\":\"%s\",\"column2\":\"%s\",\"column3\":\"%s\",\"column4\":\"%s\",\"column5\":\"%s\","
    "\"column6\":\"%s\",\"column7\":\"%s\"},";
const char kPeopleHeader[] =
    "{\"header\": {\"column1\":\"%s\",\"column2\":\"%s\",\"column3\":\"%s\",\"column4\":\"%s\","
    "\"column5\":\"%s\"},\"data\": [";
const char kPeopleRow[] =
    "{\"column1\":\"%s\",\"column2\":\"%s\",\"column3\":\"%s\",\"column4\":\"%s\",\"column5\":\"%s\"},";

// Removes the last row's comma and closes the list.
std::string Close(std::string table) {
  // With no rows the text ends in the header's "[", so nothing is removed and the list closes as
  // "[]".
  if (!table.empty() && table.back() == ',') table.pop_back();
  return table + "]}";
}

std::string TimeText(int64_t time) {
  TIMEPARTS parts = BreakDownUtc(time);
  char text[64];
  snprintf(text, sizeof text, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", parts.year, parts.month, parts.day, parts.hour,
           parts.min, parts.sec);
  return text;
}

// Hours, minutes and seconds of a difference (not negative); the hours
// count whole days too: a pass 25 hours ago shows 25:00:00.
std::string DifferenceText(int64_t difference) {
  // For 90061 seconds: 90061 / 3600 = 25, the remainder 61 gives 1 minute and 1 second, so the
  // text is "25:01:01".
  char text[48];
  snprintf(text, sizeof text, "%.2lld:%.2d:%.2d", static_cast<long long>(difference / 3600),
           static_cast<int>(difference % 3600 / 60), static_cast<int>(difference % 60));
  return text;
}

std::string WithoutLineEnds(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }),
             text.end());
  return text;
}

bool InSet(unsigned char c, CleanSet set) {
  // strchr also finds the terminating zero of its set, so without the second test a NUL byte would
  // count as a member. The sets are nested: kPeople removes only these signs, kDateInput also
  // blanks, kSchoolNumber also letters. The order of the returns below depends on that.
  if (strchr("!'\"/%^*()+?&;=", c) != nullptr && c != 0) return true;
  if (set == CleanSet::kPeople) return false;
  if (c == ' ') return true;
  if (set == CleanSet::kDateInput) return false;
  // The school number keeps digits and signs only: Latin letters and the
  // windows-1251 letters а-я (E0-FF) and А-Я (C0-DF) go.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0xC0;
}

// Each piece overwrites the number, so the last one decides: "school_12" gives 12. The caller
// treats a result of zero or less as no school number.
int SchoolNumber(const std::string& origin_id) {
  int number = 0;
  for (const std::string& piece : SplitString(origin_id, "_"))
    number = SafeAtoi(CleanText(WithoutLineEnds(piece), CleanSet::kSchoolNumber).c_str());
  return number;
}

// The group of a person key's name (status, "_", description, "_",
// number): its pieces joined by blanks, the trailing number left out.
std::string GroupText(const std::string& name) {
  std::vector<std::string> pieces = SplitString(name, "_");
  std::string group;
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string piece = WithoutLineEnds(pieces[i]);
    // Only a last piece of 1 or more is dropped: "A_B_7" gives "A B", while "A_7_B" keeps its 7
    // and gives "A 7 B".
    if (i + 1 == pieces.size() && SafeAtoi(piece.c_str()) >= 1) break;
    group += piece + " ";
  }
  Trim(group);
  return group;
}

int64_t Now() { return static_cast<int64_t>(time(nullptr)); }

// A time ahead of this machine's clock gives a negative difference; DifferenceText needs it
// without the sign.
int64_t Abs(int64_t value) { return value < 0 ? -value : value; }

}  // namespace

std::string CleanText(const std::string& text, CleanSet set) {
  std::string out;
  for (char c : text)
    if (!InSet(static_cast<unsigned char>(c), set)) out += c;
  Trim(out);
  return out;
}

std::string JsonEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Compared as unsigned, since windows-1251 letters are negative where char is signed and would
    // pass for control bytes.
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

std::string GetPassDirectionText(int direction) {
  if (direction == 1) return kEntry;
  if (direction == 0) return kExit;
  return std::string();
}

std::string BuildPassesTable(const DATA* record, const std::vector<std::string>* entries) {
  if (!record) return std::string();
  std::string table =
      Fill(kPassesHeader, {kNumber, kStatus, kFullName, kDescription, kPassTime, kDifference, kType});
  if (record->LayerId != kSchoolLayerId) return Close(table);
  int number = SchoolNumber(record->OriginId);
  if (number <= 0 || !entries) return Close(table);

  // Counts only entries that gave a date, so blank or unreadable ones do not use up the limit.
  size_t fetched = 0;
  for (const std::string& entry : *entries) {
    std::string day = CleanText(Utf8ToCp1251(entry.c_str()), CleanSet::kDateInput);
    if (day.empty()) continue;
    int64_t asked = ParseIsoTime(day.c_str());
    if (asked <= 0) continue;  // not a date-time: no rows
    // Shifts the day to the school server's clock; ParseSchoolEvents subtracts the same offset
    // from each pass time.
    std::string date = FormatUtcTime(asked + GetSchoolAddSeconds());
    if (date.empty()) continue;
    if (fetched == kMaxPassDays) {
      TraceAlways("Service: ", "Passes of school %d: only %u days are asked for; the rest is left out.\n", number,
                static_cast<unsigned>(kMaxPassDays));
      break;
    }
    ++fetched;
    std::string reply;
    // The result code is not needed: the reply is cleared first, and a failed request leaves it
    // empty, so that day adds no rows.
    FetchSchoolData(number, date, &reply);
    std::vector<PEOPLE> list;
    if (!reply.empty()) ParseSchoolEvents(reply.c_str(), &list);
    // Stable, so the events of one name keep the order of the reply.
    std::stable_sort(list.begin(), list.end(), [](const PEOPLE& a, const PEOPLE& b) { return a.name < b.name; });
    int64_t now = Now();
    // Row numbers start again at 1 for each day.
    int row = 0;
    for (const PEOPLE& person : list) {
      int64_t difference = Abs(now - person.passTime);
      // The difference is left empty beyond one day: 86400 seconds still shows "24:00:00", 86401
      // shows nothing.
      table += Fill(kPassesRow, {std::to_string(++row), person.status, person.name, person.description,
                                 TimeText(person.passTime + GetAddSeconds()),
                                 difference <= kDaySeconds ? DifferenceText(difference) : std::string(),
                                 GetPassDirectionText(person.direction)});
    }
  }
  return Close(table);
}

std::string BuildPeopleTable(const DATA* record, const std::vector<std::string>* entries) {
  if (!record) return std::string();
  std::string table = Fill(kPeopleHeader, {kNumber, kStatus, kFullName, kPassTime, kDifference});
  if (record->LayerId != kSchoolLayerId) return Close(table);

  std::vector<std::string> wanted;
  if (entries)
    for (const std::string& entry : *entries) wanted.push_back(UpperCp1251(Utf8ToCp1251(entry.c_str())));

  int row = 0;
  int64_t now = Now();
  for (const ITEM& item : record->Items) {
    // Skipped before numbering, so the row numbers have no gaps.
    if (item.code.find("Update") != std::string::npos || item.code.find("People_count") != std::string::npos)
      continue;
    std::string shown, difference;
    // kPeople keeps the blank between date and hour, which kDateInput would remove. A missing or
    // unreadable time leaves both columns empty, but the person still gets a row.
    std::string stamp = CleanText(Utf8ToCp1251(item.lastutc.c_str()), CleanSet::kPeople);
    if (!stamp.empty()) {
      int64_t t = ParseSqlTime(stamp.c_str());
      if (t > 0) {
        shown = TimeText(t + GetAddSeconds());
        difference = DifferenceText(Abs(now - t));
      }
    }
    std::string person = CleanText(Utf8ToCp1251(item.value.c_str()), CleanSet::kPeople);
    // The cleaning leaves "_" in place, which GroupText needs to split the name.
    std::string group = GroupText(CleanText(Utf8ToCp1251(item.name.c_str()), CleanSet::kPeople));
    // Used only for matching, against entries put in upper case above; the row shows the name in
    // its own case.
    std::string upper_person = UpperCp1251(person);
    if (wanted.empty()) {
      table += Fill(kPeopleRow, {std::to_string(++row), group, person, shown, difference});
      continue;
    }
    // One row for a person however many entries match: the answer stays
    // bounded by the school, not by the request.
    for (const std::string& text : wanted)
      if (upper_person.find(text) != std::string::npos) {
        table += Fill(kPeopleRow, {std::to_string(++row), group, person, shown, difference});
        break;
      }
  }
  return Close(table);
}
