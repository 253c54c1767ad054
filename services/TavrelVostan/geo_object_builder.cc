#include "services/TavrelVostan/geo_object_builder.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>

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
  // Asked for every attribute of every answer: the names are upper-cased
  // once, the code on the stack (one longer than every name is in none).
  static const std::vector<std::string>& upper_names = *[] {
    auto* names = new std::vector<std::string>;
    for (const char* name : kDateNames) names->push_back(UpperCp1251(std::string(name)));
    return names;
  }();
  char wanted[16];
  size_t length = 0;
  for (; code[length]; ++length) {
    if (length + 1 == sizeof wanted) return false;
    // ASCII letters upper-case alike in every code page; the locale is asked
    // for the rest only.
    char c = code[length];
    wanted[length] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A')
                     : static_cast<unsigned char>(c) < 0x80 ? c
                                                            : UpperCp1251(c);
  }
  wanted[length] = '\0';
  for (const std::string& name : upper_names)
    if (std::strstr(name.c_str(), wanted)) return true;
  return false;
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

std::string MakeGeoJsonPoint(double longitude, double latitude) {
  // to_chars writes what %.6f does (both round the exact binary value), at
  // a fraction of printf's cost per object.
  static const char kHead[] = "{\"type\":\"Point\",\"coordinates\":[";
  char text[800];
  char* end = text + sizeof text;
  char* at = std::copy(kHead, kHead + sizeof kHead - 1, text);
  at = std::to_chars(at, end, longitude, std::chars_format::fixed, 6).ptr;
  *at++ = ',';
  at = std::to_chars(at, end, latitude, std::chars_format::fixed, 6).ptr;
  *at++ = ']';
  *at++ = '}';
  // As long as the 160-character buffer of printf's form allowed.
  return std::string(text, std::min<size_t>(static_cast<size_t>(at - text), 159));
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

void BuiltGeoObject::MakeEntries(std::vector<_ns3__geoObject_attributes_entry>* entries) const {
  auto time = times.begin();
  for (size_t i = 0; i < item_count; ++i) {
    const ITEM& item = items[i];
    if (school && !ShownForSchool(item)) continue;
    // The answer only reads the record's texts; FreeGeoObject never deletes them.
    entries->emplace_back();
    entries->back().key = const_cast<std::string*>(&item.name);
    if (time != times.end() && time->item == i)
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
  object->icon_url.reserve(std::strlen(GetIconsUrl()) + record->IconName.size());
  object->icon_url.append(GetIconsUrl()).append(record->IconName);
  object->iconUrl = &object->icon_url;
  object->id = static_cast<int>(record->Id);
  object->layerId = static_cast<int>(record->LayerId);
  object->geometry = MakeGeoJsonPoint(record->Longitude, record->Latitude);
  object->point.geometry = &object->geometry;
  object->location = &object->point;
  object->name_text = record->Name;
  object->name = &object->name_text;

  object->school = record->LayerId == kSchoolLayerId;
  object->items = record->Items.data();
  object->item_count = record->Items.size();
  for (size_t i = 0; i < object->item_count; ++i) {
    const ITEM& item = object->items[i];
    if (object->school && !ShownForSchool(item)) continue;
    char time[64];
    if (FormatAttributeTime(&item, item.value, time)) object->times.push_back({i, time});
  }
  object->shared_entries = shared_entries;
  if (!shared_entries) {
    object->attributes.entry.reserve(object->item_count);
    object->MakeEntries(&object->attributes.entry);
  }
  if (object->school) {
    object->actions = new (std::nothrow) _ns3__geoObject_actions;
    if (object->actions)
      for (const ActionText& text : kSchoolActions)
        if (ns3__action* action = NewAction(text)) object->actions->action.push_back(action);
  }
}

ns3__geoObject* BuildGeoObject(const DATA* record) {
  if (!record) return nullptr;
  BuiltGeoObject* object = new (std::nothrow) BuiltGeoObject;
  if (object) FillGeoObject(record, object, nullptr);
  return object;
}
