// The handle table: bad handles fail cleanly, stale handles never reach a
// newer object, and a handle closed under a waiting thread is safe.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/win32/posix/handle_table.h"
#include "platform/win32/win32.h"
#include "testsupport.h"

namespace {

using namespace std::chrono_literals;

DWORD WINAPI WaitOnEvent(LPVOID event) { return WaitForSingleObject((HANDLE)event, INFINITE); }

// References to the object behind `handle`, besides the one this call holds.
long References(HANDLE handle) { return korda::win32::FindHandle(handle).use_count() - 1; }

// Waits until some other thread holds a reference of its own to the object
// (a waiter inside WaitForSingleObject), so the close below really happens
// under the wait, however slowly that thread gets going.
bool WaitForWaiter(HANDLE handle, long references_before) {
  return korda::test::WaitFor([&] { return References(handle) > references_before; }, 30s);
}

TEST(Handles, NullClosedAndForgedHandlesFailWithInvalidHandle) {
  HANDLE closed = CreateEventA(NULL, TRUE, FALSE, NULL);
  ASSERT_NE(closed, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  const HANDLE bad[] = {NULL, INVALID_HANDLE_VALUE, closed, (HANDLE)(uintptr_t)0x12345678, (HANDLE)(uintptr_t)3};
  for (HANDLE handle : bad) {
    SCOPED_TRACE(reinterpret_cast<uintptr_t>(handle));
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(handle));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(SetEvent(handle));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(SuspendThread(handle), (DWORD)-1);
    EXPECT_EQ(ResumeThread(handle), (DWORD)-1);
    EXPECT_FALSE(TerminateThread(handle, 0));
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeThread(handle, &code));
  }
}

TEST(Handles, StaleHandleNeverResolvesToTheObjectNowInItsSlot) {
  HANDLE old_handle = CreateEventA(NULL, TRUE, FALSE, NULL);
  ASSERT_TRUE(CloseHandle(old_handle));
  // The freed slot is reused at once; the old value must still miss.
  HANDLE new_handle = CreateEventA(NULL, TRUE, FALSE, NULL);
  ASSERT_NE(new_handle, nullptr);
  EXPECT_NE(new_handle, old_handle);
  EXPECT_FALSE(SetEvent(old_handle));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(new_handle, 0), WAIT_TIMEOUT) << "the stale SetEvent reached the new event";
  EXPECT_FALSE(CloseHandle(old_handle));
  EXPECT_TRUE(CloseHandle(new_handle));
}

TEST(Handles, HandleOfAnotherKindIsInvalidForTheCall) {
  HANDLE event = CreateEventA(NULL, TRUE, FALSE, NULL);
  EXPECT_EQ(SuspendThread(event), (DWORD)-1);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  WIN32_FIND_DATAA data;
  EXPECT_FALSE(FindNextFileA(event, &data));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseHandle(event));
}

TEST(Handles, ClosingAnEventWhileAnotherThreadWaitsOnItIsSafe) {
  HANDLE event = CreateEventA(NULL, TRUE, FALSE, NULL);
  const long before = References(event);
  std::atomic<DWORD> result{12345};
  std::thread waiter([&] { result = WaitForSingleObject(event, 2000); });
  // Once the waiter holds its reference, close the only handle.
  ASSERT_TRUE(WaitForWaiter(event, before));
  ASSERT_TRUE(CloseHandle(event));
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_TIMEOUT);  // the wait ended normally
}

TEST(Handles, ClosingAThreadHandleWhileAnotherThreadWaitsOnItIsSafe) {
  HANDLE go = CreateEventA(NULL, TRUE, FALSE, NULL);
  HANDLE worker = CreateThread(NULL, 0, WaitOnEvent, go, 0, NULL);
  ASSERT_NE(worker, nullptr);
  const long before = References(worker);
  std::atomic<DWORD> result{12345};
  std::thread waiter([&] { result = WaitForSingleObject(worker, 30000); });
  ASSERT_TRUE(WaitForWaiter(worker, before));
  ASSERT_TRUE(CloseHandle(worker));
  SetEvent(go);  // the worker ends; the waiter must see it end
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  CloseHandle(go);
}

TEST(Handles, EveryClosedHandleLeavesTheTable) {
  size_t before = korda::win32::OpenHandleCount();
  HANDLE handles[100];
  for (HANDLE& h : handles) h = CreateEventA(NULL, FALSE, FALSE, NULL);
  EXPECT_EQ(korda::win32::OpenHandleCount(), before + 100);
  for (HANDLE h : handles) EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(korda::win32::OpenHandleCount(), before);
}

}  // namespace
