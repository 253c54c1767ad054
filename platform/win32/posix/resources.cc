// String tables compiled into the program, and the module handle.
#include "platform/win32/posix/resources.h"

#include <string.h>

#include <mutex>
#include <vector>

#include "platform/win32/portable.h"
#include "platform/win32/posix/errors.h"

namespace {

struct Tables {
  std::mutex mutex;  // guards entries
  std::vector<const KordaStringEntry*> entries;
};

// Never destroyed: registered before main, read while threads may run.
Tables& TheTables() {
  static Tables* tables = new Tables;
  return *tables;
}

// GetModuleHandleA(NULL) names the program itself: any non-null value works.
char module_marker;

}  // namespace

bool korda_RegisterStringTable(const KordaStringEntry* entries, size_t count) {
  Tables& tables = TheTables();
  std::lock_guard<std::mutex> lock(tables.mutex);
  for (size_t i = 0; i < count; ++i) tables.entries.push_back(&entries[i]);
  return true;
}

int LoadStringA(HINSTANCE, UINT id, LPSTR buffer, int buffer_size) {
  if (buffer == nullptr || buffer_size <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* text = nullptr;
  {
    Tables& tables = TheTables();
    std::lock_guard<std::mutex> lock(tables.mutex);
    for (const KordaStringEntry* entry : tables.entries) {
      if (entry->id == id) text = entry->text;  // the last registration wins
    }
  }
  if (text == nullptr) {
    buffer[0] = '\0';
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  // Cut to the buffer, always terminated, as Windows does.
  size_t length = strlen(text);
  if (length > (size_t)buffer_size - 1) length = (size_t)buffer_size - 1;
  memcpy(buffer, text, length);
  buffer[length] = '\0';
  SetLastError(ERROR_SUCCESS);
  return (int)length;
}

HMODULE GetModuleHandleA(LPCSTR module_name) {
  if (module_name != nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return &module_marker;
}

HMODULE GetModuleHandleW(LPCWSTR module_name) {
  if (module_name != nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return &module_marker;
}
