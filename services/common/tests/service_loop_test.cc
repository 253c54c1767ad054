#include "services/common/service_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <thread>

#include "frame/service_hooks.h"
#include "services/common/shared_hooks.h"
#include "tests/support/testsupport.h"

// The frame's program global that the loop reads.
volatile BYTE StopFlag = 0;

namespace {

// Runs the test in a temporary working directory with TZ pinned.
class LoopTest : public testing::Test {
 protected:
  void SetUp() override {
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    old_cwd_ = here;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    setenv("TZ", "Europe/Moscow", 1);
    tzset();
    StopFlag = 0;
    runs = 0;
  }
  void TearDown() override {
    SetSharedHooks(SharedHooks());
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
    unsetenv("TZ");
    tzset();
    StopFlag = 0;
  }
  static std::atomic<int> runs;
  korda::test::TempDir dir_;
  std::string old_cwd_;
};
std::atomic<int> LoopTest::runs{0};

TEST_F(LoopTest, OneStartLinePerRunAndTheRegisteredRoutine) {
  SharedHooks hooks;
  hooks.run = [] {
    if (++runs == 3) StopFlag = 1;  // as StopService does while the run blocks
    return 10;
  };
  SetSharedHooks(hooks);
  // The two runs that end with StopFlag still 0 pause the loop; the test
  // only waits for them.
  testing::internal::CaptureStdout();
  int result = RunServiceLoop();
  std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(runs, 3);

  std::string lines = korda::test::ReadFile(dir_.File("start.rst"));
  const std::regex line("(\\d{2})\\.(\\d{2})\\.(\\d{4}) (\\d{2}):(\\d{2}):(\\d{2})\\.\\d{3}\n");
  std::smatch m;
  std::string rest = lines;
  int count = 0;
  while (std::regex_search(rest, m, line, std::regex_constants::match_continuous)) {
    // Local time of Moscow (UTC+3 all year).
    std::tm parts{};
    parts.tm_mday = std::stoi(m[1]);
    parts.tm_mon = std::stoi(m[2]) - 1;
    parts.tm_year = std::stoi(m[3]) - 1900;
    parts.tm_hour = std::stoi(m[4]);
    parts.tm_min = std::stoi(m[5]);
    parts.tm_sec = std::stoi(m[6]);
    time_t utc = timegm(&parts) - 3 * 3600;
    EXPECT_LT(std::labs(static_cast<long>(std::time(nullptr) - utc)), 600L) << m[0];
    EXPECT_NE(console.find(m[0].str() + "start service\n"), std::string::npos);
    rest = m.suffix();
    ++count;
  }
  EXPECT_EQ(count, 3);
  EXPECT_EQ(rest, "");
}

TEST_F(LoopTest, AFailingRunDoesNotSpin) {
  SharedHooks hooks;
  hooks.run = [] {
    ++runs;
    return -1;  // a missing setting
  };
  SetSharedHooks(hooks);
  std::atomic<bool> ended{false};
  testing::internal::CaptureStdout();
  std::thread loop([&] {
    RunServiceLoop();
    ended = true;
  });
  ASSERT_TRUE(korda::test::WaitFor([] { return runs >= 1; }, std::chrono::seconds(30)));
  std::this_thread::sleep_for(std::chrono::seconds(2));  // time for a busy loop to show
  EXPECT_LE(runs, 2);
  StopFlag = 1;
  EXPECT_TRUE(korda::test::WaitFor([&] { return ended.load(); }, std::chrono::seconds(30)));
  loop.join();
  testing::internal::GetCapturedStdout();
  std::string lines = korda::test::ReadFile(dir_.File("start.rst"));
  EXPECT_EQ(static_cast<int>(std::count(lines.begin(), lines.end(), '\n')), runs.load());
}

TEST_F(LoopTest, ReadServiceNames) {
  struct Case {
    std::string ini;
    std::string inner, display, source;
  };
  const Case cases[] = {
      {"[SERVICE]\r\nINNER_NAME=KDRadiation\r\nDISPLAY_NAME=Radiation import\r\nEVENT_SOURCE=KDRad\r\n",
       "KDRadiation", "Radiation import", "KDRad"},
      {"[OTHER]\r\nINNER_NAME=x\r\n", "", "", ""},
      {"[SERVICE]\r\nINNER_NAME=" + std::string(300, 'n') + "\r\n", std::string(254, 'n'), "", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    if (c.ini.empty()) {
      std::remove("Global.ini");
    } else {
      korda::test::WriteFile(dir_.File("Global.ini"), c.ini);
    }
    EXPECT_EQ(ReadServiceNames(), 1);
    EXPECT_EQ(std::string(ServiceInnerName), c.inner);
    EXPECT_EQ(std::string(ServiceDisplayName), c.display);
    EXPECT_EQ(std::string(ServiceEventSource), c.source);
  }
}

}  // namespace
