// Threads: exit codes, time-outs, counted cooperative suspension and
// TerminateThread without cancellation.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/win32/win32.h"
#include "testsupport.h"

namespace {

using namespace std::chrono_literals;
using korda::test::WaitFor;

// Checks the thread calls from outside, through handles, exit codes and counters that a worker
// updates. Small start routines end with a known exit code, while SleepLoop keeps taking a lock so
// that tests can stop it and see where it halts. Suspension is cooperative: SuspendThread can
// return before the worker halts, so tests wait for korda_IsThreadParked before they rely on a
// frozen counter. The suspension tests end the loop by setting stop and wait on the handle before
// they delete the lock.
DWORD WINAPI ReturnParameter(LPVOID parameter) { return (DWORD)(uintptr_t)parameter; }

DWORD WINAPI EndThroughExitThread(LPVOID) { ExitThread(42); }

// Lives on the test's stack and is shared with one SleepLoop worker. The lock has no initializer
// here, so a test must initialize it before it creates the thread.
struct Loop {
  CRITICAL_SECTION lock;
  LONG volatile passes = 0;
  LONG volatile stop = 0;
  LONG volatile inside = 0;  // 1 while the worker holds the lock
};

// A worker like the programs': trace under a lock (with a pause inside it),
// then sleep, until stopped.
DWORD WINAPI SleepLoop(LPVOID parameter) {
  Loop* loop = static_cast<Loop*>(parameter);
  while (!loop->stop) {
    EnterCriticalSection(&loop->lock);
    InterlockedExchange(&loop->inside, 1);
    InterlockedIncrement(&loop->passes);
    Sleep(1);  // a blocking call while holding the lock: must not park here
    // Cleared while the lock is still held, so a 1 means the worker has not yet left the section.
    InterlockedExchange(&loop->inside, 0);
    LeaveCriticalSection(&loop->lock);
    Sleep(2);
  }
  return 0;
}

TEST(Threads, ThreadHandleIsSignalledWithTheExitCodeWhenTheThreadEnds) {
  // 0xFFFFFF9C is -100 as a signed number: a code with the top bit set must come through
  // unchanged. The third case ends in ExitThread instead of a return.
  struct Case {
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
    DWORD code;
  } cases[] = {{ReturnParameter, (LPVOID)7, 7}, {ReturnParameter, (LPVOID)(uintptr_t)0xFFFFFF9C, 0xFFFFFF9C},
               {EndThroughExitThread, nullptr, 42}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    DWORD id = 0;
    HANDLE thread = CreateThread(NULL, 0, c.routine, c.parameter, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "stays signalled";
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, c.code);
    EXPECT_TRUE(CloseHandle(thread));
  }
}

// Uses a quarter of a megabyte of stack, as a thread with a few buffers does.
DWORD WINAPI DeepStack(LPVOID) {
  // volatile keeps the writes, one per 512 bytes, so the buffer is touched along its whole length.
  // buffer[512] receives 512 / 512 = 1, which makes the exit code 2.
  volatile char buffer[256 * 1024];
  for (size_t i = 0; i < sizeof(buffer); i += 512) buffer[i] = (char)(i / 512);
  return buffer[512] == 1 ? 2 : 1;
}

TEST(Threads, SmallStackSizeStillGivesTheDefaultStack) {
  // 4096 and 65536 are less than the 262144 bytes DeepStack needs, so those rounds work only if
  // the thread gets more stack than it asked for.
  for (SIZE_T size : {(SIZE_T)0, (SIZE_T)4096, (SIZE_T)65536, (SIZE_T)16 * 1024 * 1024}) {
    SCOPED_TRACE(size);
    HANDLE thread = CreateThread(NULL, size, DeepStack, NULL, 0, NULL);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 2u);
    CloseHandle(thread);
  }
}

TEST(Threads, WaitTimesOutWith258AfterAtLeastTheTimeGiven) {
  HANDLE event = CreateEventA(NULL, TRUE, FALSE, NULL);
  for (DWORD ms : {0u, 1u, 50u}) {
    SCOPED_TRACE(ms);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(event, ms), 258u);
    // Only the lower bound is checked, since a busy machine may wake the thread late.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms));
  }
  CloseHandle(event);
}

TEST(Threads, WaitForMultipleObjectsReportsTheFirstSignalledOrAll) {
  HANDLE a = CreateEventA(NULL, TRUE, FALSE, NULL);
  HANDLE b = CreateEventA(NULL, TRUE, TRUE, NULL);
  HANDLE both[] = {a, b};
  // Only b is signalled, so the wait for either returns its index 1 and the wait for both times
  // out. The events are manual-reset, so these waits use up no signal.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
  SetEvent(a);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(0, both, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  // The event a is still signalled, yet the null entry makes the call fail instead of reporting
  // index 0.
  HANDLE with_bad[] = {a, NULL};
  EXPECT_EQ(WaitForMultipleObjects(2, with_bad, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  CloseHandle(a);
  CloseHandle(b);
}

TEST(Threads, CountedSuspendStopsProgressOutsideTheLockUntilTheLastResume) {
  Loop loop;
  InitializeCriticalSectionAndSpinCount(&loop.lock, 1000);
  HANDLE worker = CreateThread(NULL, 0, SleepLoop, &loop, 0, NULL);
  ASSERT_TRUE(WaitFor([&] { return loop.passes > 3; }, 30s));

  // Suspend and resume both return the count from before the call: 0 then 1 going up, and 2 then 1
  // on the way down.
  EXPECT_EQ(SuspendThread(worker), 0u);
  EXPECT_EQ(SuspendThread(worker), 1u);
  EXPECT_EQ(korda_GetThreadSuspendCount(worker), 2u);
  ASSERT_TRUE(WaitFor([&] { return korda_IsThreadParked(worker) != FALSE; }, 30s));
  // Parked, and not inside the lock it takes on every pass.
  EXPECT_EQ(loop.inside, 0);
  ASSERT_TRUE(TryEnterCriticalSection(&loop.lock)) << "the worker parked holding its critical section";
  LeaveCriticalSection(&loop.lock);
  // Taken after the park was seen; read earlier, it could miss a pass still under way.
  LONG frozen = loop.passes;
  Sleep(50);
  EXPECT_EQ(loop.passes, frozen) << "a suspended thread made progress";

  EXPECT_EQ(ResumeThread(worker), 2u);
  Sleep(50);
  EXPECT_EQ(loop.passes, frozen) << "one resume of two suspends must not release it";
  EXPECT_EQ(ResumeThread(worker), 1u);
  EXPECT_TRUE(WaitFor([&] { return loop.passes > frozen + 3; }, 30s));
  EXPECT_EQ(ResumeThread(worker), 0u) << "resuming a running thread changes nothing";

  InterlockedExchange(&loop.stop, 1);
  EXPECT_EQ(WaitForSingleObject(worker, 5000), WAIT_OBJECT_0);
  CloseHandle(worker);
  DeleteCriticalSection(&loop.lock);
}

TEST(Threads, CreateSuspendedRunsNothingBeforeResume) {
  Loop loop;
  InitializeCriticalSection(&loop.lock);
  HANDLE worker = CreateThread(NULL, 0, SleepLoop, &loop, CREATE_SUSPENDED, NULL);
  ASSERT_TRUE(WaitFor([&] { return korda_IsThreadParked(worker) != FALSE; }, 30s));
  EXPECT_EQ(loop.passes, 0);
  // CREATE_SUSPENDED counts as one suspend, so a single resume reports 1 and starts the worker.
  EXPECT_EQ(ResumeThread(worker), 1u);
  EXPECT_TRUE(WaitFor([&] { return loop.passes > 0; }, 30s));
  InterlockedExchange(&loop.stop, 1);
  EXPECT_EQ(WaitForSingleObject(worker, 5000), WAIT_OBJECT_0);
  CloseHandle(worker);
  DeleteCriticalSection(&loop.lock);
}

TEST(Threads, TerminateThreadEndsTheHandleAndParksTheThreadForGood) {
  Loop loop;
  InitializeCriticalSection(&loop.lock);
  HANDLE worker = CreateThread(NULL, 0, SleepLoop, &loop, 0, NULL);
  ASSERT_TRUE(WaitFor([&] { return loop.passes > 0; }, 30s));
  EXPECT_TRUE(TerminateThread(worker, 9));
  // With a zero timeout the handle must be signalled as soon as TerminateThread returns, even if
  // the thread itself has not parked yet.
  EXPECT_EQ(WaitForSingleObject(worker, 0), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(worker, &code));
  EXPECT_EQ(code, 9u);
  ASSERT_TRUE(WaitFor([&] { return korda_IsThreadParked(worker) != FALSE; }, 30s));
  LONG frozen = loop.passes;
  EXPECT_EQ(ResumeThread(worker), 0u);
  Sleep(30);
  EXPECT_EQ(loop.passes, frozen) << "a terminated thread went on";
  // A thread cut off inside the section would leave it locked, and this attempt would fail.
  ASSERT_TRUE(TryEnterCriticalSection(&loop.lock));
  LeaveCriticalSection(&loop.lock);
  EXPECT_TRUE(CloseHandle(worker));
  // The parked thread stays (as a terminated thread's stack would); the
  // lock stays valid for it.
}

TEST(Threads, StillActiveWhileRunningAndIdsDiffer) {
  HANDLE go = CreateEventA(NULL, TRUE, FALSE, NULL);
  DWORD first = 0, second = 0;
  // Both threads block on the event, so neither can end before SetEvent and the exit code read
  // below must be STILL_ACTIVE. The event is manual-reset, so one set releases both.
  HANDLE a = CreateThread(NULL, 0, [](LPVOID e) -> DWORD { return WaitForSingleObject((HANDLE)e, INFINITE); }, go, 0,
                          &first);
  HANDLE b = CreateThread(NULL, 0, [](LPVOID e) -> DWORD { return WaitForSingleObject((HANDLE)e, INFINITE); }, go, 0,
                          &second);
  EXPECT_NE(first, second);
  EXPECT_NE(first, GetCurrentThreadId());
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(a, &code));
  EXPECT_EQ(code, (DWORD)STILL_ACTIVE);
  SetEvent(go);
  HANDLE both[] = {a, b};
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 5000), WAIT_OBJECT_0);
  CloseHandle(a);
  CloseHandle(b);
  CloseHandle(go);
}

TEST(Threads, GetTickCountDifferencesAreUnsignedAcrossTheWrap) {
  // The second reading lies 32 ticks after the first: 16 up to the wrap and 16 past it. Unsigned
  // subtraction works modulo 2^32 and gives 0x20, so no special case is needed.
  DWORD before = 0xFFFFFFF0u, after = 0x00000010u;  // as two readings across the wrap
  EXPECT_EQ(after - before, 0x20u);
  DWORD start = GetTickCount();
  Sleep(20);
  EXPECT_GE(GetTickCount() - start, 20u);
  EXPECT_EQ((DWORD)GetTickCount64(), GetTickCount());
}

}  // namespace
