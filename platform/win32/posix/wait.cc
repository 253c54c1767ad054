// One lock and one condition for every wait and every suspension.
#include "platform/win32/posix/wait.h"

#include <chrono>
#include <condition_variable>

#include "platform/win32/posix/thread_object.h"

namespace korda::win32 {
namespace {

struct WaitState {
  std::mutex mutex;  // guards signal and suspend state of every object
  std::condition_variable changed;
};

// Never destroyed: threads may still wait while the process exits.
WaitState& TheWaitState() {
  static WaitState* state = new WaitState;
  return *state;
}

thread_local int sections_held = 0;

// Parks while the thread is suspended or terminated. Holds `lock`.
void ParkLocked(std::unique_lock<std::mutex>& lock, ThreadObject* self) {
  if (self == nullptr || sections_held > 0) return;
  while (self->suspend_count > 0 || self->terminated) {
    self->parked = true;
    TheWaitState().changed.wait(lock);
  }
  self->parked = false;
}

}  // namespace

std::mutex& WaitMutex() { return TheWaitState().mutex; }

void NotifyWaiters() { TheWaitState().changed.notify_all(); }

bool WaitUntil(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready, DWORD milliseconds) {
  using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  ThreadObject* self = CurrentThreadObject();
  for (;;) {
    ParkLocked(lock, self);
    if (ready()) return true;
    if (milliseconds == INFINITE) {
      TheWaitState().changed.wait(lock);
    } else {
      if (Clock::now() >= deadline) return false;
      TheWaitState().changed.wait_until(lock, deadline);
    }
  }
}

void SuspensionPoint() {
  ThreadObject* self = CurrentThreadObject();
  if (self == nullptr || sections_held > 0) return;
  std::unique_lock<std::mutex> lock(WaitMutex());
  ParkLocked(lock, self);
}

void NoteSectionEntered() { ++sections_held; }

void NoteSectionLeft() {
  if (sections_held > 0) --sections_held;
}

}  // namespace korda::win32
