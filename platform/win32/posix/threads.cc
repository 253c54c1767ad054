// Threads on pthreads, with counted, cooperative suspension (wait.h).
#include "platform/win32/posix/threads.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <vector>

#include "platform/win32/posix/error_map.h"
#include "platform/win32/posix/faults.h"
#include "platform/win32/posix/thread_object.h"
#include "platform/win32/posix/wait.h"

namespace korda::win32 {
namespace {

constexpr DWORD kMaximumSuspendCount = 127;

thread_local ThreadObject* current_thread = nullptr;

DWORD NextThreadId() {
  static std::atomic<DWORD> next{4};  // trivially destructible
  return next.fetch_add(4);
}

// Marks the thread ended with `code` unless TerminateThread got there first.
void Finish(ThreadObject* self, DWORD code) {
  std::lock_guard<std::mutex> lock(WaitMutex());
  if (!self->ended) {
    self->ended = true;
    self->exit_code = code;
  }
  NotifyWaiters();
}

struct StartBlock {
  std::shared_ptr<ThreadObject> self;
};

void* Trampoline(void* argument) {
  std::shared_ptr<ThreadObject> self = std::move(static_cast<StartBlock*>(argument)->self);
  delete static_cast<StartBlock*>(argument);
  current_thread = self.get();
  SuspensionPoint();  // CREATE_SUSPENDED parks here until ResumeThread
  DWORD code = self->start(self->parameter);
  Finish(self.get(), code);
  current_thread = nullptr;
  return nullptr;
}

}  // namespace

ThreadObject* CurrentThreadObject() { return current_thread; }

}  // namespace korda::win32

using korda::win32::FindHandleAs;
using korda::win32::ThreadObject;
using korda::win32::WaitMutex;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stack_size, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creation_flags, LPDWORD thread_id) {
  if (start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  uint32_t injected;
  if (korda::win32::faults::Injected("CreateThread", "", &injected)) {
    SetLastError(injected);
    return nullptr;
  }
  auto self = std::make_shared<ThreadObject>();
  self->start = start;
  self->parameter = parameter;
  self->id = korda::win32::NextThreadId();
  if (creation_flags & CREATE_SUSPENDED) self->suspend_count = 1;
  HANDLE handle = korda::win32::AddHandle(self);
  if (handle == nullptr) return nullptr;

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // Windows takes the size as the stack's initial commit and keeps the
  // default reserve: a small size never gives a small stack. Only a size
  // above the default grows it here.
  size_t default_size = 0;
  pthread_attr_getstacksize(&attributes, &default_size);
  if (stack_size > default_size) pthread_attr_setstacksize(&attributes, stack_size);
  auto* block = new korda::win32::StartBlock{self};
  pthread_t thread;
  int error = pthread_create(&thread, &attributes, korda::win32::Trampoline, block);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    delete block;
    korda::win32::RemoveHandle(handle);
    korda::win32::SetLastErrorFromErrno(error);
    return nullptr;
  }
  if (thread_id != nullptr) *thread_id = self->id;
  SetLastError(ERROR_SUCCESS);
  return handle;
}

void ExitThread(DWORD exit_code) {
  ThreadObject* self = korda::win32::CurrentThreadObject();
  if (self != nullptr) {
    korda::win32::Finish(self, exit_code);
  }
  pthread_exit(nullptr);
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code) {
  std::shared_ptr<ThreadObject> self = FindHandleAs<ThreadObject>(thread);
  if (!self) return FALSE;
  if (exit_code == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(WaitMutex());
  *exit_code = self->ended ? self->exit_code : STILL_ACTIVE;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD SuspendThread(HANDLE thread) {
  std::shared_ptr<ThreadObject> self = FindHandleAs<ThreadObject>(thread);
  if (!self) return (DWORD)-1;
  DWORD previous;
  {
    std::lock_guard<std::mutex> lock(WaitMutex());
    previous = self->suspend_count;
    if (previous >= korda::win32::kMaximumSuspendCount) {
      SetLastError(ERROR_TOO_MANY_POSTS);
      return (DWORD)-1;
    }
    ++self->suspend_count;
    korda::win32::NotifyWaiters();
  }
  SetLastError(ERROR_SUCCESS);
  // A thread that suspends itself stops here, as on Windows.
  if (self.get() == korda::win32::CurrentThreadObject()) korda::win32::SuspensionPoint();
  return previous;
}

DWORD ResumeThread(HANDLE thread) {
  std::shared_ptr<ThreadObject> self = FindHandleAs<ThreadObject>(thread);
  if (!self) return (DWORD)-1;
  std::lock_guard<std::mutex> lock(WaitMutex());
  DWORD previous = self->suspend_count;
  if (previous > 0) --self->suspend_count;
  korda::win32::NotifyWaiters();
  SetLastError(ERROR_SUCCESS);
  return previous;
}

BOOL TerminateThread(HANDLE thread, DWORD exit_code) {
  std::shared_ptr<ThreadObject> self = FindHandleAs<ThreadObject>(thread);
  if (!self) return FALSE;
  {
    std::lock_guard<std::mutex> lock(WaitMutex());
    if (!self->ended) {
      self->ended = true;
      self->terminated = true;
      self->exit_code = exit_code;
    }
    korda::win32::NotifyWaiters();
  }
  SetLastError(ERROR_SUCCESS);
  if (self.get() == korda::win32::CurrentThreadObject()) korda::win32::SuspensionPoint();
  return TRUE;
}

DWORD GetCurrentThreadId() {
  if (ThreadObject* self = korda::win32::CurrentThreadObject()) return self->id;
  thread_local DWORD foreign_id = korda::win32::NextThreadId();
  return foreign_id;
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    korda::win32::SuspensionPoint();
    sched_yield();
    return;
  }
  std::unique_lock<std::mutex> lock(WaitMutex());
  korda::win32::WaitUntil(lock, [] { return false; }, milliseconds);
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &object, TRUE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL wait_all, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || objects == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // The waiter's own references keep every object alive even if another
  // thread closes a handle meanwhile.
  std::vector<std::shared_ptr<korda::win32::KernelObject>> held;
  held.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    std::shared_ptr<korda::win32::KernelObject> held_object = korda::win32::FindHandle(objects[i]);
    if (!held_object || !held_object->IsWaitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    held.push_back(std::move(held_object));
  }
  DWORD satisfied = 0;
  auto ready = [&] {
    if (wait_all) {
      for (const auto& o : held) {
        if (!o->IsSignalled()) return false;
      }
      return true;
    }
    for (DWORD i = 0; i < count; ++i) {
      if (held[i]->IsSignalled()) {
        satisfied = i;
        return true;
      }
    }
    return false;
  };
  std::unique_lock<std::mutex> lock(WaitMutex());
  bool ok = korda::win32::WaitUntil(lock, ready, milliseconds);
  SetLastError(ERROR_SUCCESS);
  if (!ok) return WAIT_TIMEOUT;
  if (wait_all) {
    for (const auto& o : held) o->Acquire();
    return WAIT_OBJECT_0;
  }
  held[satisfied]->Acquire();
  return WAIT_OBJECT_0 + satisfied;
}

DWORD korda_GetThreadSuspendCount(HANDLE thread) {
  std::shared_ptr<ThreadObject> self = FindHandleAs<ThreadObject>(thread);
  if (!self) return (DWORD)-1;
  std::lock_guard<std::mutex> lock(WaitMutex());
  return self->suspend_count;
}

BOOL korda_IsThreadParked(HANDLE thread) {
  std::shared_ptr<ThreadObject> self = FindHandleAs<ThreadObject>(thread);
  if (!self) return FALSE;
  std::lock_guard<std::mutex> lock(WaitMutex());
  return self->parked ? TRUE : FALSE;
}
