// Events, critical sections and interlocked operations.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/win32/win32.h"
#include "testsupport.h"

namespace {

using namespace std::chrono_literals;

// Checks the Win32 synchronisation calls by what threads can observe: zero-timeout waits read an
// event's state, helper threads probe whether a lock lets them in, and counters show who got
// through. Positive outcomes across threads are polled with a long limit, while negative ones are
// read after a short sleep, since nothing signals that a thread stayed blocked. HoldLoop and
// Holder serve the last test, which suspends a thread that keeps taking a slim lock and then shows
// that a writer still gets in.
TEST(Events, ManualResetStaysSignalledUntilReset) {
  HANDLE event = CreateEventW(NULL, TRUE, FALSE, NULL);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST(Events, AutoResetReleasesOneWaiterPerSet) {
  HANDLE event = CreateEventA(NULL, FALSE, FALSE, NULL);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      // Long enough for a loaded machine: every waiter is released below.
      if (WaitForSingleObject(event, 30000) == WAIT_OBJECT_0) ++woken;
    });
  }
  std::this_thread::sleep_for(50ms);
  SetEvent(event);
  ASSERT_TRUE(korda::test::WaitFor([&] { return woken == 1; }, 30s));
  // A second waiter let through by the same signal would need a moment to show up, so the count is
  // read again after a pause.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(woken.load(), 1);
  SetEvent(event);
  ASSERT_TRUE(korda::test::WaitFor([&] { return woken == 2; }, 30s));
  // Sent after the second waiter was seen to wake: two sets with no wait between them would merge
  // into one signal and leave a thread blocked.
  SetEvent(event);
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the last wait took the signal";
  CloseHandle(event);
}

TEST(Events, AutoResetSignalsDoNotCountUp) {
  HANDLE event = CreateEventA(NULL, FALSE, TRUE, "named events are private here");
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  SetEvent(event);
  // This set finds the event already signalled and adds nothing, so one wait succeeds and the next
  // times out.
  SetEvent(event);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST(CriticalSections, AreRecursiveForTheOwnerAndExclusiveForOthers) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);
  // Tries from a fresh thread, because the owner's own attempt would succeed recursively. The join
  // makes the result final before it is read, and the leave runs on the thread that entered.
  auto other_can_enter = [&] {
    bool entered = false;
    std::thread([&] {
      entered = TryEnterCriticalSection(&section) != FALSE;
      if (entered) LeaveCriticalSection(&section);
    }).join();
    return entered;
  };
  EXPECT_FALSE(other_can_enter());
  LeaveCriticalSection(&section);
  EXPECT_FALSE(other_can_enter()) << "released after one of two enters";
  LeaveCriticalSection(&section);
  EXPECT_TRUE(other_can_enter());
  DeleteCriticalSection(&section);
  DeleteCriticalSection(&section);  // a second delete is harmless
}

TEST(CriticalSections, GuardACounterAcrossThreads) {
  CRITICAL_SECTION section;
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&section, 1000));
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        EnterCriticalSection(&section);
        // A plain long, so the section alone keeps this read-modify-write whole; without it two
        // threads could read the same value and lose an increment. 4 threads times 10000 passes
        // give 40000.
        ++counter;
        LeaveCriticalSection(&section);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
  DeleteCriticalSection(&section);
}

// Exchange, ExchangeAdd and CompareExchange return the value from before the call, Increment and
// Decrement the value after it. From 1, adding 10 returns 1 and leaves 11; comparing with 11 then
// matches and stores 0, while comparing with 99 leaves that 0 alone.
TEST(Interlocked, ReturnTheWindowsValues) {
  LONG volatile value = 5;
  EXPECT_EQ(InterlockedExchange(&value, 1), 5);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(InterlockedIncrement(&value), 2);
  EXPECT_EQ(InterlockedDecrement(&value), 1);
  EXPECT_EQ(InterlockedExchangeAdd(&value, 10), 1);
  EXPECT_EQ(InterlockedCompareExchange(&value, 0, 11), 11);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(InterlockedCompareExchange(&value, 3, 99), 0);
  EXPECT_EQ(value, 0);
  value = 0x7FFFFFFF;
  EXPECT_EQ(InterlockedIncrement(&value), (LONG)0x80000000) << "32-bit wrap";
}

}  // namespace

namespace slim {

using namespace std::chrono_literals;
using korda::test::WaitFor;

TEST(SlimLock, ReadersShareAndAWriterExcludesThem) {
  SRWLOCK lock = SRWLOCK_INIT;
  AcquireSRWLockShared(&lock);
  std::atomic<bool> second_reader{false};
  std::thread reader([&] {
    AcquireSRWLockShared(&lock);
    second_reader = true;
    ReleaseSRWLockShared(&lock);
  });
  // The test thread still has its own shared hold here, so the flag can turn true only if the two
  // holds overlap.
  EXPECT_TRUE(WaitFor([&] { return second_reader.load(); }, 30s)) << "two readers must hold the lock at once";
  reader.join();

  std::atomic<bool> writer_in{false};
  std::thread writer([&] {
    AcquireSRWLockExclusive(&lock);
    writer_in = true;
    ReleaseSRWLockExclusive(&lock);
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(writer_in.load()) << "the writer entered while a reader held the lock";
  ReleaseSRWLockShared(&lock);
  EXPECT_TRUE(WaitFor([&] { return writer_in.load(); }, 30s));
  writer.join();
}

// Readers that keep the lock busy without a moment in which none holds it:
// a reader-preferring lock never lets the writer in.
TEST(SlimLock, AWaitingWriterIsNotStarvedBySteadyReaders) {
  SRWLOCK lock;
  InitializeSRWLock(&lock);
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        AcquireSRWLockShared(&lock);
        std::this_thread::sleep_for(2ms);
        ReleaseSRWLockShared(&lock);
      }
    });
  }
  std::this_thread::sleep_for(20ms);
  std::thread writer([&] {
    for (int i = 0; i < 20; ++i) {
      AcquireSRWLockExclusive(&lock);
      ++writes;
      ReleaseSRWLockExclusive(&lock);
    }
  });
  // The result is kept instead of asserted at once, so that the threads are stopped and joined
  // even when the writer is late. Once stop is set the readers drain away, which lets a starved
  // writer finish and its join return.
  bool done = WaitFor([&] { return writes.load() == 20; }, 20s);
  stop = true;
  writer.join();
  for (std::thread& t : readers) t.join();
  EXPECT_TRUE(done) << "writes done under steady readers: " << writes.load();
}

// Shared by one HoldLoop thread and the test. The exclusive flag is set before the thread starts
// and not changed later; inside is 1 only between an acquire and its release.
struct Holder {
  SRWLOCK lock = SRWLOCK_INIT;
  bool exclusive = false;
  LONG volatile inside = 0;
  LONG volatile passes = 0;
  LONG volatile stop = 0;
};

DWORD WINAPI HoldLoop(LPVOID parameter) {
  Holder* h = static_cast<Holder*>(parameter);
  while (!h->stop) {
    if (h->exclusive) AcquireSRWLockExclusive(&h->lock); else AcquireSRWLockShared(&h->lock);
    InterlockedExchange(&h->inside, 1);
    InterlockedIncrement(&h->passes);
    Sleep(1);  // a blocking call while holding the lock: must not park here
    InterlockedExchange(&h->inside, 0);
    if (h->exclusive) ReleaseSRWLockExclusive(&h->lock); else ReleaseSRWLockShared(&h->lock);
    Sleep(2);
  }
  return 0;
}

TEST(SlimLock, ASuspendedHolderParksOnlyAfterReleasingEitherSide) {
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    Holder h;
    h.exclusive = exclusive;
    HANDLE worker = CreateThread(NULL, 0, HoldLoop, &h, 0, NULL);
    ASSERT_TRUE(WaitFor([&] { return h.passes > 3; }, 30s));
    SuspendThread(worker);
    ASSERT_TRUE(WaitFor([&] { return korda_IsThreadParked(worker) != FALSE; }, 30s));
    EXPECT_EQ(h.inside, 0);
    // The parked thread holds neither side: a writer gets in at once.
    std::atomic<bool> got{false};
    // An exclusive request conflicts with both shared and exclusive holds, so this one probe
    // serves both rounds of the loop.
    std::thread writer([&] {
      AcquireSRWLockExclusive(&h.lock);
      got = true;
      ReleaseSRWLockExclusive(&h.lock);
    });
    EXPECT_TRUE(WaitFor([&] { return got.load(); }, 30s));
    writer.join();
    ResumeThread(worker);
    InterlockedExchange(&h.stop, 1);
    // h lives on the stack of this round, so the worker must have ended before the round does.
    EXPECT_EQ(WaitForSingleObject(worker, 10000), WAIT_OBJECT_0);
    CloseHandle(worker);
  }
}

}  // namespace slim
