// The registry as folders of the state store: one folder per key (named by
// the folded, escaped key name), the key's values in its ".values" file.
// Shared by the registry calls and the service manager, which keeps its
// service database where Windows keeps it (the Services key). Internal to
// the layer; every function expects the caller to hold store::Lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korda::win32::regstore {

struct Value {
  std::string name;  // as first written; compared without regard to case
  uint32_t type = 0;
  std::string data;  // the bytes as given, a text's terminating zero included
};

// The folder of a key: root is the predefined key's folder name
// ("HKEY_LOCAL_MACHINE"), path a backslash-separated subkey path.
std::string KeyFolder(const std::string& root, const std::string& path);
// The folder of a subkey below a key folder.
std::string Join(const std::string& folder, const std::string& subpath);

bool KeyExists(const std::string& folder);
// Creates the key and any missing parent; *created tells whether it was new.
bool CreateKey(const std::string& folder, bool* created);
// 0, 2 (ERROR_FILE_NOT_FOUND) when missing, 5 (ERROR_ACCESS_DENIED) when the
// key still has subkeys.
uint32_t DeleteKey(const std::string& folder);
bool DeleteTree(const std::string& folder);
// Folder names of the subkeys.
std::vector<std::string> Subkeys(const std::string& folder);

std::vector<Value> ReadValues(const std::string& folder);
bool GetValue(const std::string& folder, const std::string& name, Value* out);
bool SetValue(const std::string& folder, const Value& value);
bool RemoveValue(const std::string& folder, const std::string& name);  // false when absent

// Typed helpers for the service manager.
bool SetText(const std::string& folder, const std::string& name, const std::string& text, uint32_t type = 1);
bool SetDword(const std::string& folder, const std::string& name, uint32_t value);
std::string GetText(const std::string& folder, const std::string& name);
uint32_t GetDword(const std::string& folder, const std::string& name, uint32_t fallback);

}  // namespace korda::win32::regstore
