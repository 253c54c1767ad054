/*
 * Keeps a map from object id to terminal data and a queue of ids for the database writer. A
 * registration enters a new id into both; the exchange code then reads and updates the map, while
 * the writer peeks at the queue and takes ids off once they are stored. InitDeviceLock has to run
 * before any function that enters the lock.
 */
#include "services/Telvar/device_registry.h"

#include <cstdio>

#include "services/Telvar/settings.h"

std::map<std::string, SAVEIMEIDATA> DeviceRegistry;
std::deque<std::string> CarIdQueue;
CRITICAL_SECTION DeviceLock;

namespace {

bool IsEmpty(const char* id) { return !id || !*id; }

const SAVEIMEIDATA* Find(const char* id) {
  if (IsEmpty(id)) return nullptr;
  auto it = DeviceRegistry.find(id);
  return it == DeviceRegistry.end() ? nullptr : &it->second;
}

}  // namespace

void InitDeviceLock() {
  static bool initialised = false;
  if (initialised) return;
  InitializeCriticalSection(&DeviceLock);
  initialised = true;
}

void RegisterImei(const char* object_id, SAVEIMEIDATA data) {
  if (IsEmpty(object_id)) return;
  EnterCriticalSection(&DeviceLock);
  // second is true only for a new key, so a known id keeps its first data and is not queued again.
  // After ClearDeviceRegistry the same id counts as new and is queued once more.
  if (DeviceRegistry.emplace(object_id, data).second && Settings.KDSERVER[0] != '\0') {
    if (CarIdQueue.size() >= kCarIdQueueLimit) {
      std::printf("Vehicle id queue full: id [%s] dropped\n", CarIdQueue.front().c_str());
      CarIdQueue.pop_front();
    }
    CarIdQueue.emplace_back(object_id);
  }
  LeaveCriticalSection(&DeviceLock);
}

void SetImeiState(const char* object_id, uint8_t state) {
  if (IsEmpty(object_id)) return;
  EnterCriticalSection(&DeviceLock);
  auto it = DeviceRegistry.find(object_id);
  if (it != DeviceRegistry.end()) it->second.state = state;
  LeaveCriticalSection(&DeviceLock);
}

const char* IsImeiRegistered(const char* id) { return Find(id) ? id : nullptr; }

uint8_t GetImeiState(const char* id) {
  const SAVEIMEIDATA* data = Find(id);
  return data ? data->state : 0;
}

uint32_t GetImeiTerminalId(const char* id) {
  const SAVEIMEIDATA* data = Find(id);
  return data ? data->terminal_id : 0;
}

void ClearDeviceRegistry() { DeviceRegistry.clear(); }

std::vector<std::string> PeekCarIds(size_t max) {
  EnterCriticalSection(&DeviceLock);
  size_t count = CarIdQueue.size() < max ? CarIdQueue.size() : max;
  std::vector<std::string> ids(CarIdQueue.begin(), CarIdQueue.begin() + static_cast<std::ptrdiff_t>(count));
  LeaveCriticalSection(&DeviceLock);
  return ids;
}

void RemoveCarIds(const std::vector<std::string>& ids) {
  EnterCriticalSection(&DeviceLock);
  // Comparing with the front skips ids dropped meanwhile: if a, b, c were peeked and a has been
  // dropped, a does not match b, then b and c are removed.
  for (const std::string& id : ids)
    if (!CarIdQueue.empty() && CarIdQueue.front() == id) CarIdQueue.pop_front();
  LeaveCriticalSection(&DeviceLock);
}
