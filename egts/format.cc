/*
 * Turns numbers, bytes and times into text. UtcText is the one routine built on others: ToUtc
 * splits Unix seconds into calendar fields, Format prints them, and a refused year gives
 * kBadTimeText instead. No call leaves state behind.
 */
#include "egts/format.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace EGTS {

const char kBadTimeText[] = "ERROR: incorrect DateTime value";

std::string Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // The first vsnprintf uses up args, so a second pass needs its own copy.
  va_list copy;
  va_copy(copy, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  std::string text;
  if (n < 0) {
    va_end(copy);
    return text;
  }
  // n excludes the terminating 0: 255 characters still fit in small, 256 take the second pass with
  // 257 bytes.
  if (static_cast<std::size_t>(n) < sizeof small) {
    text.assign(small, static_cast<std::size_t>(n));
  } else {
    std::vector<char> big(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, copy);
    text.assign(big.data(), static_cast<std::size_t>(n));
  }
  va_end(copy);
  return text;
}

// Bits above `digits` are dropped: value 5 gives "0101" in 4 places and "01" in 2. The shift needs
// digits to be at most 32.
std::string BitString(unsigned value, int digits) {
  std::string bits(static_cast<std::size_t>(digits), '0');
  for (int i = 0; i < digits; ++i)
    if (value & (1u << (digits - 1 - i))) bits[static_cast<std::size_t>(i)] = '1';
  return bits;
}

std::string HexBytes(const uint8_t* bytes, std::size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

// Civil date from a day count (proleptic Gregorian), so no gmtime and no
// dependence on the C library's time_t range or thread safety.
bool ToUtc(int64_t unix_seconds, UtcTime& t) {
  int64_t days = unix_seconds / 86400;
  int64_t rest = unix_seconds % 86400;
  // Division truncates toward zero, so -1 gives day 0 and rest -1; this turns it into day -1,
  // 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Counts days from 1 March of year 0, which puts the leap day at the end of a year. Unix day 0
  // becomes era 4, yoe 369, doy 306, mp 10: 1 January, and the year step below makes 1969 into
  // 1970.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t year = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++year;
  // Years that do not fit four digits are refused before t is touched.
  if (year < 1 || year > 9999) return false;
  t.year = static_cast<unsigned>(year);
  t.month = static_cast<unsigned>(month);
  t.day = static_cast<unsigned>(day);
  t.hour = static_cast<unsigned>(rest / 3600);
  t.minute = static_cast<unsigned>(rest / 60 % 60);
  t.second = static_cast<unsigned>(rest % 60);
  return true;
}

std::string UtcText(int64_t unix_seconds, const char* suffix) {
  UtcTime t;
  if (!ToUtc(unix_seconds, t)) return kBadTimeText;
  return Format("%.2u.%.2u.%.4u %.2u:%.2u:%.2u%s", t.day, t.month, t.year, t.hour, t.minute,
                t.second, suffix);
}

}  // namespace EGTS
