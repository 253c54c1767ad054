#include "services/KDRadiation/radiation_put_coord.h"

#include <cstdio>
#include <string>
#include <vector>

#include "frame/safe_number.h"
#include "frame/utc_time.h"
#include "services/common/text_helpers.h"

const char kRadiationObjectIdRemoved[] = "!?&@:%'\"/^*+-";

namespace {

constexpr CoordKeyword kRadiationKeywords[] = {
    CoordKeyword::kTime,  CoordKeyword::kLon,    CoordKeyword::kLat,    CoordKeyword::kAlt,
    CoordKeyword::kSpeed, CoordKeyword::kDir,    CoordKeyword::kValid,  CoordKeyword::kMotion,
    CoordKeyword::kDist,  CoordKeyword::kOnline, CoordKeyword::kInpnum, CoordKeyword::kOutnum,
    CoordKeyword::kNum,   CoordKeyword::kVal,
};

// 3000-12-31 23:59:59 UTC, the last second the Windows runtime breaks down.
constexpr int64_t kLastBreakableTime = 32535215999;

}  // namespace

void ParseCoordTime(const char* text, COORDRECORD& record, int8_t hour_offset, int8_t minute_offset) {
  if (!text) return;
  // ParseIsoTime gives 0 for a text it cannot read and counts no days for
  // a year before 1970: either would pass as a time of 1970. Such a time
  // leaves the fields untouched, so the record counts as one without a time.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (std::sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second) != 6) return;
  const int64_t read = ParseIsoTime(text);
  const bool first_second = year == 1970 && month == 1 && day == 1 && hour == 0 && minute == 0 && second == 0;
  if (year < 1970 || (read == 0 && !first_second)) return;
  int64_t time = read + hour_offset * 3600 + minute_offset * 60;
  if (time < 0 || time > kLastBreakableTime) return;
  TIMEPARTS parts = BreakDownUtc(time);
  record.year = parts.year;
  record.month = static_cast<uint8_t>(parts.month);
  record.day = static_cast<uint8_t>(parts.day);
  record.hour = parts.hour;
  record.minute = parts.min;
  record.second = parts.sec;

  std::vector<std::string> pieces = SplitString(text, ".");
  if (pieces.size() == 1) {
    record.milliseconds = 0;
  } else if (pieces.size() == 2) {
    std::vector<std::string> fraction = SplitString(pieces[1], "Z");
    if (fraction.size() == 1) {
      // A negative value counts as above 999, as does any large one (its
      // low 16 bits would give a wrong small number).
      int value = SafeAtoi(fraction[0].c_str());
      record.milliseconds = static_cast<uint16_t>(value < 0 || value > 999 ? 999 : value);
    }
  }
}

PutCoordReading RadiationPutCoordReading(bool can_hand_over, int (*hand_over)(COORDRECORD&, void*), void* context) {
  PutCoordReading reading;
  reading.keywords = kRadiationKeywords;
  reading.keyword_count = sizeof kRadiationKeywords / sizeof kRadiationKeywords[0];
  reading.object_id_removed = kRadiationObjectIdRemoved;
  reading.read_time = ParseCoordTime;
  reading.can_hand_over = can_hand_over;
  reading.hand_over = hand_over;
  reading.context = context;
  return reading;
}
