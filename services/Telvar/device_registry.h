// The terminals that sent their authorisation packet in this process, and
// the object ids still waiting for the vehicles table. Registrations, state
// changes and the id queue are guarded by DeviceLock; the lookups and the
// clearing run on the sender thread only, the one thread that changes the
// registry, and take no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

struct SAVEIMEIDATA {
  uint8_t state = 0;         // 0 authorisation sent, 1 accepted (answer 0 or 152)
  uint32_t terminal_id = 0;  // the TID of the authorisation packet
};

// Object id (as received) -> its terminal.
extern std::map<std::string, SAVEIMEIDATA> DeviceRegistry;
// Object ids newly registered, oldest first, for the vehicles writer.
extern std::deque<std::string> CarIdQueue;
extern CRITICAL_SECTION DeviceLock;

// The id queue's bound: beyond it the oldest id is dropped.
constexpr size_t kCarIdQueueLimit = 10000;

// Initialises DeviceLock once per process; later calls do nothing.
void InitDeviceLock();

// Enters a terminal not yet registered (a null or empty id, or one already
// there, changes nothing) and queues its id for the vehicles writer, unless
// no product database is configured (KDSERVER empty), where nothing would
// ever take it out.
void RegisterImei(const char* object_id, SAVEIMEIDATA data);
// The state of a registered terminal; unknown ids are ignored.
void SetImeiState(const char* object_id, uint8_t state);
// The id when the registry holds it, else null (also for a null or empty id).
const char* IsImeiRegistered(const char* id);
// 0 for an id not registered, null or empty.
uint8_t GetImeiState(const char* id);
uint32_t GetImeiTerminalId(const char* id);
// Forgets every terminal; the id queue stays as it is.
void ClearDeviceRegistry();

// The vehicles writer's side: up to max ids from the front of the id queue,
// left in place; after they were written, RemoveCarIds takes exactly those
// off (ids the bound dropped in between are skipped).
std::vector<std::string> PeekCarIds(size_t max);
void RemoveCarIds(const std::vector<std::string>& ids);
