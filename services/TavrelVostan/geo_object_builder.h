// The geo-objects of the answers, built from the cache's records with plain
// new; the request thread releases them after sending (FreeGeoObject).
#pragma once

#include <string>
#include <vector>

#include "services/TavrelVostan/object_cache.h"
#include "soapH.h"

// A geo-object as the builders make it. Its attribute texts are the
// record's own strings, lent by the cache (see CacheLoan); the others (the
// name, which a store replaces in place, the icon address, the location, the
// times moved by Settings.ADDMINUTES) it keeps in itself, so that an answer
// costs no allocation per attribute. Made for an answer, it even makes its
// attribute entries only while it is written, in a list that all objects of
// the answer share. The school layer's actions are one list that every
// object shows (SchoolActions). FreeGeoObject releases it.
//
// An object may be filled again for another answer: FillGeoObject sets every
// field, and the texts it keeps reuse the room they had, so an object filled
// again allocates nothing.
class BuiltGeoObject : public ns3__geoObject {
 public:
  void soap_serialize(struct soap* soap) const override;
  int soap_put(struct soap* soap, const char* tag, const char* type) const override;
  int soap_out(struct soap* soap, const char* tag, int id, const char* type) const override;

  ns3__geoJson point;
  std::string name_text;
  std::string icon_url;
  std::string geometry;
  struct Time {
    size_t item;  // index in the record's attributes
    std::string text;
  };
  std::vector<Time> times;  // the first time_count are this object's
  size_t time_count = 0;
  const ITEM* items = nullptr;  // the record's attributes, lent
  size_t item_count = 0;
  bool school = false;
  // Where the entries are made while it is written (null: made at once).
  std::vector<_ns3__geoObject_attributes_entry>* shared_entries = nullptr;
  bool in_block = false;  // owned by its answer's block, not deleted alone

  // Its attribute entries, into entries.
  void MakeEntries(std::vector<_ns3__geoObject_attributes_entry>* entries) const;
};

// The two actions of every school object, made once for the process's life
// (never released: request threads may still write them while it ends).
_ns3__geoObject_actions* SchoolActions();

// Fills object (new, or one filled before and released) for record as
// BuildGeoObject does; with shared_entries, the entries are made only while
// it is written.
void FillGeoObject(const DATA* record, BuiltGeoObject* object,
                   std::vector<_ns3__geoObject_attributes_entry>* shared_entries);

// A new geo-object for record (Settings.ICONSURL + icon, point location, name, the
// attributes; for the school layer only its "Update" and "People_count"
// attributes and its two actions); null without a record. The caller owns
// the result; it shows the record's texts, so build it under the shared
// side of CacheLock and keep a CacheLoan taken then until it is released.
ns3__geoObject* BuildGeoObject(const DATA* record);

// value as an answer shows it: a date attribute's time moved by Settings.ADDMINUTES
// and written "YYYY-MM-DD hh:mm:ss"; any other value, or one that is no
// time, unchanged.
std::string FormatAttributeTime(const ITEM* item, const std::string& value);
// The same into text when the value is shown in another form: true then.
bool FormatAttributeTime(const ITEM* item, const std::string& value, char (&text)[64]);

// Whether code names a date attribute: the code occurs, in upper case, in
// one of "updated", "Update", "lastutc", "date_new", "built_year" (so an
// empty code does too). False for null.
bool IsDateAttribute(const char* code);

// {"type":"Point","coordinates":[longitude,latitude]} with six decimals,
// into text; its length (at most 159).
size_t MakeGeoJsonPoint(double longitude, double latitude, char (&text)[800]);

// Whether (x, y) lies in the rectangle with the opposite corners (x1, y1)
// and (x2, y2), by the even-odd crossing rule: inside when
// min(y1,y2) <= y < max(y1,y2) and min(x1,x2) < x <= max(x1,x2).
bool PointInPolygon(double x, double y, double x1, double y1, double x2, double y2);
