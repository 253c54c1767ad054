/*
 * Sends each printf-style line to the trace channel and, while a capture is set, first to that
 * function as finished text.
 */
#include "program_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "linux-common/log_channel.h"

namespace {

// Log lines go to text files under logs/, a new file every minute.
constexpr const char kLogOptions[] =
    "/P7.Format=\"{%cn} [%tf] %lv %ms\" /P7.Pool=16 /P7.Files=0 /P7.Sink=FileTxt /P7.Eto=1 "
    "/P7.Dir=logs /P7.Roll=1mn";

// Lets threads skip the formatting and the lock while no capture is set.
std::atomic<bool> capturing{false};
std::mutex capture_mutex;
std::function<void(const std::string&)> capture;

void Capture(const char* format, va_list args) {
  char line[4096];
  vsnprintf(line, sizeof line, format, args);
  std::lock_guard<std::mutex> lock(capture_mutex);
  // Checked again, as it may have been removed since capturing was read. It runs under the lock,
  // so a capture must not log anything itself.
  if (capture) capture(line);
}

}  // namespace

int prepareLog() { return OpenLogChannel(kLogOptions); }

void MyLogFunction(const char* format, ...) {
  va_list args;
  if (capturing) {
    va_start(args, format);
    Capture(format, args);
    va_end(args);
  }
  // Started anew, as Capture has used up the first list.
  va_start(args, format);
  TraceThroughChannel(format, &args);
  va_end(args);
}

void SetLogCapture(std::function<void(const std::string&)> c) {
  std::lock_guard<std::mutex> lock(capture_mutex);
  capture = std::move(c);
  capturing = static_cast<bool>(capture);
}
