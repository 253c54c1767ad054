// The geo-objects of the answers, built from the cache's records with plain
// new; the request thread releases them after sending (FreeGeoObject).
#pragma once

#include <string>

#include "services/TavrelVostan/object_cache.h"

class ns3__geoObject;

// A new geo-object for record (Settings.ICONSURL + icon, point location, name, the
// attributes; for the school layer only its "Update" and "People_count"
// attributes and its two actions); null without a record. The caller owns
// the result.
ns3__geoObject* BuildGeoObject(const DATA* record);

// value as an answer shows it: a date attribute's time moved by Settings.ADDMINUTES
// and written "YYYY-MM-DD hh:mm:ss"; any other value, or one that is no
// time, unchanged.
std::string FormatAttributeTime(const ITEM* item, const std::string& value);

// Whether code names a date attribute: the code occurs, in upper case, in
// one of "updated", "Update", "lastutc", "date_new", "built_year" (so an
// empty code does too). False for null.
bool IsDateAttribute(const char* code);

// {"type":"Point","coordinates":[longitude,latitude]} with six decimals.
std::string MakeGeoJsonPoint(double longitude, double latitude);

// Whether (x, y) lies in the rectangle with the opposite corners (x1, y1)
// and (x2, y2), by the even-odd crossing rule: inside when
// min(y1,y2) <= y < max(y1,y2) and min(x1,x2) < x <= max(x1,x2).
bool PointInPolygon(double x, double y, double x1, double y1, double x2, double y2);
