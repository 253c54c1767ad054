/*
 * Maps registry keys to directories and a key's values to lines of one text file inside its
 * directory. Paths come from KeyFolder and Join, which the other functions take as plain folder
 * strings. Each change to a value reads the whole list, edits it in memory and writes the whole
 * file again, so the caller's lock must span the full call or a concurrent change would be lost.
 * The typed helpers at the end only convert between text or numbers and the raw bytes of a Value.
 */
#include "platform/win32/posix/registry_store.h"

#include <cstddef>
#include <cstring>

#include "platform/win32/posix/store.h"

namespace korda::win32::regstore {
namespace {

// The leading dot matches the names that Subkeys skips.
const char kValuesFile[] = ".values";

// Hex digits keep tabs, newlines and zero bytes in names and data from clashing with the file's
// separators. The unsigned char matters: a negative char would index outside digits.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Reverses Hex, two digits per byte; an odd digit at the end is dropped.
std::string Unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

// One line per value: name in hex, type in decimal, data in hex. A value "A" of type 4 with bytes
// 01 00 00 00 becomes "41", "4" and "01000000", separated by tabs.
bool WriteValues(const std::string& folder, const std::vector<Value>& values) {
  std::string text;
  for (const Value& v : values)
    text += Hex(v.name) + "\t" + std::to_string(v.type) + "\t" + Hex(v.data) + "\n";
  return store::WriteAtomic(folder + "/" + kValuesFile, text);
}

}  // namespace

std::string Join(const std::string& folder, const std::string& subpath) {
  std::string out = folder;
  size_t pos = 0;
  // The <= lets an empty subpath, or one ending in a backslash, make a last pass with an empty
  // part, which is skipped like the one between doubled backslashes. So "A\\B\" gives the same
  // folder as "A\B".
  while (pos <= subpath.size()) {
    size_t end = subpath.find('\\', pos);
    if (end == std::string::npos) end = subpath.size();
    std::string part = subpath.substr(pos, end - pos);
    if (!part.empty()) out += "/" + store::FileNameFor(part);
    pos = end + 1;
  }
  return out;
}

std::string KeyFolder(const std::string& root, const std::string& path) {
  return Join(store::Root() + "/registry/" + root, path);
}

bool KeyExists(const std::string& folder) { return store::IsDirectory(folder); }

// Existence has to be read before MakeDirs, after which the folder would look old in either case.
bool CreateKey(const std::string& folder, bool* created) {
  *created = !KeyExists(folder);
  return store::MakeDirs(folder);
}

uint32_t DeleteKey(const std::string& folder) {
  if (!KeyExists(folder)) return 2;
  // RemoveTree would take the subkeys along, so they are checked first; the key's values go with
  // its folder.
  if (!Subkeys(folder).empty()) return 5;
  return store::RemoveTree(folder) ? 0 : 5;
}

bool DeleteTree(const std::string& folder) { return store::RemoveTree(folder); }

std::vector<std::string> Subkeys(const std::string& folder) {
  std::vector<std::string> keys;
  for (const std::string& n : store::ListDirectory(folder))
    if (n[0] != '.' && store::IsDirectory(folder + "/" + n)) keys.push_back(n);
  return keys;
}

std::vector<Value> ReadValues(const std::string& folder) {
  std::vector<Value> values;
  std::string text;
  // CreateKey makes only the folder, so a key without a values file simply has no values yet.
  if (!store::ReadAll(folder + "/" + kValuesFile, &text)) return values;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // When no tab is found, t1 + 1 wraps to 0 and the second search is harmless; the next line
    // rejects the result.
    size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
    if (t1 == std::string::npos || t2 == std::string::npos) continue;  // torn line: skip it
    Value v;
    v.name = Unhex(line.substr(0, t1));
    v.type = static_cast<uint32_t>(std::stoul(line.substr(t1 + 1, t2 - t1 - 1)));
    v.data = Unhex(line.substr(t2 + 1));
    values.push_back(v);
  }
  return values;
}

bool GetValue(const std::string& folder, const std::string& name, Value* out) {
  for (const Value& v : ReadValues(folder)) {
    if (store::Fold(v.name) == store::Fold(name)) {
      *out = v;
      return true;
    }
  }
  return false;
}

bool SetValue(const std::string& folder, const Value& value) {
  if (!KeyExists(folder)) return false;
  std::vector<Value> values = ReadValues(folder);
  bool replaced = false;
  for (Value& v : values) {
    // Only type and data change, so the name keeps its first spelling: writing "PATH" over "Path"
    // leaves "Path".
    if (store::Fold(v.name) == store::Fold(value.name)) {
      v.type = value.type;
      v.data = value.data;
      replaced = true;
    }
  }
  if (!replaced) values.push_back(value);
  return WriteValues(folder, values);
}

bool RemoveValue(const std::string& folder, const std::string& name) {
  std::vector<Value> values = ReadValues(folder);
  for (size_t i = 0; i < values.size(); ++i) {
    if (store::Fold(values[i].name) == store::Fold(name)) {
      values.erase(values.begin() + static_cast<std::ptrdiff_t>(i));
      return WriteValues(folder, values);
    }
  }
  return false;
}

bool SetText(const std::string& folder, const std::string& name, const std::string& text, uint32_t type) {
  // The terminator is stored as part of the data: "ab" takes three bytes. GetText cuts at the
  // first zero and also accepts data without one.
  return SetValue(folder, Value{name, type, text + std::string(1, '\0')});
}

bool SetDword(const std::string& folder, const std::string& name, uint32_t value) {
  std::string data(4, '\0');
  // Stored in the machine's own byte order, which GetDword reads back the same way.
  std::memcpy(&data[0], &value, 4);
  return SetValue(folder, Value{name, 4, data});
}

std::string GetText(const std::string& folder, const std::string& name) {
  Value v;
  if (!GetValue(folder, name, &v)) return "";
  std::string text = v.data;
  if (size_t z = text.find('\0'); z != std::string::npos) text.resize(z);
  return text;
}

uint32_t GetDword(const std::string& folder, const std::string& name, uint32_t fallback) {
  Value v;
  // A missing value, another type or a length other than four bytes yields the fallback, so the
  // copy below has exactly four bytes to read.
  if (!GetValue(folder, name, &v) || v.type != 4 || v.data.size() != 4) return fallback;
  uint32_t value;
  std::memcpy(&value, v.data.data(), 4);
  return value;
}

}  // namespace korda::win32::regstore
