// The handle table. A HANDLE's value is ((generation << kIndexBits) | index)
// shifted left by 2, so it is never NULL, never INVALID_HANDLE_VALUE and
// never a small integer that a program might mistake for a descriptor.
#include "platform/win32/posix/handles.h"

#include <mutex>
#include <vector>

#include "platform/win32/posix/handle_table.h"

namespace korda::win32 {
namespace {

constexpr uintptr_t kIndexBits = 20;  // up to about a million open handles
constexpr uintptr_t kIndexMask = (uintptr_t{1} << kIndexBits) - 1;
constexpr uintptr_t kGenerationMask = (uintptr_t{1} << 32) - 1;

struct Slot {
  uintptr_t generation = 1;  // bumped on every close, so stale handles miss
  std::shared_ptr<KernelObject> object;
};

struct Table {
  std::mutex mutex;  // guards slots and free_slots
  std::vector<Slot> slots;
  std::vector<size_t> free_slots;
  size_t open = 0;
};

// Never destroyed: threads may still close handles while the process exits.
Table& TheTable() {
  static Table* table = new Table;
  return *table;
}

HANDLE Encode(size_t index, uintptr_t generation) {
  return reinterpret_cast<HANDLE>(((generation << kIndexBits) | index) << 2);
}

bool Decode(HANDLE handle, size_t* index, uintptr_t* generation) {
  uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  if (value == 0 || handle == INVALID_HANDLE_VALUE || (value & 3) != 0) return false;
  value >>= 2;
  *index = value & kIndexMask;
  *generation = value >> kIndexBits;
  return true;
}

}  // namespace

HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  size_t index;
  if (!table.free_slots.empty()) {
    index = table.free_slots.back();
    table.free_slots.pop_back();
  } else {
    if (table.slots.size() > kIndexMask) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    index = table.slots.size();
    table.slots.emplace_back();
  }
  Slot& slot = table.slots[index];
  slot.object = std::move(object);
  ++table.open;
  return Encode(index, slot.generation);
}

std::shared_ptr<KernelObject> FindHandle(HANDLE handle) {
  size_t index;
  uintptr_t generation;
  if (Decode(handle, &index, &generation)) {
    Table& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (index < table.slots.size() && table.slots[index].object && table.slots[index].generation == generation) {
      return table.slots[index].object;
    }
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle) {
  size_t index;
  uintptr_t generation;
  if (Decode(handle, &index, &generation)) {
    Table& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (index < table.slots.size() && table.slots[index].object && table.slots[index].generation == generation) {
      Slot& slot = table.slots[index];
      std::shared_ptr<KernelObject> object = std::move(slot.object);
      slot.object.reset();
      slot.generation = (slot.generation + 1) & kGenerationMask;
      if (slot.generation == 0) slot.generation = 1;
      table.free_slots.push_back(index);
      --table.open;
      return object;
    }
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

size_t OpenHandleCount() {
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.open;
}

}  // namespace korda::win32

BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<korda::win32::KernelObject> object = korda::win32::RemoveHandle(handle);
  if (!object) return FALSE;
  object->OnClose();
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
