// Waiting and cooperative suspension, for the implementation of every area.
// One mutex guards the signal state of every waitable object and the
// suspend state of every layer thread; one condition variable wakes all
// waiters when any of it changes. The layer has a few dozen threads at most,
// so one shared condition is simpler than per-object ones and costs little.
#pragma once

#include <functional>
#include <mutex>

#include "platform/win32/posix/types.h"

namespace korda::win32 {

std::mutex& WaitMutex();

// Wakes every waiter; call after changing signal or suspend state (with or
// without WaitMutex() held).
void NotifyWaiters();

// Waits under `lock` (holding WaitMutex()) until ready() holds or the time
// runs out (INFINITE: never), measured on the monotonic clock. A suspension
// point: a suspended thread stops waiting until it is resumed, and a ready()
// that came true meanwhile is seen after the resume. Returns whether ready()
// held.
bool WaitUntil(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready, DWORD milliseconds);

// Parks the calling thread while it is suspended (for good once it is
// terminated), unless it holds a critical section. Layer calls that block
// in the system (poll, a file lock) call it before and after blocking.
void SuspensionPoint();

// Critical sections keep the count of sections the thread holds, so that it
// never parks inside one.
void NoteSectionEntered();
void NoteSectionLeft();

}  // namespace korda::win32
