// The reading of a PutCoord text that both services share. Each program's
// ParsePutCoord is a thin wrapper that chooses what differs: the keyword
// order of full mode, how the ObjectID is cleaned, the time reader and what
// the filled record is handed to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/putcoord/put_coord.h"

// Attribute keywords of full mode. An attribute counts for the first
// keyword of the reading's order that its name contains.
enum class CoordKeyword {
  kTime, kLon, kLat, kAlt, kSpeed, kDir, kValid, kMotion, kMileage, kDist, kOnline, kInpnum, kOutnum, kNum, kVal
};

struct PutCoordReading {
  const CoordKeyword* keywords = nullptr;
  size_t keyword_count = 0;
  // Bytes deleted from the ObjectID, which is then trimmed of blanks; null
  // takes the ObjectID as written.
  const char* object_id_removed = nullptr;
  // Reads a time attribute into the record's time fields.
  void (*read_time)(const char* text, COORDRECORD& record, int8_t hour_offset, int8_t minute_offset) = nullptr;
  // Full mode: whether the record can be handed over (a missing or closed
  // database connection, a missing settings copy: no) and the hand-over,
  // whose 0 is success.
  bool can_hand_over = false;
  int (*hand_over)(COORDRECORD& record, void* context) = nullptr;
  void* context = nullptr;
};

constexpr int kPutCoordNotXml = -3;
constexpr int kPutCoordHandOverFailed = 999999;

// Reads text in check mode (full == false: the envelope and the ObjectID)
// or full mode (the record, then the hand-over). Returns 0, -1 (a null text,
// *object_id not null on entry, full mode that cannot hand over, no
// soapenv:Envelope/soapenv:Body/ws:PutCoord path), -3 for a text that is not
// well-formed XML, or 999999 when the hand-over failed. On 0 *object_id
// gets the ObjectID text (null without an ObjectID element), released with
// free(); on any other result nothing is handed over. *status (when given)
// gets 0 once the envelope path was found, else -1.
int ReadPutCoord(const char* text, char** object_id, int16_t* status, int8_t hour_offset, int8_t minute_offset,
                 bool full, const PutCoordReading& reading);

// The numeric conversions of full mode: leading blanks, a sign, digits
// (and for numbers with a fraction an exponent) up to the first other
// character, 0 when nothing can be read; results outside a field's range
// are clamped to it.
int16_t CoordShort(const char* text);   // speed and dir: truncated toward zero
uint8_t CoordByte(const char* text);    // valid, dist and online
double CoordDouble(const char* text);
