/*
 * Holds the shared map of object records and governs their lifetime. AppendTerminal and
 * UpdateTerminal wrap a raw record with DeleteTerminal as its deleter, so the caller must not
 * touch the pointer afterwards. FindTerminal hands out further references, so replacing or
 * clearing an entry drops only the map's own share.
 */
#include "terminals.h"

#include <atomic>
#include <cstring>

std::map<std::string, ObjectRef> terminals;
std::mutex mtx;
std::mutex amtx;

OBJECT_DATA* NewObjectData() {
  OBJECT_DATA* rec = new OBJECT_DATA;
  memset(rec->object_id, 0, sizeof rec->object_id);
  rec->update_date = 0;
  rec->active = false;
  rec->lastCardTime = 0;
  memset(rec->name, 0, sizeof rec->name);
  memset(rec->addr, 0, sizeof rec->addr);
  memset(rec->type, 0, sizeof rec->type);
  rec->longitude = 0;
  rec->latitude = 0;
  memset(rec->phone, 0, sizeof rec->phone);
  rec->pictures = nullptr;
  rec->resp_persons = nullptr;
  return rec;
}

void DeleteTerminal(OBJECT_DATA* rec) {
  if (!rec) return;
  if (rec->pictures) {
    // The loop reads the list's elements, so the payloads must go before the list itself.
    for (const Element* e = rec->pictures->Head(); e; e = e->next) delete static_cast<PICTURE_DATA*>(e->data.pointer);
    delete rec->pictures;
  }
  if (rec->resp_persons) {
    for (const Element* e = rec->resp_persons->Head(); e; e = e->next)
      delete static_cast<PERSON_DATA*>(e->data.pointer);
    delete rec->resp_persons;
  }
  delete rec;
}

namespace {
std::atomic<uint64_t> terminals_added{0};
ObjectRef Share(OBJECT_DATA* rec) { return ObjectRef(rec, DeleteTerminal); }
}  // namespace

void AppendTerminal(OBJECT_DATA* rec) {
  if (!rec) return;
  // Declared before the lock, so a record that is not inserted is freed after mtx is released.
  ObjectRef ref = Share(rec);
  std::lock_guard<std::mutex> lock(mtx);
  // An existing entry is kept.
  if (terminals.emplace(ref->object_id, ref).second) ++terminals_added;
}

void UpdateTerminal(OBJECT_DATA* rec) {
  if (!rec) return;
  ObjectRef ref = Share(rec);
  std::unique_lock<std::mutex> lock(mtx, std::try_to_lock);
  if (!lock.owns_lock()) return;
  auto it = terminals.find(ref->object_id);
  if (it == terminals.end()) return;
  // An entry with a null record is filled whatever the date.
  if (it->second && it->second->update_date == ref->update_date) return;
  // The old record goes when its last card builder lets it go.
  it->second = ref;
}

bool HasTerminal(const std::string& id) {
  std::lock_guard<std::mutex> lock(mtx);
  return terminals.count(id) != 0;
}

uint64_t TerminalsAdded() { return terminals_added.load(); }

size_t TerminalCount() {
  std::lock_guard<std::mutex> lock(mtx);
  return terminals.size();
}

ObjectRef FindTerminal(const std::string& id, bool* found) {
  std::lock_guard<std::mutex> lock(mtx);
  auto it = terminals.find(id);
  *found = it != terminals.end();
  // The reference is copied while mtx is still held, so a concurrent replacement cannot free the
  // record first.
  return *found ? it->second : nullptr;
}

void ClearTerminals() {
  std::map<std::string, ObjectRef> old;
  {
    std::unique_lock<std::mutex> lock(mtx, std::try_to_lock);
    if (!lock.owns_lock()) return;
    old.swap(terminals);
  }
  // Released outside the lock; records still used by a card builder live on.
}
