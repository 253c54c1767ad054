/*
 * Prints trace lines to standard output through one shared function, which both variadic entry
 * points reach with their argument list. The debug level is tested before that point, so a
 * suppressed line reads no clock and takes no lock.
 */
#include "frame/trace_line.h"

#include <cstdarg>
#include <cstdio>

#include "frame/service_hooks.h"

namespace {

void PrintTrace(const char* tag, const char* format, va_list args) {
  SYSTEMTIME now;
  GetSystemTime(&now);
  // One lock for prefix and message, so lines of several threads never mix.
  EnterCriticalSection(&TraceLock);
  std::printf("%02u.%02u.%04u %02u:%02u:%02u.%03u  %s ", static_cast<unsigned>(now.wDay),
              static_cast<unsigned>(now.wMonth), static_cast<unsigned>(now.wYear), static_cast<unsigned>(now.wHour),
              static_cast<unsigned>(now.wMinute), static_cast<unsigned>(now.wSecond),
              static_cast<unsigned>(now.wMilliseconds), tag ? tag : "");
  std::vprintf(format, args);
  // Flushed while the lock is still held, so a line is out before another thread starts its own.
  std::fflush(stdout);
  LeaveCriticalSection(&TraceLock);
}

}  // namespace

void TraceAlways(const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintTrace(tag, format, args);
  va_end(args);
}

void TraceLine(int level, const char* tag, const char* format, ...) {
  if (level <= 0) return;
  va_list args;
  va_start(args, format);
  PrintTrace(tag, format, args);
  va_end(args);
}

void TraceOdbcDiagnostics(bool header, const char* line) {
  // The text goes through "%s" because a driver's message may contain percent signs.
  TraceAlways(header ? "database: " : "database ", "%s", line);
}
