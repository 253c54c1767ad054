/*
 * Writes formatted text and hex bytes to standard output; the bytes 1 and 171 print as 01AB.
 */
#include "services/Telvar/console.h"

#include <cstdarg>
#include <cstdio>

void ConsolePrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  fflush(stdout);
}

void ConsoleHex(const uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) printf("%.2X", bytes[i]);
  fflush(stdout);
}
