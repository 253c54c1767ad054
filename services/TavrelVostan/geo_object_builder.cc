#include "services/TavrelVostan/geo_object_builder.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_set>

#include "frame/common.h"
#include "services/common/cp1251_to_utf8.h"
#include "services/TavrelVostan/cp1251_upper.h"
#include "services/TavrelVostan/school_tables.h"
#include "services/TavrelVostan/settings.h"
#include "soapH.h"

namespace {

struct ActionText {
  LONG64 id;
  const char* title;        // windows-1251
  const char* description;  // windows-1251
  const char* type_to_input;
};

const ActionText kSchoolActions[] = {
    {1,
     // Показать входы/выходы учеников и сотрудников школы за конкретный день
     "\xCF\xEE\xEA\xE0\xE7\xE0\xF2\xFC \xE2\xF5\xEE\xE4\xFB/\xE2\xFB\xF5\xEE\xE4\xFB \xF3\xF7\xE5\xED\xE8\xEA"
     "\xEE\xE2 \xE8 \xF1\xEE\xF2\xF0\xF3\xE4\xED\xE8\xEA\xEE\xE2 \xF8\xEA\xEE\xEB\xFB \xE7\xE0 \xEA\xEE\xED"
     "\xEA\xF0\xE5\xF2\xED\xFB\xE9 \xE4\xE5\xED\xFC",
     // Показать, кто находился в школе за конкретный день
     "\xCF\xEE\xEA\xE0\xE7\xE0\xF2\xFC, \xEA\xF2\xEE \xED\xE0\xF5\xEE\xE4\xE8\xEB\xF1\xFF \xE2 \xF8\xEA\xEE"
     "\xEB\xE5 \xE7\xE0 \xEA\xEE\xED\xEA\xF0\xE5\xF2\xED\xFB\xE9 \xE4\xE5\xED\xFC",
     "DATE_TIME_ISO8601"},
    {2,
     // Показать учеников и сотрудников школы
     "\xCF\xEE\xEA\xE0\xE7\xE0\xF2\xFC \xF3\xF7\xE5\xED\xE8\xEA\xEE\xE2 \xE8 \xF1\xEE\xF2\xF0\xF3\xE4\xED\xE8"
     "\xEA\xEE\xE2 \xF8\xEA\xEE\xEB\xFB",
     // Показать, кто находится в школе
     "\xCF\xEE\xEA\xE0\xE7\xE0\xF2\xFC, \xEA\xF2\xEE \xED\xE0\xF5\xEE\xE4\xE8\xF2\xF1\xFF \xE2 \xF8\xEA\xEE"
     "\xEB\xE5",
     "STRING"},
};

const char* const kDateNames[] = {"updated", "Update", "lastutc", "date_new", "built_year"};

std::string* NewText(const std::string& text) { return new (std::nothrow) std::string(text); }

ns3__action* NewAction(const ActionText& text) {
  ns3__action* action = new (std::nothrow) ns3__action;
  if (!action) return nullptr;
  action->id = new (std::nothrow) LONG64(text.id);
  action->name = NewText("view_school_people");
  action->showType = "INPUT";
  action->title = NewText(Cp1251ToUtf8(text.title));
  action->description = NewText(Cp1251ToUtf8(text.description));
  action->typeToInput = NewText(text.type_to_input);
  return action;
}

bool ShownForSchool(const ITEM& item) {
  return item.code.find("Update") != std::string::npos || item.code.find("People_count") != std::string::npos;
}

}  // namespace

bool IsDateAttribute(const char* code) {
  if (!code) return false;
  // Asked for every attribute of every answer: every piece of the upper-cased
  // names is listed once, and the code, upper-cased on the stack, looked up.
  struct Pieces {
    std::vector<std::string> texts;
    std::unordered_set<std::string_view> set;
    size_t longest = 0;
  };
  static const Pieces& pieces = *[] {
    auto* made = new Pieces;
    for (const char* name : kDateNames) made->texts.push_back(UpperCp1251(std::string(name)));
    for (const std::string& name : made->texts) {
      made->longest = std::max(made->longest, name.size());
      for (size_t from = 0; from <= name.size(); ++from)
        for (size_t length = 0; from + length <= name.size(); ++length)
          made->set.insert(std::string_view(name).substr(from, length));
    }
    return made;
  }();
  char wanted[16];
  size_t length = 0;
  for (; code[length]; ++length) {
    if (length == pieces.longest || length + 1 == sizeof wanted) return false;
    // ASCII letters upper-case alike in every code page; the locale is asked
    // for the rest only.
    char c = code[length];
    wanted[length] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A')
                     : static_cast<unsigned char>(c) < 0x80 ? c
                                                            : UpperCp1251(c);
  }
  return pieces.set.count(std::string_view(wanted, length)) != 0;
}

bool FormatAttributeTime(const ITEM* item, const std::string& value, char (&text)[64]) {
  if (!item || value.empty() || !IsDateAttribute(item->code.c_str())) return false;
  int64_t t = ParseSqlTime(value.c_str());
  if (t <= 0) return false;
  TIMEPARTS parts = BreakDownUtc(t + GetAddSeconds());
  if (parts.year < 0 || parts.year > 9999 || parts.month < 0 || parts.month > 99 || parts.day < 0 || parts.day > 99 ||
      parts.hour > 99 || parts.min > 99 || parts.sec > 99) {
    snprintf(text, sizeof text, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", parts.year, parts.month, parts.day, parts.hour,
             parts.min, parts.sec);
    return true;
  }
  // "%.4d-%.2d-%.2d %.2d:%.2d:%.2d" by hand: printf's cost is felt per attribute.
  const int fields[6] = {parts.year, parts.month, parts.day, parts.hour, parts.min, parts.sec};
  const char separators[6] = {'-', '-', ' ', ':', ':', '\0'};
  char* at = text;
  for (int i = 0; i < 6; ++i) {
    int value = fields[i];
    if (i == 0) {
      *at++ = static_cast<char>('0' + value / 1000);
      *at++ = static_cast<char>('0' + value / 100 % 10);
    }
    *at++ = static_cast<char>('0' + value / 10 % 10);
    *at++ = static_cast<char>('0' + value % 10);
    *at++ = separators[i];
  }
  return true;
}

std::string FormatAttributeTime(const ITEM* item, const std::string& value) {
  char text[64];
  return FormatAttributeTime(item, value, text) ? std::string(text) : value;
}

size_t MakeGeoJsonPoint(double longitude, double latitude, char (&text)[800]) {
  // to_chars writes what %.6f does (both round the exact binary value), at
  // a fraction of printf's cost per object.
  static const char kHead[] = "{\"type\":\"Point\",\"coordinates\":[";
  char* end = text + sizeof text;
  char* at = std::copy(kHead, kHead + sizeof kHead - 1, text);
  at = std::to_chars(at, end, longitude, std::chars_format::fixed, 6).ptr;
  *at++ = ',';
  at = std::to_chars(at, end, latitude, std::chars_format::fixed, 6).ptr;
  *at++ = ']';
  *at++ = '}';
  // As long as the 160-character buffer of printf's form allowed.
  return std::min<size_t>(static_cast<size_t>(at - text), 159);
}

bool PointInPolygon(double x, double y, double x1, double y1, double x2, double y2) {
  const double xs[4] = {x1, x1, x2, x2};
  const double ys[4] = {y1, y2, y2, y1};
  bool inside = false;
  for (int i = 0, j = 3; i < 4; j = i++) {
    if (ys[i] == ys[j]) continue;  // an edge of zero height is never crossed
    bool spans = (ys[i] <= y && y < ys[j]) || (ys[j] <= y && y < ys[i]);
    if (spans && x > (xs[j] - xs[i]) * (y - ys[i]) / (ys[j] - ys[i]) + xs[i]) inside = !inside;
  }
  return inside;
}

_ns3__geoObject_actions* SchoolActions() {
  static _ns3__geoObject_actions* const actions = [] {
    auto* made = new _ns3__geoObject_actions;
    for (const ActionText& text : kSchoolActions)
      if (ns3__action* action = NewAction(text)) made->action.push_back(action);
    return made;
  }();
  return actions;
}

void BuiltGeoObject::MakeEntries(std::vector<_ns3__geoObject_attributes_entry>* entries) const {
  auto time = times.begin();
  const auto times_end = times.begin() + static_cast<std::ptrdiff_t>(time_count);
  for (size_t i = 0; i < item_count; ++i) {
    const ITEM& item = items[i];
    if (school && !ShownForSchool(item)) continue;
    // The answer only reads the record's texts; FreeGeoObject never deletes them.
    entries->emplace_back();
    entries->back().key = const_cast<std::string*>(&item.name);
    if (time != times_end && time->item == i)
      entries->back().value = const_cast<std::string*>(&(time++)->text);
    else
      entries->back().value = const_cast<std::string*>(&item.value);
  }
}

namespace {

// Runs write with the object's entries in place when they are made only
// while it is written.
template <typename Write>
int WithEntries(const BuiltGeoObject* object, Write write) {
  if (!object->shared_entries) return write();
  std::vector<_ns3__geoObject_attributes_entry>& entries = const_cast<BuiltGeoObject*>(object)->attributes.entry;
  entries.swap(*object->shared_entries);
  entries.clear();
  object->MakeEntries(&entries);
  int result = write();
  entries.clear();
  entries.swap(*object->shared_entries);
  return result;
}

}  // namespace

void BuiltGeoObject::soap_serialize(struct soap* soap) const {
  WithEntries(this, [&] {
    ns3__geoObject::soap_serialize(soap);
    return 0;
  });
}

int BuiltGeoObject::soap_put(struct soap* soap, const char* tag, const char* type) const {
  return WithEntries(this, [&] { return ns3__geoObject::soap_put(soap, tag, type); });
}

int BuiltGeoObject::soap_out(struct soap* soap, const char* tag, int id, const char* type) const {
  return WithEntries(this, [&] { return ns3__geoObject::soap_out(soap, tag, id, type); });
}

void FillGeoObject(const DATA* record, BuiltGeoObject* object,
                   std::vector<_ns3__geoObject_attributes_entry>* shared_entries) {
  // Assignments, not new strings: an object filled before keeps its room.
  object->icon_url.assign(GetIconsUrl()).append(record->IconName);
  object->iconUrl = &object->icon_url;
  object->id = static_cast<int>(record->Id);
  object->layerId = static_cast<int>(record->LayerId);
  char point[800];
  object->geometry.assign(point, MakeGeoJsonPoint(record->Longitude, record->Latitude, point));
  object->point.geometry = &object->geometry;
  object->location = &object->point;
  object->name_text = record->Name;
  object->name = &object->name_text;
  object->description = nullptr;

  object->school = record->LayerId == kSchoolLayerId;
  object->items = record->Items.data();
  object->item_count = record->Items.size();
  object->time_count = 0;
  for (size_t i = 0; i < object->item_count; ++i) {
    const ITEM& item = object->items[i];
    if (object->school && !ShownForSchool(item)) continue;
    char time[64];
    if (!FormatAttributeTime(&item, item.value, time)) continue;
    if (object->time_count == object->times.size()) object->times.emplace_back();
    BuiltGeoObject::Time& shown = object->times[object->time_count++];
    shown.item = i;
    shown.text.assign(time);
  }
  object->shared_entries = shared_entries;
  object->attributes.entry.clear();
  if (!shared_entries) {
    object->attributes.entry.reserve(object->item_count);
    object->MakeEntries(&object->attributes.entry);
  }
  object->actions = object->school ? SchoolActions() : nullptr;
}

ns3__geoObject* BuildGeoObject(const DATA* record) {
  if (!record) return nullptr;
  BuiltGeoObject* object = new (std::nothrow) BuiltGeoObject;
  if (object) FillGeoObject(record, object, nullptr);
  return object;
}
