/*
 * Turns a queued PutCoord text into a geo-object update. Both parse functions give ReadPutCoord a
 * callback and a context holding the connection; the callback passes the record to
 * WriteCoordRecord, which derives the key and calls UpdateGeoObject. The write's result travels
 * back through the same context.
 */
#include "services/KDRadiation/coord_record.h"

#include <cstring>

#include "services/KDRadiation/geo_writer.h"
#include "services/KDRadiation/radiation_put_coord.h"
#include "services/KDRadiation/settings.h"
#include "services/common/text_helpers.h"

namespace {

// A set of bytes, not a pattern: each one is deleted wherever it stands.
const char kKeyRemoved[] = "!'\"/%^*()+,-.?&:;= ";

// Starts at 0 and changes only in HandOver, so 0 also means that no record was handed over.
struct HandOverContext {
  OdbcConnection* connection;
  int written;
};

int HandOver(COORDRECORD& record, void* context) {
  HandOverContext* hand_over = static_cast<HandOverContext*>(context);
  hand_over->written = WriteCoordRecord(&record, hand_over->connection);
  return hand_over->written;
}

bool IsOpen(const OdbcConnection* connection) { return connection && connection->connected; }

}  // namespace

int ParsePutCoord(const char* text, char** object_id, int16_t* status, int8_t hour_offset, int8_t minute_offset,
                  int mode, OdbcConnection* connection) {
  // The reading keeps a pointer to this local, so it must not be used after the function returns.
  HandOverContext context = {connection, 0};
  PutCoordReading reading = RadiationPutCoordReading(IsOpen(connection), HandOver, &context);
  return ReadPutCoord(text, object_id, status, hour_offset, minute_offset, mode != 0, reading);
}

int ParsePutCoordWriting(const char* text, char** object_id, int16_t* status, int8_t hour_offset,
                         int8_t minute_offset, OdbcConnection* connection, int* written) {
  HandOverContext context = {connection, 0};
  PutCoordReading reading = RadiationPutCoordReading(IsOpen(connection), HandOver, &context);
  int result = ReadPutCoord(text, object_id, status, hour_offset, minute_offset, true, reading);
  // Set whatever the reading returned, so a caller can tell the write's own code from the general
  // result.
  if (written) *written = context.written;
  return result;
}

// With n = 8, "AB/12" is shorter and gives "12"; "RAD-000172" is longer, is cut to "D-000172" and
// cleaned to "D000172". An id of exactly n characters is kept whole before cleaning.
std::string GeoObjectKey(const char* object_id, int n) {
  std::string key = object_id ? object_id : "";
  if (n < 0) n = 8;
  const size_t length = key.size();
  if (!key.empty()) {
    size_t slash = key.find_last_of("/\\");
    if (static_cast<int>(length) < n && slash != std::string::npos && slash + 1 < length) {
      key = key.substr(slash + 1);
    } else if (static_cast<int>(length) > n && n != 0) {
      key = key.substr(length - static_cast<size_t>(n));
    }
  }
  Trim(key);
  std::string cleaned;
  for (char c : key) {
    // strchr also finds the terminator of the set, hence the separate test for a zero character.
    if (!std::strchr(kKeyRemoved, c) || c == '\0') cleaned += c;
  }
  Trim(cleaned);
  return cleaned;
}

int WriteCoordRecord(COORDRECORD* record, OdbcConnection* connection) {
  if (!record || !IsOpen(connection)) return -1;
  std::string key = GeoObjectKey(record->ObjectID, GetDeviceWithoutPrefixLen());
  // A time reader that could not read the time leaves the fields at zero;
  // no database takes that date, so the message can never be written.
  if (!key.empty() && record->month == 0) return kCoordBadTime;
  return UpdateGeoObject(key.c_str(), record, connection);
}
