// Events and critical sections.
#include "platform/win32/posix/sync.h"

#include "platform/win32/posix/handle_table.h"
#include "platform/win32/posix/wait.h"

namespace korda::win32 {
namespace {

// The state behind an event handle. Whether a wait uses up the signal is fixed at creation:
// Acquire clears an auto-reset event, while a manual-reset one stays signalled until ResetEvent.
class EventObject : public KernelObject {
 public:
  explicit EventObject(bool manual_reset, bool signalled) : manual_reset_(manual_reset), signalled(signalled) {}
  bool IsWaitable() const override { return true; }
  bool IsSignalled() const override { return signalled; }
  void Acquire() override {
    if (!manual_reset_) signalled = false;
  }

 private:
  const bool manual_reset_;

 public:
  bool signalled;  // guarded by WaitMutex()
};

// Named events are not shared between processes here: a name is accepted
// and the event is private to the caller.
HANDLE CreateEvent(BOOL manual_reset, BOOL initial_state) {
  HANDLE handle = AddHandle(std::make_shared<EventObject>(manual_reset != FALSE, initial_state != FALSE));
  // Success is recorded even when the caller passed a name already in use, since each call makes a
  // new event; ERROR_ALREADY_EXISTS is not set here.
  if (handle != nullptr) SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL SetSignal(HANDLE event, bool signalled) {
  // The shared pointer keeps the event alive to the end of the call, even if another thread closes
  // the handle meanwhile.
  std::shared_ptr<EventObject> object = FindHandleAs<EventObject>(event);
  if (!object) return FALSE;
  {
    // The flag changes under WaitMutex before NotifyWaiters runs, so a woken waiter finds the new
    // state. Clearing the flag can satisfy no wait and therefore wakes nobody.
    std::lock_guard<std::mutex> lock(WaitMutex());
    object->signalled = signalled;
  }
  if (signalled) NotifyWaiters();
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace
}  // namespace korda::win32

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCSTR) {
  return korda::win32::CreateEvent(manual_reset, initial_state);
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCWSTR) {
  return korda::win32::CreateEvent(manual_reset, initial_state);
}

BOOL SetEvent(HANDLE event) { return korda::win32::SetSignal(event, true); }
BOOL ResetEvent(HANDLE event) { return korda::win32::SetSignal(event, false); }

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&section->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  section->spin_count = 0;
  // Stored last and with release order: a thread whose acquire load sees 1 also sees the finished
  // mutex.
  __atomic_store_n(&section->state, 1, __ATOMIC_RELEASE);
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spin_count) {
  InitializeCriticalSection(section);
  section->spin_count = (LONG)spin_count;  // spinning buys nothing over a futex here
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  // The suspension point comes before the lock, so a thread can park here without yet owning this
  // section. The note after the lock records the hold, once per entry, nested entries included.
  korda::win32::SuspensionPoint();
  if (__atomic_load_n(&section->state, __ATOMIC_ACQUIRE) != 1) return;  // deleted: nothing to guard
  pthread_mutex_lock(&section->mutex);
  korda::win32::NoteSectionEntered();
}

// FALSE covers both a section held by another thread and one that is not live. The owner itself
// succeeds again, because the mutex is recursive, and owes one more leave.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  if (__atomic_load_n(&section->state, __ATOMIC_ACQUIRE) != 1) return FALSE;
  if (pthread_mutex_trylock(&section->mutex) != 0) return FALSE;
  korda::win32::NoteSectionEntered();
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  if (__atomic_load_n(&section->state, __ATOMIC_ACQUIRE) != 1) return;
  // A recursive mutex refuses an unlock by a thread that does not own it. The hold is noted as
  // left only on success, which keeps the notes paired with real entries.
  if (pthread_mutex_unlock(&section->mutex) == 0) korda::win32::NoteSectionLeft();
}

// No thread may still be inside, since destroying a locked mutex is undefined. Once state is 0,
// Enter and Leave return without touching the mutex and TryEnter gives FALSE.
void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  // Only the first delete of a live section destroys the mutex.
  if (__atomic_exchange_n(&section->state, 0, __ATOMIC_ACQ_REL) == 1) pthread_mutex_destroy(&section->mutex);
}

void InitializeSRWLock(PSRWLOCK lock) {
  pthread_rwlockattr_t attributes;
  pthread_rwlockattr_init(&attributes);
  // glibc's default kind prefers readers. With this one a thread that takes the shared side twice
  // can deadlock, when a writer queues between the two calls.
  pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&lock->lock, &attributes);
  pthread_rwlockattr_destroy(&attributes);
}

void AcquireSRWLockShared(PSRWLOCK lock) {
  korda::win32::SuspensionPoint();
  pthread_rwlock_rdlock(&lock->lock);
  korda::win32::NoteSectionEntered();
}

void AcquireSRWLockExclusive(PSRWLOCK lock) {
  korda::win32::SuspensionPoint();
  pthread_rwlock_wrlock(&lock->lock);
  korda::win32::NoteSectionEntered();
}

// Both release functions make the same pthread call, which releases whichever side the thread
// holds.
void ReleaseSRWLockShared(PSRWLOCK lock) {
  if (pthread_rwlock_unlock(&lock->lock) == 0) korda::win32::NoteSectionLeft();
}

void ReleaseSRWLockExclusive(PSRWLOCK lock) {
  if (pthread_rwlock_unlock(&lock->lock) == 0) korda::win32::NoteSectionLeft();
}
