// The layer's one table of kernel objects, for the implementation of every
// area (not for program code). A HANDLE packs a slot index and the slot's
// generation, so a closed handle never resolves to a newer object in the
// same slot. The table holds one reference per open handle; a call that
// uses an object holds its own reference for as long as it runs, so closing
// a handle under a waiting thread is safe.
#pragma once

#include <memory>

#include "platform/win32/posix/errors.h"
#include "platform/win32/posix/types.h"

namespace korda::win32 {

// Base of every object a HANDLE can name. Areas derive their own kinds
// (threads, events, find handles, service and key handles, queues ...).
class KernelObject {
 public:
  virtual ~KernelObject() = default;

  // Waitable kinds answer these two under WaitMutex() (wait.h).
  virtual bool IsWaitable() const { return false; }
  virtual bool IsSignalled() const { return false; }
  // Takes the signal after a satisfied wait (an auto-reset event resets).
  virtual void Acquire() {}

  // Runs once, when CloseHandle removes the object's handle from the table;
  // the object itself lives on while calls still hold references.
  virtual void OnClose() {}
};

// Enters the object; NULL with ERROR_NOT_ENOUGH_MEMORY when the table is full.
HANDLE AddHandle(std::shared_ptr<KernelObject> object);

// The object behind an open handle, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<KernelObject> FindHandle(HANDLE handle);

// The object behind an open handle of kind T, or null with
// ERROR_INVALID_HANDLE (also for a handle of another kind).
template <class T>
std::shared_ptr<T> FindHandleAs(HANDLE handle) {
  std::shared_ptr<T> object = std::dynamic_pointer_cast<T>(FindHandle(handle));
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// Takes the handle out of the table and returns its object (null with
// ERROR_INVALID_HANDLE for a bad handle). OnClose is the caller's to run.
std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle);

// The number of open handles (tests).
size_t OpenHandleCount();

}  // namespace korda::win32
