// KeepAliveThread and PollThread in a program of their own, with a pass of
// the test's own. The binary defines InitProcess, loadparams and
// UpdateGeoObject, as another service that runs these threads does: the link
// fails if the threads' library brings any of KDOmrekService's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "frame/service_hooks.h"
#include "platform/win32/win32.h"
#include "services/common/poll_threads.h"

volatile BYTE StopFlag = 0;

int InitProcess() { return 0; }
int loadparams() { return 0; }
DWORD WINAPI UpdateGeoObject(LPVOID) { return 0; }

namespace {

using Clock = std::chrono::steady_clock;

std::mutex pass_lock;
std::vector<Clock::time_point> pass_times;
std::atomic<int> read_timeout{0};

int CountingPass() {
  std::lock_guard<std::mutex> hold(pass_lock);
  pass_times.push_back(Clock::now());
  return 0;
}

int ReadTimeout() { return read_timeout.load(); }

size_t Passes() {
  std::lock_guard<std::mutex> hold(pass_lock);
  return pass_times.size();
}

bool WaitForPasses(size_t count) {
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Passes() < count) {
    if (Clock::now() > deadline) return false;
    Sleep(10);
  }
  return true;
}

TEST(PollThreads, PauseIsTheReadTimeoutAndFiftyForZero) {
  struct Case {
    int read_timeout;
    DWORD pause;
  } cases[] = {{0, 50}, {1, 1}, {50, 50}, {250, 250}, {60000, 60000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read_timeout);
    EXPECT_EQ(PollPause(c.read_timeout), c.pause);
  }
}

TEST(PollThreads, PassesRepeatWithThePauseBetweenThemAndBothThreadsEndOnStop) {
  SetPollThreadHooks(CountingPass, ReadTimeout);
  for (int timeout : {0, 120}) {
    SCOPED_TRACE(timeout);
    StopFlag = 0;
    read_timeout = timeout;
    {
      std::lock_guard<std::mutex> hold(pass_lock);
      pass_times.clear();
    }
    HANDLE keep_alive = CreateThread(nullptr, 0, KeepAliveThread, nullptr, 0, nullptr);
    HANDLE poll = CreateThread(nullptr, 0, PollThread, nullptr, 0, nullptr);
    ASSERT_NE(keep_alive, nullptr);
    ASSERT_NE(poll, nullptr);
    ASSERT_TRUE(WaitForPasses(4));
    StopFlag = 1;
    EXPECT_EQ(WaitForSingleObject(poll, 60000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(keep_alive, 60000), WAIT_OBJECT_0);
    DWORD code = 99;
    EXPECT_TRUE(GetExitCodeThread(poll, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(GetExitCodeThread(keep_alive, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(poll);
    CloseHandle(keep_alive);
    // A sleep never ends early, so consecutive passes are at least the pause
    // apart (a poll thread without its pause would pass in a hot loop).
    std::lock_guard<std::mutex> hold(pass_lock);
    auto pause = std::chrono::milliseconds(PollPause(timeout) - 5);
    for (size_t i = 1; i < pass_times.size(); ++i) EXPECT_GE(pass_times[i] - pass_times[i - 1], pause) << i;
  }
}

TEST(PollThreads, NoPassRunsOnceStopIsSet) {
  SetPollThreadHooks(CountingPass, ReadTimeout);
  StopFlag = 1;
  {
    std::lock_guard<std::mutex> hold(pass_lock);
    pass_times.clear();
  }
  HANDLE poll = CreateThread(nullptr, 0, PollThread, nullptr, 0, nullptr);
  HANDLE keep_alive = CreateThread(nullptr, 0, KeepAliveThread, nullptr, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(poll, 60000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(keep_alive, 60000), WAIT_OBJECT_0);
  CloseHandle(poll);
  CloseHandle(keep_alive);
  EXPECT_EQ(Passes(), 0u);
}

}  // namespace
