// What the shared pieces need of the program that links them: its debug
// level, its line printer and its run routine. Each program registers its
// hooks once, before its threads start; tests register their own. The stop
// flag needs no hook: it is the frame's program global StopFlag
// (frame/service_hooks.h).
#pragma once

struct SharedHooks {
  // The program's DEBUG setting.
  int (*debug_level)() = nullptr;
  // Prints one line, formatted already: KDRadiation prints it as its trace
  // line (time stamp, tag, text) under its trace lock, Telvar as a plain
  // console line.
  void (*print_line)(const char* tag, const char* text) = nullptr;
  // The program's run routine, which RunServiceLoop calls again and again.
  int (*run)() = nullptr;
};

void SetSharedHooks(const SharedHooks& hooks);
const SharedHooks& GetSharedHooks();

// The registered debug level; 0 without a hook.
int SharedDebugLevel();
// Formats and prints one line through the registered printer (plain
// standard output without one).
void SharedPrint(const char* tag, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
