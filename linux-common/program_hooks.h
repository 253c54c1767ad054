// What the shared helpers need of the program that contains them: its stop
// flag, its log function, a setting and its stop routine. main installs them
// once, before any thread starts; tests install their own.
#pragma once

#include <atomic>
#include <cstdint>

struct ProgramHooks {
  // The program's stop flag `terminated` (must outlive every thread).
  std::atomic<bool>* terminated = nullptr;
  // The program's MyLogFunction: printf-style, one log line.
  void (*log)(const char* format, ...) = nullptr;
  // The program's DELETEOLDLOGSINDAYS setting (read by the log cleaner).
  int64_t (*delete_old_logs_in_days)() = nullptr;
  // The program's Stop: run once, in ordinary thread context, after SIGINT or
  // SIGTERM; the process then ends with status 1.
  void (*stop)() = nullptr;
};

void SetProgramHooks(const ProgramHooks& hooks);
const ProgramHooks& GetProgramHooks();

// True when the program's stop flag is set (false without hooks).
bool StopRequested();
