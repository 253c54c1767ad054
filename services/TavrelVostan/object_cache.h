// The geo-object cache that every request is answered from: one DATA record
// per enabled row of GeoObjects, the layer map over the same records, and
// the lock that guards both. The poller is the only writer.
//
// The containers and the lock are made once and never destroyed: request
// threads, the listener and the spool thread still run while the process
// ends, so no static destructor may run under them.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

// One attribute of an object's document (all texts UTF-8).
struct ITEM {
  std::string name;     // caption
  std::string code;     // machine name
  std::string value;    // the key element's text
  std::string lastutc;  // its own time stamp, where the writer gives one
};

// One enabled row of GeoObjects as last read (texts UTF-8 but LastUTC).
struct DATA {
  uint64_t Id = 0;
  std::string OriginId;
  std::string Name;
  std::string OriginData;
  double Longitude = 0;
  double Latitude = 0;
  uint64_t LayerId = 0;  // 0 when the object has no Layers row
  std::string IconName;
  std::string LastUTC;  // "UTCLastUpdate" as the driver gives it
  std::string LayerName;
  std::vector<ITEM> Items;
  bool Visible = false;
  // The store that gave Items their present texts (see CacheLoan).
  uint64_t TextsGeneration = 0;
};

typedef std::map<uint64_t, DATA*> OBJECTMAP;    // Id -> record (owning, in gobjects)
typedef std::map<uint64_t, OBJECTMAP> LAYERMAP;  // layer id -> Id -> record (not owning)

extern OBJECTMAP& gobjects;
extern LAYERMAP& glayers;
// EVERVIEWLAYERSID: objects of these layers are always visible. Filled by
// loadparams before the workers start.
extern std::set<uint64_t>& glayerids;
// Readers (handlers) take the shared side for as long as they walk the maps
// and build their answer; the poller and FreeObjectMap the exclusive side.
extern SRWLOCK CacheLock;

// The attributes of one document: for each child of data/info, its text and
// the attributes whose lower-cased name contains "name", "code", "lastutc"
// (independently). Empty for a null text or a document that does not parse
// or lacks data/info. A field whose attribute is absent stays empty.
std::vector<ITEM> ParseOriginDataXml(const char* text);

// True when layerId is in glayerids, else when lastUtc has at least 10
// characters and is within the TTL.
bool IsObjectVisible(const char* lastUtc, uint64_t layerId, int32_t ttlDays);
// |now - time| <= days x 86400 (the product as an unsigned 32-bit number);
// false for a text that is no time.
bool IsWithinTtl(const char* timeText, int32_t days);

// A new layer map from gobjects, in key order (call under the exclusive side).
LAYERMAP BuildLayerMap();

// Deletes every record and empties both maps, under the exclusive side.
void FreeObjectMap();

// One row as a pass read it, parsed before the lock is taken.
struct CacheRow {
  uint64_t id = 0;
  std::string originId, name, originData, iconName, lastUtc, layerName;
  double latitude = 0, longitude = 0;
  uint64_t layerId = 0;
  bool visible = false;
  std::vector<ITEM> items;
};

// Updates the record of row.id in place, or inserts a new one, and moves it
// to the layer map of its layer (exclusive side held only for that).
void StoreCacheRow(CacheRow&& row);

// The end of a pass: when complete (the statement ran and the fetch loop
// ended without error), every record whose id is not in seen is removed from
// both maps and deleted; then the layer map is rebuilt. One exclusive hold.
void FinishCachePass(bool complete, const std::set<uint64_t>& seen);

// Passes finished since the process started (for tests and the benchmark
// that wait for the next pass).
long CachePassCount();

// Answers point at the attribute texts of the records they show rather than
// copying them, and are sent after the cache lock is released. A loan, taken
// under the shared side, keeps the attributes seen then alive until it ends:
// while it is out, the attributes a store replaces (Items; the texts stay at
// their addresses) and the records a pass or FreeObjectMap removes are set
// aside instead of freed if the loan may show them, and freed when the last
// loan that may show them ends. What is stored after a loan began is never
// kept for it, so a stalled answer holds at most the attributes of its own
// moment.
class CacheLoan {
 public:
  CacheLoan() = default;
  ~CacheLoan();
  CacheLoan(const CacheLoan&) = delete;
  CacheLoan& operator=(const CacheLoan&) = delete;
  // Call under the shared side, once.
  void Take();

 private:
  bool taken_ = false;
  uint64_t generation_ = 0;
};

// Attribute lists and records set aside for the loans still out (for the
// tests).
long CacheTextsSetAside();
