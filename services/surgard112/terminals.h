// The object alarm state: one record per object id, written by the frame
// parser and by the card sender's alarm-interval bookkeeping.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct OBJECT_DATA {
  char id[256];           // the frame's account
  int64_t lastEventTime;  // eventTime of the object's latest parsed frame
  int64_t lastCardTime;   // event time of its last card; 0: none
};

// Guarded by mtx (every look-up and change). amtx orders the card sender's
// recording and undo; it is taken before mtx, never while mtx is held.
extern std::map<std::string, std::unique_ptr<OBJECT_DATA>> terminals;
extern std::mutex mtx;
extern std::mutex amtx;

// A new record for id, with lastCardTime 0.
std::unique_ptr<OBJECT_DATA> MakeTerminal(const std::string& id, int64_t lastEventTime);

// Inserts the record when its id is absent; otherwise it is dropped.
void AppendTerminal(std::unique_ptr<OBJECT_DATA> record);
// Replaces the stored record of its id when that one has another
// lastEventTime; otherwise (also when the id is absent) it is dropped.
void UpdateTerminal(std::unique_ptr<OBJECT_DATA> record);
void DeleteTerminal(std::unique_ptr<OBJECT_DATA> record);
// Empties the table unless mtx is busy.
void ClearTerminals();
// True when the id is in the table (under mtx).
bool HasTerminal(const std::string& id);
