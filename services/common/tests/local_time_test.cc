#include "services/common/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Pins the process's time zone for one case and restores it after.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

struct Case {
  const char* zone;
  const char* text;  // nullptr: no text
  int16_t minutes;
  const char* utc;   // LocalToUtcText
  int64_t epoch;     // LocalTimeToEpoch
};

// 2016-03-01 00:00:00 UTC is 1456790400.
const Case kCases[] = {
    {"UTC", "2016-03-01 12:30:45", 0, "2016-03-01 12:30:45", 1456835445},
    {"Europe/Moscow", "2016-03-01 12:30:45", 0, "2016-03-01 09:30:45", 1456824645},
    // The alarm database's text with fractions: PostgreSQL's and Firebird's.
    {"Europe/Moscow", "2016-03-01 12:30:45.123", 0, "2016-03-01 09:30:45", 1456824645},
    {"Europe/Moscow", "2016-03-01 12:30:45.1230", 0, "2016-03-01 09:30:45", 1456824645},
    // A UTC text read as local and corrected by minus the zone's bias (-180)
    // gives back the true second.
    {"Europe/Moscow", "2016-03-01 09:30:45", 180, "2016-03-01 09:30:45", 1456824645},
    {"UTC", "2016-03-01 00:10:00", -20, "2016-02-29 23:50:00", 1456789800},
    // Fields the text does not supply stay 0; values out of range normalise.
    {"UTC", "2016-03-01", 0, "2016-03-01 00:00:00", 1456790400},
    {"UTC", "2016-02-30 24:00:00", 0, "2016-03-02 00:00:00", 1456876800},
    {"UTC", "3000-12-31 23:59:59", 0, "3000-12-31 23:59:59", 32535215999},
    // Nothing the Windows runtime cannot convert: empty text and 0.
    {"Europe/Moscow", "", 0, "", 0},
    {"UTC", "", 0, "", 0},
    {"Europe/Moscow", nullptr, 0, "", 0},
    {"UTC", "not a date", 0, "", 0},
    {"UTC", "1969-12-31 23:59:59", 0, "", 0},
    {"Europe/Moscow", "1970-01-01 02:59:59", 0, "", 0},  // 1969-12-31 23:59:59 UTC
    {"UTC", "3001-01-01 00:00:00", 0, "", 0},
};

TEST(LocalTimeTest, ReadsTheTextAsLocalTimeAndGivesUtc) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.zone << " \"" << (c.text ? c.text : "(null)") << "\" " << c.minutes);
    ZoneScope zone(c.zone);
    EXPECT_EQ(c.utc, LocalToUtcText(c.text, c.minutes));
    EXPECT_EQ(c.epoch, LocalTimeToEpoch(c.text, c.minutes));
  }
}

TEST(LocalTimeTest, AnOffsetThatLeavesTheRangeGivesNoText) {
  ZoneScope zone("UTC");
  EXPECT_EQ("", LocalToUtcText("1970-01-01 00:10:00", -20));
  EXPECT_EQ("", LocalToUtcText("3000-12-31 23:59:00", 1));
  EXPECT_EQ("1970-01-01 00:00:00", LocalToUtcText("1970-01-01 00:10:00", -10));
}

}  // namespace
