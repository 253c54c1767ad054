// Events, critical sections and interlocked operations.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/win32/win32.h"
#include "testsupport.h"

namespace {

using namespace std::chrono_literals;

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
  ASSERT_TRUE(korda::test::WaitFor([&] { return woken == 1; }, 10s));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(woken.load(), 1);
  SetEvent(event);
  ASSERT_TRUE(korda::test::WaitFor([&] { return woken == 2; }, 10s));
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
        ++counter;
        LeaveCriticalSection(&section);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
  DeleteCriticalSection(&section);
}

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
