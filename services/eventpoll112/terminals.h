// The object map: one passport record per object id, shared by the pollers
// (which fill it) and the spool readers (which build cards from it).
#pragma once

#include "records.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// Records are shared: a card builder keeps its own reference, so a record
// that a poller replaces stays alive until the card is built.
using ObjectRef = std::shared_ptr<OBJECT_DATA>;

extern std::map<std::string, ObjectRef> terminals;  // guarded by mtx
extern std::mutex mtx;
extern std::mutex amtx;  // the card-time bookkeeping (lastCardTime)

// Releases a record with its pictures, persons and both lists; null is ignored.
void DeleteTerminal(OBJECT_DATA* rec);

// Takes ownership of rec. Under mtx (waited for): inserted when the map has
// no entry for its id, released otherwise.
void AppendTerminal(OBJECT_DATA* rec);

// Takes ownership of rec. mtx is only tried: when busy the change is skipped
// (the next object poll brings it again). Under the lock the record replaces
// the entry of its id when that entry's update_date differs; otherwise, or
// without an entry, it is released.
void UpdateTerminal(OBJECT_DATA* rec);

// Whether the map holds id (looked up under mtx).
bool HasTerminal(const std::string& id);
// How many entries AppendTerminal has put into the map so far (only grows).
uint64_t TerminalsAdded();
size_t TerminalCount();

// The record of id (looked up under mtx); found is false without an entry.
// A null ref with found true means an entry without a record.
ObjectRef FindTerminal(const std::string& id, bool* found);

// Empties the map when mtx is free; leaves it as it is otherwise.
void ClearTerminals();
