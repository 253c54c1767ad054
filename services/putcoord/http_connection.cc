/*
 * Loads the HTTP connection records from a settings file and owns their memory. ReadConnections
 * scans the file for lines that hold the section word, and ReadConnectionSettings then fetches
 * that section's values through the Windows profile call, so the file is read both as lines and as
 * settings. The records go into a list under keys counted from 0, which GetConnection looks up and
 * FreeConnections walks.
 */
#include "services/putcoord/http_connection.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "frame/http_auth.h"
#include "frame/safe_number.h"
#include "services/putcoord/digest_nonces.h"

PORTLIST* ConnectionList = nullptr;

namespace {

constexpr char kSectionWord[] = "HTTP_CONNECTION";
constexpr int kValueSize = 255;  // values of at most 254 characters

// A missing key and an empty value both come back as an empty string.
std::string ReadValue(const char* section, const char* key, const char* path) {
  char value[kValueSize] = {};
  GetPrivateProfileStringA(section, key, "", value, kValueSize, path);
  return value;
}

char* HeapCopy(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

wchar_t* Widen(const std::string& text) {
  wchar_t* wide = static_cast<wchar_t*>(std::malloc((text.size() + 1) * sizeof(wchar_t)));
  if (!wide) return nullptr;
  // Each byte becomes the character of the same number, without a code page. The unsigned step
  // prevents sign extension: byte 0xE9 gives 0x00E9, not 0xFFE9.
  for (size_t i = 0; i < text.size(); ++i) wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
  wide[text.size()] = L'\0';
  return wide;
}

}  // namespace

void FreeConnection(HTTPCONNECTION* connection) {
  if (!connection) return;
  // The nonces are remembered by this record's address, so they must go before the address can be
  // used again.
  ForgetDigestNonces(connection);
  std::free(connection->AuthName);
  std::free(connection->URL);
  std::free(connection->Opaque);
  std::free(connection->Password);
  std::free(connection->Realm);
  std::free(connection->LogFile);
  std::free(connection);
}

void ReadConnectionSettings(const char* line, HTTPCONNECTION** connection, const char* path) {
  if (!line || !connection || !path) return;
  char* suffix = GetHeaderField(line, kSectionWord);
  if (!suffix) return;
  // A suffix of "3" gives the section HTTP_CONNECTION3.
  std::string section = std::string(kSectionWord) + suffix;
  std::free(suffix);

  const char* s = section.c_str();
  std::string auth_type = ReadValue(s, "AuthType", path);
  std::string auth_name = ReadValue(s, "AuthName", path);
  std::string realm = ReadValue(s, "Realm", path);
  std::string password = ReadValue(s, "Password", path);
  std::string url = ReadValue(s, "URL", path);
  std::string opaque = ReadValue(s, "Opaque", path);
  std::string debug = ReadValue(s, "Debug", path);
  std::string change_prefix = ReadValue(s, "ChangePrefix", path);
  std::string prefix = ReadValue(s, "Prefix", path);
  std::string log_file = ReadValue(s, "LogFile", path);
  std::string truncate = ReadValue(s, "TruncateLogSizeKB", path);

  // Zeroed memory leaves the pointers null, so FreeConnection can release a half-filled record.
  auto* record = static_cast<HTTPCONNECTION*>(std::calloc(1, sizeof(HTTPCONNECTION)));
  if (!record) return;
  int type = SafeAtoi(auth_type.c_str());
  // Numbers other than 1 and 2 become 0. AuthTypeKnown keeps the difference: "7" gives type 0 with
  // the flag false, while an empty value gives type 0 with the flag true.
  record->AuthType = type == 2 ? 2 : type == 1 ? 1 : 0;
  record->AuthTypeKnown = auth_type.empty() || auth_type == "0" || auth_type == "1" || auth_type == "2";
  record->Debug = SafeAtoi(debug.c_str());
  // Only the low byte is kept, so 256 becomes 0.
  record->ChangePrefix = static_cast<BYTE>(SafeAtoi(change_prefix.c_str()) & 0xFF);
  // A prefix longer than the field is cut to fit, with its closing zero.
  std::snprintf(record->Prefix, sizeof record->Prefix, "%s", prefix.c_str());
  record->TruncateLogSizeKB = SafeAtoi(truncate.c_str());
  record->AuthName = HeapCopy(auth_name);
  record->Realm = HeapCopy(realm);
  record->Password = HeapCopy(password);
  record->Opaque = HeapCopy(opaque);
  record->LogFile = HeapCopy(log_file);
  record->URL = Widen(url);
  // One failed copy discards the whole record, and the caller's pointer keeps its old value.
  if (!record->AuthName || !record->Realm || !record->Password || !record->Opaque || !record->LogFile ||
      !record->URL) {
    FreeConnection(record);
    return;
  }
  *connection = record;
}

int ReadConnections(const char* path, PORTLIST** list) {
  if (!path || !list) return -1;
  FILE* file = std::fopen(korda::NativePath(path).c_str(), "rb");
  if (!file) return -2;
  PORTLIST* connections = new (std::nothrow) PORTLIST();
  int count = 0;
  char line[kValueSize];
  // When the list could not be allocated the loop is skipped and the result is 0, as for a file
  // without connections.
  while (connections && std::fgets(line, kValueSize, file)) {
    if (!std::strstr(line, kSectionWord)) continue;
    HTTPCONNECTION* connection = nullptr;
    ReadConnectionSettings(line, &connection, path);
    if (!connection) continue;
    PORTITEM item;
    // A key is used up only for a record that was read, so the keys run from 0 to count - 1
    // without gaps; FreeConnections depends on this.
    item.key = count++;
    item.record = connection;
    connections->Add(item);
  }
  std::fclose(file);
  // The caller's list pointer is set only when there is at least one connection; on 0 or a
  // negative result it is unchanged.
  if (count > 0) {
    *list = connections;
  } else {
    delete connections;
  }
  return count;
}

// The result still belongs to the list and is gone after FreeConnections.
HTTPCONNECTION* GetConnection(int index) {
  if (index < 0 || !ConnectionList || ConnectionList->GetCount() == 0) return nullptr;
  return static_cast<HTTPCONNECTION*>(ConnectionList->Find(index).record);
}

void FreeConnections(PORTLIST* list) {
  if (!list) return;
  // The records are released here one by one, before the items that point to them are cleared.
  for (int32_t key = 0; key < list->GetCount(); ++key) {
    FreeConnection(static_cast<HTTPCONNECTION*>(list->Find(key).record));
  }
  list->Clear();
  delete list;
}
