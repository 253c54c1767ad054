#include "services/TavrelVostan/geo_object_builder.h"

#include <cstdio>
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
  std::string wanted = UpperCp1251(code);
  for (const char* name : kDateNames)
    if (UpperCp1251(name).find(wanted) != std::string::npos) return true;
  return false;
}

std::string FormatAttributeTime(const ITEM* item, const std::string& value) {
  if (!item || value.empty() || !IsDateAttribute(item->code.c_str())) return value;
  int64_t t = ParseSqlTime(value.c_str());
  if (t <= 0) return value;
  TIMEPARTS parts = BreakDownUtc(t + GetAddSeconds());
  char text[64];
  snprintf(text, sizeof text, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", parts.year, parts.month, parts.day, parts.hour,
           parts.min, parts.sec);
  return text;
}

std::string MakeGeoJsonPoint(double longitude, double latitude) {
  char text[160];
  snprintf(text, sizeof text, "{\"type\":\"Point\",\"coordinates\":[%.6f,%.6f]}", longitude, latitude);
  return text;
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

ns3__geoObject* BuildGeoObject(const DATA* record) {
  if (!record) return nullptr;
  ns3__geoObject* object = new (std::nothrow) ns3__geoObject;
  if (!object) return nullptr;
  object->iconUrl = NewText(std::string(GetIconsUrl()) + record->IconName);
  object->id = static_cast<int>(record->Id);
  object->layerId = static_cast<int>(record->LayerId);
  object->location = new (std::nothrow) ns3__geoJson;
  if (object->location) object->location->geometry = NewText(MakeGeoJsonPoint(record->Longitude, record->Latitude));
  object->name = NewText(record->Name);

  bool school = record->LayerId == kSchoolLayerId;
  for (const ITEM& item : record->Items) {
    if (school && !ShownForSchool(item)) continue;
    _ns3__geoObject_attributes_entry entry;
    entry.key = NewText(item.name);
    entry.value = NewText(FormatAttributeTime(&item, item.value));
    object->attributes.entry.push_back(entry);
  }
  if (school) {
    object->actions = new (std::nothrow) _ns3__geoObject_actions;
    if (object->actions)
      for (const ActionText& text : kSchoolActions)
        if (ns3__action* action = NewAction(text)) object->actions->action.push_back(action);
  }
  return object;
}
