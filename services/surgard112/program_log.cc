#include "program_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
std::mutex capture_mutex;
std::function<void(const std::string&)> capture;
}  // namespace

int prepareLog() { return 0; }

void MyLogFunction(const char* format, ...) {
  std::lock_guard<std::mutex> lock(capture_mutex);
  if (!capture) return;
  char line[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  capture(line);
}

void SetLogCapture(std::function<void(const std::string&)> c) {
  std::lock_guard<std::mutex> lock(capture_mutex);
  capture = std::move(c);
}
