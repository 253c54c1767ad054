#include "services/PelmarkService/reply_parsers.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "frame/safe_number.h"
#include "frame/trace_line.h"
#include "services/PelmarkService/school_data.h"
#include "services/PelmarkService/settings.h"
#include "services/common/text_helpers.h"
#include "services/common/utf8_to_cp1251.h"
#include "services/common/xml_text.h"

namespace {

// Element and attribute names are matched on their lower-cased form.
bool NameContains(const char* name, const char* word) {
  std::string lower(name ? name : "");
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(word) != std::string::npos;
}

// The reply as the UTF-8 it is: declared encodings are not looked at. With
// own, the text is that buffer and is parsed in place (no copy of a large
// reply). The school server's characters no XML may carry, raw and as
// references ("&#1;", "&#x1F;", "&#xD800;"), go before the parse: the
// school's document would not parse again, and a "&#0;" would end a
// person's text and drop the person.
bool LoadReply(pugi::xml_document& doc, const char* text, std::string* own = nullptr) {
  if (own) {
    DropForbiddenUtf8(own);
    return doc.load_buffer_inplace(&(*own)[0], std::strlen(own->c_str()), pugi::parse_default, pugi::encoding_utf8);
  }
  std::string allowed = WithoutForbiddenUtf8(text);
  return doc.load_buffer(allowed.data(), allowed.size(), pugi::parse_default, pugi::encoding_utf8);
}

// A text of the parsed reply in windows-1251, "?" for what the code page
// lacks: converted after the parse, so that a reference's character comes
// out as the same letter as the raw one.
std::string TextOf(const pugi::xml_node& node) { return Utf8ToCp1251(node.value()); }

int WhoIsIn(const char* text, std::string* own, int id, bool* filled, SCHOOLSNAPSHOT* snapshot, bool* listed);

}  // namespace

std::string UpperCase(const std::string& text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool ParseStations(const char* text, int flag) {
  if (!text) return false;
  pugi::xml_document doc;
  // Only a stations list says which schools there are: any other reply, an
  // error page that reads as XML too, leaves the map as it was (and with it
  // what the console was told of each school).
  pugi::xml_node stations;
  if (!LoadReply(doc, text) || !(stations = doc.child("response").child("stations"))) {
    if (Settings.DbgLevel > 1) TraceAlways("", "Parse - FALSE\n");
    return false;
  }
  EnterCriticalSection(&SchoolsLock);
  try {
    gschools.clear();
    if (flag == 0) StampSchoolTime(kStationsReply);
    for (pugi::xml_node station : stations.children()) {
      if (!NameContains(station.name(), "station")) continue;
      for (pugi::xml_node part : station.children()) {
        std::vector<std::string> pieces = SplitString(TextOf(part), ":");
        if (pieces.size() < 2) continue;
        SCHOOL school;
        school.id = SafeAtoi(pieces[1].c_str());
        school.name = UpperCase(pieces[0]);
        auto load = gloaddata.find(school.id);
        if (load != gloaddata.end()) school.load = load->second;
        gschools.emplace(school.id, school);
      }
    }
  } catch (...) {
    // No memory: the map keeps the schools added so far.
  }
  LeaveCriticalSection(&SchoolsLock);
  if (Settings.DbgLevel > 1) TraceAlways("", "Parse - OK\n");
  return true;
}

int ParseWhoIsIn(const char* text, int id, bool* filled, SCHOOLSNAPSHOT* snapshot) {
  return WhoIsIn(text, nullptr, id, filled, snapshot, nullptr);
}

int ParseWhoIsInPlace(std::string* reply, int id, bool* filled, SCHOOLSNAPSHOT* snapshot, bool* listed) {
  return WhoIsIn(reply ? reply->c_str() : nullptr, reply, id, filled, snapshot, listed);
}

namespace {

int WhoIsIn(const char* text, std::string* own, int id, bool* filled, SCHOOLSNAPSHOT* snapshot, bool* listed) {
  if (filled) *filled = false;
  if (listed) *listed = false;
  if (!text) return -1;
  if (id == 0) return -2;
  int result = 0;
  EnterCriticalSection(&SchoolsLock);
  try {
    auto found = gschools.find(id);
    if (gschools.empty()) {
      result = 0;
    } else if (found == gschools.end()) {
      result = -3;
    } else {
      if (listed) *listed = true;
      pugi::xml_document doc;
      pugi::xml_node response;
      if (!LoadReply(doc, text, own)) {
        result = -3;
      } else if ((response = doc.child("response"))) {
        SCHOOL& school = found->second;
        StampSchoolTime(kWhoIsInReply);
        if (filled) *filled = true;
        // The count is this reply's alone: the map keeps the last one while
        // the stations list fails, and a reply without a count must not
        // show it again beside no people.
        school.amount = 0;
        pugi::xml_node amount = response.child("amount");
        if (amount) school.amount = SafeAtoi(amount.child_value());
        TraceAlways("server", "\t) [Key = %d] [ID = %s] [AMOUNT = %d]\n", id, school.load.originId.c_str(),
                    school.amount);
        school.persons.clear();
        pugi::xml_node childs = response.child("childs");
        if (childs) {
          if (school.amount < 1) {
            for (pugi::xml_attribute attribute : childs.attributes()) {
              if (NameContains(attribute.name(), "amount")) school.amount = SafeAtoi(attribute.value());
            }
          }
          for (pugi::xml_node person : childs.children()) {
            if (!NameContains(person.name(), "child")) continue;
            for (pugi::xml_node part : person.children()) {
              std::vector<std::string> pieces = SplitString(TextOf(part), ":");
              if (pieces.size() < 3) continue;
              PEOPLE people;
              people.name = UpperCase(pieces[0]);
              people.status = UpperCase(pieces[1]);
              people.description = UpperCase(pieces[2]);
              if (pieces.size() >= 6) {
                std::string time = pieces[3] + ":" + pieces[4] + ":" + pieces[5];
                people.passTime = ParseShortDateTime(time.c_str());
              }
              school.persons[people.status][people.description].push_back(std::move(people));
            }
          }
        }
        if (snapshot) {
          // Under the lock of this parse: a stations pass that rebuilds the
          // map now cannot empty what the writer gets. The people move (a
          // large school is not held twice); the map keeps the count.
          snapshot->amount = school.amount;
          snapshot->persons = std::move(school.persons);
          school.persons.clear();
        }
      }
    }
  } catch (...) {
    result = -5;
  }
  LeaveCriticalSection(&SchoolsLock);
  return result;
}

}  // namespace

int64_t ParseShortDateTime(const char* text) {
  if (!text) return 0;
  try {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::sscanf(text, "%2d-%2d-%2d %2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second);
    struct tm parts = {};
    parts.tm_year = 2000 + year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_isdst = 0;  // standard time: no daylight-saving shift
    time_t seconds = std::mktime(&parts);
    return seconds == static_cast<time_t>(-1) ? -1 : static_cast<int64_t>(seconds);
  } catch (...) {
    return 0;
  }
}
