#include "services/TavrelVostan/object_cache.h"

#include <pugixml.hpp>

#include <atomic>
#include <cctype>
#include <cstring>
#include <ctime>
#include <new>

#include "frame/utc_time.h"

OBJECTMAP& gobjects = *new OBJECTMAP;
LAYERMAP& glayers = *new LAYERMAP;
std::set<uint64_t>& glayerids = *new std::set<uint64_t>;
SRWLOCK CacheLock = SRWLOCK_INIT;

namespace {

std::atomic<long> pass_count{0};

// The number of the last store, written on the exclusive side of CacheLock.
// A loan sees the attributes stored up to its number; those stored at born
// and replaced or removed at died may be shown by the loans numbered in
// [born, died).
uint64_t generation = 0;

struct SetAside {
  uint64_t born, died;
  DATA* texts;
};
// The loans out by number and what is kept for them, under LoanLock.
SRWLOCK LoanLock = SRWLOCK_INIT;
std::multiset<uint64_t>& loans = *new std::multiset<uint64_t>;
std::vector<SetAside>& set_aside = *new std::vector<SetAside>;

// Under LoanLock: whether a loan out may show attributes stored at born
// (every loan out is numbered below the store that replaces or removes them).
bool Lent(uint64_t born) { return !loans.empty() && *loans.rbegin() >= born; }

// Deletes a record taken out of the cache (exclusive side held), or keeps it
// for the loans that may still show it.
void Retire(DATA* record, uint64_t died) {
  AcquireSRWLockExclusive(&LoanLock);
  bool lent = Lent(record->TextsGeneration);
  if (lent) set_aside.push_back({record->TextsGeneration, died, record});
  ReleaseSRWLockExclusive(&LoanLock);
  if (!lent) delete record;
}

// Moves the record's present attributes aside when a loan may show them
// (exclusive side held); their texts stay where they are. False when they are
// lent and no room is left to keep them: then they must stay.
bool MoveItemsAside(DATA* record, uint64_t died) {
  AcquireSRWLockExclusive(&LoanLock);
  bool done = true;
  if (Lent(record->TextsGeneration)) {
    DATA* texts = new (std::nothrow) DATA;
    if (texts) {
      texts->Items = std::move(record->Items);
      set_aside.push_back({record->TextsGeneration, died, texts});
    }
    done = texts != nullptr;
  }
  ReleaseSRWLockExclusive(&LoanLock);
  return done;
}

bool SameItems(const DATA& record, const CacheRow& row) {
  if (record.Items.size() != row.items.size()) return false;
  for (size_t i = 0; i < row.items.size(); ++i) {
    const ITEM& a = record.Items[i];
    const ITEM& b = row.items[i];
    if (a.name != b.name || a.code != b.code || a.value != b.value || a.lastutc != b.lastutc) return false;
  }
  return true;
}

// Takes the record out of its layer's map; a layer left empty goes, as a
// map rebuilt from the records has none (exclusive side held).
void LeaveLayer(DATA* record) {
  auto layer = glayers.find(record->LayerId);
  if (layer == glayers.end()) return;
  layer->second.erase(record->Id);
  if (layer->second.empty()) glayers.erase(layer);
}

// Puts the record into the map of layer, unless no memory is left
// (exclusive side held).
void EnterLayer(DATA* record, uint64_t layer) {
  try {
    glayers[layer][record->Id] = record;
  } catch (const std::bad_alloc&) {
  }
}

std::string Lower(const char* text) {
  std::string result(text ? text : "");
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

}  // namespace

std::vector<ITEM> ParseOriginDataXml(const char* text) {
  std::vector<ITEM> items;
  if (!text) return items;
  pugi::xml_document document;
  // The poller has converted the document to UTF-8 already: whatever its
  // declaration names, it is read as UTF-8.
  if (!document.load_buffer(text, std::strlen(text), pugi::parse_default, pugi::encoding_utf8)) return items;
  pugi::xml_node info = document.child("data").child("info");
  if (!info) return items;
  for (pugi::xml_node key = info.first_child(); key; key = key.next_sibling()) {
    ITEM item;
    item.value = key.text().get();
    for (pugi::xml_attribute attribute : key.attributes()) {
      std::string name = Lower(attribute.name());
      if (name.find("name") != std::string::npos) item.name = attribute.value();
      if (name.find("code") != std::string::npos) item.code = attribute.value();
      if (name.find("lastutc") != std::string::npos) item.lastutc = attribute.value();
    }
    items.push_back(item);
  }
  return items;
}

bool IsWithinTtl(const char* timeText, int32_t days) {
  int64_t t = ParseSqlTime(timeText);
  if (t == 0) return false;
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  int64_t d = now > t ? now - t : t - now;
  uint32_t limit = static_cast<uint32_t>(days) * 86400u;
  return d <= static_cast<int64_t>(limit);
}

bool IsObjectVisible(const char* lastUtc, uint64_t layerId, int32_t ttlDays) {
  if (glayerids.count(layerId)) return true;
  if (lastUtc && std::strlen(lastUtc) >= 10) return IsWithinTtl(lastUtc, ttlDays);
  return false;
}

LAYERMAP BuildLayerMap() {
  LAYERMAP layers;
  for (const auto& entry : gobjects)
    if (entry.second) layers[entry.second->LayerId][entry.second->Id] = entry.second;
  return layers;
}

void FreeObjectMap() {
  AcquireSRWLockExclusive(&CacheLock);
  uint64_t now = ++generation;
  glayers.clear();
  for (auto& entry : gobjects)
    if (entry.second) Retire(entry.second, now);
  gobjects.clear();
  ReleaseSRWLockExclusive(&CacheLock);
}

void StoreCacheRow(CacheRow&& row) {
  AcquireSRWLockExclusive(&CacheLock);
  uint64_t now = ++generation;
  DATA*& record = gobjects[row.id];
  bool new_items = true;
  bool moved = true;
  if (!record) {
    record = new (std::nothrow) DATA;
    if (!record) {
      gobjects.erase(row.id);
      ReleaseSRWLockExclusive(&CacheLock);
      return;
    }
    record->Id = row.id;
  } else {
    // Unchanged attributes stay as they are, and so do lent ones that cannot
    // be kept aside.
    new_items = !SameItems(*record, row) && MoveItemsAside(record, now);
    moved = record->LayerId != row.layerId;
    if (moved) LeaveLayer(record);
  }
  // The layer map follows the record in the same hold: an answer for a
  // layer never shows an object that has moved to another. Without memory
  // for the entry the record is in no layer until the pass's rebuild.
  if (moved) EnterLayer(record, row.layerId);
  record->Latitude = row.latitude;
  record->LayerId = row.layerId;
  record->LayerName = std::move(row.layerName);
  record->Longitude = row.longitude;
  record->Name = std::move(row.name);
  if (new_items) {
    record->Items = std::move(row.items);
    record->TextsGeneration = now;
  }
  record->OriginData = std::move(row.originData);
  record->OriginId = std::move(row.originId);
  record->IconName = std::move(row.iconName);
  record->LastUTC = std::move(row.lastUtc);
  record->Visible = row.visible;
  ReleaseSRWLockExclusive(&CacheLock);
}

void FinishCachePass(bool complete, const std::set<uint64_t>& seen) {
  AcquireSRWLockExclusive(&CacheLock);
  uint64_t now = ++generation;
  if (complete) {
    for (auto it = gobjects.begin(); it != gobjects.end();) {
      if (seen.count(it->first)) {
        ++it;
        continue;
      }
      if (it->second) Retire(it->second, now);
      it = gobjects.erase(it);
    }
  }
  glayers = BuildLayerMap();
  ReleaseSRWLockExclusive(&CacheLock);
  ++pass_count;
}

long CachePassCount() { return pass_count.load(); }

void CacheLoan::Take() {
  if (taken_) return;
  generation_ = generation;
  AcquireSRWLockExclusive(&LoanLock);
  loans.insert(generation_);
  ReleaseSRWLockExclusive(&LoanLock);
  taken_ = true;
}

CacheLoan::~CacheLoan() {
  if (!taken_) return;
  std::vector<DATA*> freed;
  AcquireSRWLockExclusive(&LoanLock);
  loans.erase(loans.find(generation_));
  size_t kept = 0;
  for (const SetAside& entry : set_aside) {
    auto loan = loans.lower_bound(entry.born);
    if (loan != loans.end() && *loan < entry.died)
      set_aside[kept++] = entry;
    else
      freed.push_back(entry.texts);
  }
  set_aside.resize(kept);
  ReleaseSRWLockExclusive(&LoanLock);
  for (DATA* texts : freed) delete texts;
}

long CacheTextsSetAside() {
  AcquireSRWLockShared(&LoanLock);
  long count = static_cast<long>(set_aside.size());
  ReleaseSRWLockShared(&LoanLock);
  return count;
}
