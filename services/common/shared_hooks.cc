/*
 * Holds the one set of hooks that the shared code calls through, with a fallback for a missing
 * debug level or printer.
 */
#include "services/common/shared_hooks.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {
SharedHooks hooks;
}  // namespace

void SetSharedHooks(const SharedHooks& value) { hooks = value; }
const SharedHooks& GetSharedHooks() { return hooks; }

int SharedDebugLevel() { return hooks.debug_level ? hooks.debug_level() : 0; }

void SharedPrint(const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring call uses up args, so the second pass needs its own copy.
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  // A text of 5 characters needs size 6, as vsnprintf also writes the terminating zero.
  if (length > 0) std::vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  if (hooks.print_line) {
    hooks.print_line(tag ? tag : "", text.c_str());
  } else {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }
}
