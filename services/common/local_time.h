// Date texts that name a local time ("YYYY-MM-DD hh:mm:ss", as the alarm
// and passport databases store them), read through the runtime's local-time
// conversion and turned into UTC.
#pragma once

#include <cstdint>
#include <string>

// Reads "%4d-%2d-%2d %2d:%2d:%2d" from the start of text (fields it cannot
// scan stay 0) as a local time without daylight saving, adds minutes and
// returns the UTC text "%.4d-%.2d-%.2d %.2d:%.2d:%.2d". Empty for a null
// text and for a time the Windows runtime cannot convert: a local time
// before 1970-01-01 00:00:00 or after 3000-12-31 23:59:59 UTC (an empty text
// is one), or a result outside that range.
std::string LocalToUtcText(const char* text, int16_t minutes);

// The same reading as seconds since 1970-01-01 00:00 UTC plus minutes x 60;
// 0 for a null text or a time the Windows runtime cannot convert.
int64_t LocalTimeToEpoch(const char* text, int16_t minutes);
