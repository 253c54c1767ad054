#include "services/TavrelVostan/school_events.h"

#include <cctype>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include <pugixml.hpp>

#include "frame/common.h"
#include "services/TavrelVostan/cp1251_upper.h"
#include "services/TavrelVostan/settings.h"
#include "services/common/text_helpers.h"
#include "services/common/utf8_to_cp1251.h"
#include "services/common/xml_text.h"

namespace {

bool NameHasChild(const char* name) {
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return lower.find("child") != std::string::npos;
}

// One event text into a record; false when the text lacks a piece.
bool ReadEvent(const char* text, PEOPLE* person) {
  std::vector<std::string> pieces = SplitString(text, ":");
  if (pieces.size() < 7) return false;
  // The date and the hour share the fifth piece, separated by a blank.
  const std::string& date_hour = pieces[4];
  if (date_hour.size() < 3) return false;
  std::vector<std::string> parts = SplitString(date_hour, " ");
  if (parts.size() < 2) return false;

  person->name = UpperCp1251(pieces[0]);
  person->status = UpperCp1251(pieces[1]);
  person->description = UpperCp1251(pieces[2]);
  person->direction = UpperCp1251(pieces[3]).find("IN") != std::string::npos ? 1 : 0;

  std::string date = date_hour[2] == '-' ? "20" : "";
  date += parts[0] + " " + parts[1] + ":" + pieces[5] + ":" + pieces[6];
  Trim(date);
  person->passTime = (date.size() > 2 ? ParseSqlTime(date.c_str()) : 0) - GetSchoolAddSeconds();
  return true;
}

}  // namespace

int ParseSchoolEvents(const char* text, std::vector<PEOPLE>* list) {
  if (!text) return -1;
  try {
    std::unique_ptr<pugi::xml_document> document(new (std::nothrow) pugi::xml_document);
    if (!document) return -2;
    // Declared encodings are not looked at. What no XML may carry goes
    // before the parse: a "&#0;" would end the event's text there, a
    // surrogate's reference would be decoded into bytes that are no UTF-8.
    std::string reply = WithoutForbiddenUtf8(text);
    if (!document->load_buffer(reply.data(), reply.size(), pugi::parse_default, pugi::encoding_utf8)) return -3;
    pugi::xml_node events = document->child("response").child("events");
    if (!events) return 0;
    int made = 0;
    for (pugi::xml_node event : events.children()) {
      if (event.type() != pugi::node_element || !NameHasChild(event.name())) continue;
      for (pugi::xml_node node : event.children()) {
        PEOPLE person;
        // Converted after the parse: a reference's letter is the raw one's.
        if (!ReadEvent(Utf8ToCp1251(node.value()).c_str(), &person)) continue;
        person.index = ++made;
        list->push_back(person);
      }
    }
    return 0;
  } catch (const std::exception&) {
    return -5;
  }
}
