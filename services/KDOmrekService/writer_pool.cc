#include "services/KDOmrekService/writer_pool.h"

#include <deque>

#include "platform/win32/win32.h"

namespace {

struct WriterPool {
  CRITICAL_SECTION lock;  // guards everything below
  std::deque<PASSPORTUPDATE*> queue;
  int running = 0;
  int peak = 0;
  HANDLE taken;  // manual reset: set while the queue is empty
  HANDLE room;   // manual reset: set while the queue has room

  WriterPool() {
    InitializeCriticalSection(&lock);
    taken = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    room = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  }
};

// Lives as long as the process: detached writers may still use it at exit.
WriterPool& Pool() {
  static WriterPool* pool = new WriterPool;
  return *pool;
}

// Takes passports until the queue is empty, then ends the writer.
void WriteQueuedPassports() {
  WriterPool& pool = Pool();
  for (;;) {
    EnterCriticalSection(&pool.lock);
    if (pool.queue.empty()) {
      --pool.running;
      LeaveCriticalSection(&pool.lock);
      return;
    }
    PASSPORTUPDATE* passport = pool.queue.front();
    pool.queue.pop_front();
    if (pool.queue.empty()) SetEvent(pool.taken);
    if (pool.queue.size() < static_cast<size_t>(kMaxQueuedPassports)) SetEvent(pool.room);
    LeaveCriticalSection(&pool.lock);
    UpdateGeoObject(passport);
  }
}

DWORD WINAPI WriterThread(LPVOID) {
  WriteQueuedPassports();
  return 0;
}

}  // namespace

void QueuePassport(PASSPORTUPDATE* passport) {
  WriterPool& pool = Pool();
  for (;;) {
    WaitForSingleObject(pool.room, INFINITE);
    EnterCriticalSection(&pool.lock);
    if (pool.queue.size() < static_cast<size_t>(kMaxQueuedPassports)) break;
    LeaveCriticalSection(&pool.lock);
  }
  try {
    pool.queue.push_back(passport);
  } catch (...) {
    LeaveCriticalSection(&pool.lock);
    delete passport;
    throw;
  }
  ResetEvent(pool.taken);
  if (pool.queue.size() >= static_cast<size_t>(kMaxQueuedPassports)) ResetEvent(pool.room);
  bool write_here = false;
  if (pool.running < kMaxWriters) {
    ++pool.running;
    if (pool.running > pool.peak) pool.peak = pool.running;
    HANDLE writer = CreateThread(nullptr, 0, WriterThread, nullptr, 0, nullptr);
    if (writer) {
      CloseHandle(writer);  // detached: nobody waits for a writer
    } else if (pool.running == 1) {
      write_here = true;  // no writer at all: the pass writes, so nothing waits for ever
    } else {
      --pool.running;  // the running writers take it
    }
  }
  LeaveCriticalSection(&pool.lock);
  if (write_here) WriteQueuedPassports();
}

void WaitUntilPassportsTaken() { WaitForSingleObject(Pool().taken, INFINITE); }

bool WriterPoolIdle() {
  WriterPool& pool = Pool();
  EnterCriticalSection(&pool.lock);
  bool idle = pool.queue.empty() && pool.running == 0;
  LeaveCriticalSection(&pool.lock);
  return idle;
}

int PeakWriters() {
  WriterPool& pool = Pool();
  EnterCriticalSection(&pool.lock);
  int peak = pool.peak;
  LeaveCriticalSection(&pool.lock);
  return peak;
}
