// Registry calls over the store's folders (registry_store.h).
#include "platform/win32/posix/registry.h"

#include <cstring>
#include <string>

#include "platform/win32/posix/faults.h"
#include "platform/win32/posix/handle_table.h"
#include "platform/win32/posix/registry_store.h"
#include "platform/win32/posix/store.h"

namespace {

namespace regstore = korda::win32::regstore;
namespace store = korda::win32::store;
namespace faults = korda::win32::faults;

// Holds only the key's path, nothing kept open in the store, so a key can be deleted while handles
// to it remain. That is why the calls that use a handle's folder test KeyExists under the lock and
// answer ERROR_KEY_DELETED.
struct Key : korda::win32::KernelObject {
  std::string folder;  // the key's folder in the store
  REGSAM access = 0;
};

// The folder of an open or predefined key; empty for an invalid handle.
std::string FolderOf(HKEY key, REGSAM* access) {
  uintptr_t v = reinterpret_cast<uintptr_t>(key);
  static const char* const roots[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                      "HKEY_USERS"};
  // The predefined handles are plain numbers, not entries of the handle table, and index roots
  // directly: 0x80000002 - 0x80000000 = 2 picks "HKEY_LOCAL_MACHINE". The order of roots must
  // therefore match the constants in registry.h.
  if (v >= 0x80000000u && v <= 0x80000003u) {
    *access = KEY_ALL_ACCESS;
    std::string folder = regstore::KeyFolder(roots[v - 0x80000000u], "");
    store::MakeDirs(folder);  // the predefined keys always exist
    // So does the Application event log's key, which the installers use.
    if (v == 0x80000002u)
      store::MakeDirs(regstore::Join(folder, "System\\CurrentControlSet\\Services\\Eventlog\\Application"));
    return folder;
  }
  auto k = korda::win32::FindHandleAs<Key>(key);
  // The empty string is the failure signal that callers turn into ERROR_INVALID_HANDLE; *access is
  // then left as the caller set it.
  if (!k) return "";
  *access = k->access;
  return k->folder;
}

// Common body of RegOpenKeyExA and RegCreateKeyExA; create selects between them, and function is
// the name under which an injected fault is looked up.
LSTATUS Open(HKEY key, LPCSTR subkey, REGSAM access, PHKEY result, bool create, LPDWORD disposition,
             const char* function) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  REGSAM parent_access = 0;
  std::string parent = FolderOf(key, &parent_access);
  if (parent.empty()) return ERROR_INVALID_HANDLE;
  // With a null or empty subkey Join adds nothing, so the caller gets a second handle to the same
  // key.
  std::string sub = subkey ? subkey : "";
  if (!sub.empty() && sub[0] == '\\') return ERROR_BAD_PATHNAME;
  uint32_t injected;
  // Asked before the lock is taken, so an injected error returns without the subkey being looked
  // up or created.
  if (faults::Injected(function, sub.c_str(), &injected)) return static_cast<LSTATUS>(injected);
  std::string folder = regstore::Join(parent, sub);
  store::Lock lock;
  // Must come before CreateKey, which also makes missing parents: without this test, creating a
  // subkey through a stale handle would bring the deleted parent back.
  if (!regstore::KeyExists(parent)) return ERROR_KEY_DELETED;
  if (create) {
    bool created = false;
    if (!regstore::CreateKey(folder, &created)) return ERROR_ACCESS_DENIED;
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  } else if (!regstore::KeyExists(folder)) {
    return ERROR_FILE_NOT_FOUND;
  }
  auto k = std::make_shared<Key>();
  k->folder = folder;
  // The mask asked for here is what the value calls later test; it is fixed for the life of the
  // handle.
  k->access = access;
  HANDLE h = korda::win32::AddHandle(k);
  if (!h) return ERROR_NOT_ENOUGH_MEMORY;
  *result = static_cast<HKEY>(h);
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS WINAPI RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD, REGSAM access, PHKEY result) {
  return Open(key, subkey, access, result, false, nullptr, "RegOpenKeyExA");
}

LSTATUS WINAPI RegCreateKeyExA(HKEY key, LPCSTR subkey, DWORD, LPSTR, DWORD, REGSAM access,
                               LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
  // Only a null subkey is refused; an empty one goes on and reopens the key itself.
  if (!subkey) return ERROR_INVALID_PARAMETER;
  return Open(key, subkey, access, result, true, disposition, "RegCreateKeyExA");
}

LSTATUS WINAPI RegSetValueExA(HKEY key, LPCSTR value_name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  REGSAM access = 0;
  std::string folder = FolderOf(key, &access);
  if (folder.empty()) return ERROR_INVALID_HANDLE;
  if (!(access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if (size > 0 && !data) return ERROR_NOACCESS;
  // A null name and an empty name both mean the key's unnamed value, stored under "".
  std::string name = value_name ? value_name : "";
  uint32_t injected;
  if (faults::Injected("RegSetValueExA", name.c_str(), &injected)) return static_cast<LSTATUS>(injected);
  // The length comes from size alone, so zero bytes inside the data and a text's terminator are
  // kept: "ab" passed with size 3 is stored as three bytes.
  regstore::Value v{name, type, std::string(reinterpret_cast<const char*>(data), size)};
  store::Lock lock;
  if (!regstore::KeyExists(folder)) return ERROR_KEY_DELETED;
  return regstore::SetValue(folder, v) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Serves both the size question (data null) and the read itself. The value is copied into v under
// the lock, and the caller's buffers are filled after the lock is released.
LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD, LPDWORD type, LPBYTE data,
                                LPDWORD size) {
  REGSAM access = 0;
  std::string folder = FolderOf(key, &access);
  if (folder.empty()) return ERROR_INVALID_HANDLE;
  if (!(access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  if (data && !size) return ERROR_INVALID_PARAMETER;
  regstore::Value v;
  {
    store::Lock lock;
    if (!regstore::KeyExists(folder)) return ERROR_KEY_DELETED;
    if (!regstore::GetValue(folder, value_name ? value_name : "", &v)) return ERROR_FILE_NOT_FOUND;
  }
  if (type) *type = v.type;
  DWORD needed = static_cast<DWORD>(v.data.size());
  if (!data) {
    if (size) *size = needed;
    return ERROR_SUCCESS;
  }
  // The caller's capacity must be saved before *size is overwritten. For a 10-byte value and a
  // 4-byte buffer, *size becomes 10, data stays untouched and ERROR_MORE_DATA is returned, so the
  // caller can retry with enough room.
  DWORD room = *size;
  *size = needed;
  if (room < needed) return ERROR_MORE_DATA;
  std::memcpy(data, v.data.data(), needed);
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegDeleteValueA(HKEY key, LPCSTR value_name) {
  REGSAM access = 0;
  std::string folder = FolderOf(key, &access);
  if (folder.empty()) return ERROR_INVALID_HANDLE;
  if (!(access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  store::Lock lock;
  if (!regstore::KeyExists(folder)) return ERROR_KEY_DELETED;
  return regstore::RemoveValue(folder, value_name ? value_name : "") ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LSTATUS WINAPI RegDeleteKeyA(HKEY key, LPCSTR subkey) {
  REGSAM access = 0;
  std::string parent = FolderOf(key, &access);
  if (parent.empty()) return ERROR_INVALID_HANDLE;
  std::string sub = subkey ? subkey : "";
  // An empty subkey would make Join return the parent's own folder, and the delete would then hit
  // the open key itself.
  if (sub.empty()) return ERROR_INVALID_PARAMETER;
  uint32_t injected;
  if (faults::Injected("RegDeleteKeyA", sub.c_str(), &injected)) return static_cast<LSTATUS>(injected);
  store::Lock lock;
  // DeleteKey answers in Windows error numbers (0, 2 or 5), so a cast is enough.
  return static_cast<LSTATUS>(regstore::DeleteKey(regstore::Join(parent, sub)));
}

LSTATUS WINAPI RegCloseKey(HKEY key) {
  uintptr_t v = reinterpret_cast<uintptr_t>(key);
  if (v >= 0x80000000u && v <= 0x80000003u) return ERROR_SUCCESS;
  // Asking for the Key type first keeps a handle of another kind from being removed from the
  // shared table here.
  if (!korda::win32::FindHandleAs<Key>(key)) return ERROR_INVALID_HANDLE;
  korda::win32::RemoveHandle(key);
  return ERROR_SUCCESS;
}
