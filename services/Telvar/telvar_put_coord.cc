/*
 * Plugs Telvar's own rules into the shared ReadPutCoord. ParsePutCoord fills a PutCoordReading
 * with the keywords, the time reader and a hand-over callback; in full mode the finished record
 * passes through that callback to SendCoordToEgts, which forms the id and calls TryProcessEgts.
 * The callback's arguments travel in a HandOver on ParsePutCoord's stack, so that pointer must not
 * be kept after the call.
 */
#include "services/Telvar/telvar_put_coord.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "services/Telvar/egts_exchange.h"

namespace {

// 3000-12-31 23:59:59 UTC.
constexpr int64_t kLastConvertibleTime = 32535215999;

constexpr CoordKeyword kTelvarKeywords[] = {
    CoordKeyword::kTime,    CoordKeyword::kLon,  CoordKeyword::kAlt,    CoordKeyword::kLat,
    CoordKeyword::kSpeed,   CoordKeyword::kDir,  CoordKeyword::kValid,  CoordKeyword::kMotion,
    CoordKeyword::kMileage, CoordKeyword::kDist, CoordKeyword::kOnline, CoordKeyword::kInpnum,
    CoordKeyword::kOutnum,  CoordKeyword::kNum,  CoordKeyword::kVal,
};

struct HandOver {
  const EGTSSETTINGS* settings;
  const char* label;
  EGTSCONNECTION* connection;
  uint16_t record_number;
  int8_t hour_offset, minute_offset;
};

int HandToExchange(COORDRECORD& record, void* context) {
  auto* to = static_cast<HandOver*>(context);
  return SendCoordToEgts(&record, to->settings, to->label, to->hour_offset, to->minute_offset, to->connection,
                         to->record_number);
}

}  // namespace

void ParseCoordTime(const char* text, COORDRECORD& record, int8_t hour_offset, int8_t minute_offset) {
  if (!text) return;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // One number is enough, and the fields not read stay 0. For "2026" alone, month 0 and day 0 then
  // carry back to 30 November 2025. An empty text gives EOF, which is below 1 as well.
  if (std::sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2dZ", &year, &month, &day, &hour, &minute, &second) < 1) return;
  struct tm fields = {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  // May leave the range 0 to 23; mktime carries it over. Hour 23 with an offset of 3 becomes 26,
  // which is 02:00 on the next day.
  fields.tm_hour = hour + hour_offset;
  fields.tm_min = minute + minute_offset;
  fields.tm_sec = second;
  // Tells mktime to take the fields as standard time. localtime below applies daylight saving, so
  // where it is in force 12:00 comes back as 13:00.
  fields.tm_isdst = 0;
  time_t instant = mktime(&fields);
  if (instant == static_cast<time_t>(-1)) return;
  // The range the Windows runtime converts: outside it a 64-bit mktime
  // gives an instant that no position can have (a date of year 0 or 1969),
  // so the record keeps no time and goes out with the time it is sent.
  if (static_cast<int64_t>(instant) < 0 || static_cast<int64_t>(instant) > kLastConvertibleTime) return;
  struct tm local;
  {
    // localtime's result is shared on POSIX runtimes.
    static std::mutex localtime_lock;
    std::lock_guard<std::mutex> hold(localtime_lock);
    const struct tm* broken = std::localtime(&instant);
    if (!broken) return;
    // Copied while the lock is held, since the next localtime call may overwrite the shared
    // result.
    local = *broken;
  }
  record.year = local.tm_year + 1900;
  record.month = static_cast<uint8_t>(local.tm_mon + 1);
  record.day = static_cast<uint8_t>(local.tm_mday);
  record.hour = static_cast<uint8_t>(local.tm_hour);
  record.minute = static_cast<uint8_t>(local.tm_min);
  record.second = static_cast<uint8_t>(local.tm_sec);
  record.milliseconds = 0;
}

int ParsePutCoord(const char* text, char** object_id, int16_t* status, int8_t hour_offset, int8_t minute_offset,
                  bool full, const EGTSSETTINGS* settings, const char* label, EGTSCONNECTION* connection,
                  uint16_t record_number) {
  HandOver to = {settings, label, connection, record_number, hour_offset, minute_offset};
  PutCoordReading reading;
  reading.keywords = kTelvarKeywords;
  reading.keyword_count = sizeof kTelvarKeywords / sizeof kTelvarKeywords[0];
  reading.object_id_removed = nullptr;  // the ObjectID as written
  reading.read_time = ParseCoordTime;
  // Without settings there is nothing to send with, so the reader is told that it cannot hand
  // over.
  reading.can_hand_over = settings != nullptr;
  reading.hand_over = HandToExchange;
  reading.context = &to;
  return ReadPutCoord(text, object_id, status, hour_offset, minute_offset, full, reading);
}

std::string FormEgtsId(const std::string& object_id, const std::string& label, int16_t id_length) {
  if (label.empty()) return object_id;
  const std::size_t n = object_id.size();
  const std::size_t length = id_length < 0 ? 8 : static_cast<std::size_t>(id_length);
  std::string cut = object_id;
  std::size_t slash = object_id.find_last_of("/\\");
  // With a length of 8, "veh/123" has 7 characters and becomes "123", while "1234567890" becomes
  // "34567890". An id of exactly 8 characters, or a shorter one without a slash, stays whole, and
  // so does any id when the length is 0.
  if (n < length && slash != std::string::npos && slash + 1 < n) {
    cut = object_id.substr(slash + 1);
  } else if (n > length && length != 0) {
    cut = object_id.substr(n - length);
  }
  return label + cut;
}

int SendCoordToEgts(COORDRECORD* record, const EGTSSETTINGS* settings, const char* label, int8_t /*hour_offset*/,
                    int8_t /*minute_offset*/, EGTSCONNECTION* connection, uint16_t record_number) {
  if (!record) return -1;
  // settings is dereferenced just below, so null gets its own code, apart from the -1 for a
  // missing record.
  if (!settings) return -13;
  // A null label counts as no label when the id is formed, yet it is passed on to TryProcessEgts
  // unchanged.
  std::string id = FormEgtsId(record->ObjectID, label ? label : "", settings->device_without_prefix_len);
  return TryProcessEgts(id.c_str(), record, settings, label, connection, record_number);
}
