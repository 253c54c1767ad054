/*
 * Owns the alarm record of each object in a map keyed by the id inside the record. The functions
 * that look up or change the map lock mtx themselves, so a caller must not already hold it.
 */
#include "terminals.h"

#include <cstdio>

std::map<std::string, std::unique_ptr<OBJECT_DATA>> terminals;
std::mutex mtx;
std::mutex amtx;

std::unique_ptr<OBJECT_DATA> MakeTerminal(const std::string& id, int64_t lastEventTime) {
  auto record = std::make_unique<OBJECT_DATA>();
  // An id longer than 255 characters is cut here, and the cut form becomes the map key.
  snprintf(record->id, sizeof record->id, "%s", id.c_str());
  record->lastEventTime = lastEventTime;
  record->lastCardTime = 0;
  return record;
}

void AppendTerminal(std::unique_ptr<OBJECT_DATA> record) {
  if (!record) return;
  std::lock_guard<std::mutex> lock(mtx);
  std::string id = record->id;
  terminals.emplace(id, std::move(record));
}

void UpdateTerminal(std::unique_ptr<OBJECT_DATA> record) {
  if (!record) return;
  std::lock_guard<std::mutex> lock(mtx);
  auto it = terminals.find(record->id);
  // An equal time keeps the stored record with its lastCardTime; a replacement from MakeTerminal
  // starts again at 0.
  if (it == terminals.end() || it->second->lastEventTime == record->lastEventTime) return;
  it->second = std::move(record);
}

void DeleteTerminal(std::unique_ptr<OBJECT_DATA>) {}

void ClearTerminals() {
  std::unique_lock<std::mutex> lock(mtx, std::try_to_lock);
  if (!lock.owns_lock()) return;
  terminals.clear();
}

bool HasTerminal(const std::string& id) {
  std::lock_guard<std::mutex> lock(mtx);
  return terminals.count(id) != 0;
}
