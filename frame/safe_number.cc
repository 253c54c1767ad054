#include "frame/safe_number.h"

#include <climits>
#include <cstdlib>

int SafeAtoi(const char* text) {
  long value = SafeAtol(text);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

long SafeAtol(const char* text) {
  if (!text) return 0;
  // strtol saturates at LONG_MIN / LONG_MAX where atol would overflow.
  return std::strtol(text, nullptr, 10);
}
