// The kernel object behind a thread handle (threads.cc, wait.cc).
#pragma once

#include "platform/win32/posix/handle_table.h"
#include "platform/win32/posix/threads.h"

namespace korda::win32 {

class ThreadObject : public KernelObject {
 public:
  bool IsWaitable() const override { return true; }
  bool IsSignalled() const override { return ended; }

  // Set at creation, then read-only.
  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID parameter = nullptr;
  DWORD id = 0;

  // Guarded by WaitMutex().
  bool ended = false;       // the routine returned, ExitThread ran, or TerminateThread
  bool terminated = false;  // parks for good at its next suspension point
  bool parked = false;      // parked at a suspension point right now
  DWORD suspend_count = 0;
  DWORD exit_code = STILL_ACTIVE;
};

// The layer's object for the calling thread; null for threads that the
// layer did not create (the main thread, threads of other libraries).
ThreadObject* CurrentThreadObject();

}  // namespace korda::win32
