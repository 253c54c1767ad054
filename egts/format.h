// Text helpers shared by the dumps (internal to the codec).
#pragma once

#include <cstdint>
#include <string>

namespace EGTS {

// printf into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// value as '0'/'1' digits, most significant first, in exactly `digits` places.
std::string BitString(unsigned value, int digits);

// Upper-case hexadecimal, two digits per byte, no separators.
std::string HexBytes(const uint8_t* bytes, std::size_t count);

// A UTC calendar time broken down from Unix seconds.
struct UtcTime {
  unsigned year, month, day, hour, minute, second;
};
bool ToUtc(int64_t unix_seconds, UtcTime& t);

// Seconds between 1970-01-01 and 2010-01-01, the epoch of codec times.
constexpr int64_t kCodecEpoch = 1262304000;

// "%.2u.%.2u.%.4u %.2u:%.2u:%.2u" followed by `suffix` (for example
// ".000 GMT" or " GMT"), or the error text when the time cannot be shown.
std::string UtcText(int64_t unix_seconds, const char* suffix);

extern const char kBadTimeText[];

}  // namespace EGTS
