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
  glayers.clear();
  for (auto& entry : gobjects) delete entry.second;
  gobjects.clear();
  ReleaseSRWLockExclusive(&CacheLock);
}

void StoreCacheRow(CacheRow&& row) {
  AcquireSRWLockExclusive(&CacheLock);
  DATA*& record = gobjects[row.id];
  if (!record) {
    record = new (std::nothrow) DATA;
    if (!record) {
      gobjects.erase(row.id);
      ReleaseSRWLockExclusive(&CacheLock);
      return;
    }
    record->Id = row.id;
  }
  record->Latitude = row.latitude;
  record->LayerId = row.layerId;
  record->LayerName = std::move(row.layerName);
  record->Longitude = row.longitude;
  record->Name = std::move(row.name);
  record->OriginData = std::move(row.originData);
  record->OriginId = std::move(row.originId);
  record->IconName = std::move(row.iconName);
  record->LastUTC = std::move(row.lastUtc);
  record->Visible = row.visible;
  record->Items = std::move(row.items);
  ReleaseSRWLockExclusive(&CacheLock);
}

void FinishCachePass(bool complete, const std::set<uint64_t>& seen) {
  AcquireSRWLockExclusive(&CacheLock);
  if (complete) {
    for (auto it = gobjects.begin(); it != gobjects.end();) {
      if (seen.count(it->first)) {
        ++it;
        continue;
      }
      delete it->second;
      it = gobjects.erase(it);
    }
  }
  glayers = BuildLayerMap();
  ReleaseSRWLockExclusive(&CacheLock);
  ++pass_count;
}

long CachePassCount() { return pass_count.load(); }
