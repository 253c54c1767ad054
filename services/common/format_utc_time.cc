/*
 * Prints the fields from BreakDownUtc padded with zeros, taking a year of 0 as the sign that the
 * breakdown failed.
 */
#include "services/common/format_utc_time.h"

#include <cstdio>

#include "frame/utc_time.h"

std::string FormatUtcTime(int64_t t) {
  if (t < 0) return std::string();
  TIMEPARTS parts = BreakDownUtc(t);
  if (parts.year == 0) return std::string();
  char text[64];
  std::snprintf(text, sizeof text, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", parts.year, parts.month, parts.day, parts.hour,
                parts.min, parts.sec);
  return text;
}
