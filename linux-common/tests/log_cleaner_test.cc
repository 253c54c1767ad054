// The log cleaner and the release of the log channel, in a folder of their own.
#include "linux-common/log_cleaner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "linux-common/log_channel.h"
#include "linux-common/program_hooks.h"
#include "testsupport.h"

namespace {

std::mutex g_lines_mutex;
std::vector<std::string> g_lines;
int64_t g_days = 0;

void CaptureLog(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(g_lines_mutex);
  g_lines.push_back(text);
}

int64_t Days() { return g_days; }

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

void SetAge(const std::string& path, double days) {
  utimbuf times{};
  times.actime = times.modtime = time(nullptr) - static_cast<time_t>(days * 86400);
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

// Runs in a fresh working directory, as the programs run in theirs.
class InFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    g_lines.clear();
    ProgramHooks hooks;
    hooks.log = CaptureLog;
    hooks.delete_old_logs_in_days = Days;
    hooks.terminated = &terminated_;
    SetProgramHooks(hooks);
  }
  void TearDown() override {
    SetProgramHooks(ProgramHooks());
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
  }

  korda::test::TempDir dir_;
  std::string old_cwd_;
  std::atomic<bool> terminated_{false};
};

}  // namespace

TEST_F(InFolder, RemovesOnlyFilesOlderThanTheLimit) {
  ASSERT_EQ(mkdir("logs", 0700), 0);
  struct File {
    const char* name;
    double age_days;
    bool stays;
  } files[] = {
      {"surgard112_2026-12-01_10-00.txt", 3, false},
      {"soap_sent_01-12-2026.log", 2.5, false},  // the message logs go too
      {"surgard112_2026-12-14_10-00.txt", 1, true},
      {"future_file.txt", -1, true},  // modified "tomorrow": not old
      {"a.txt", 30, true},            // five characters: never looked at
  };
  for (const File& f : files) {
    std::string path = std::string("logs/") + f.name;
    korda::test::WriteFile(path, "x\n");
    SetAge(path, f.age_days);
  }
  g_days = 2;
  ReadDirLog();
  for (const File& f : files) {
    EXPECT_EQ(Exists(std::string("logs/") + f.name), f.stays) << f.name;
  }
  std::vector<std::string> expected = {"Remove file [logs/soap_sent_01-12-2026.log]  - old age!\n",
                                       "Remove file [logs/surgard112_2026-12-01_10-00.txt]  - old age!\n"};
  EXPECT_EQ(g_lines, expected);
}

TEST_F(InFolder, ALimitOfZeroOrBelowKeepsEverything) {
  ASSERT_EQ(mkdir("logs", 0700), 0);
  korda::test::WriteFile("logs/very_old_file.txt", "x");
  SetAge("logs/very_old_file.txt", 400);
  for (int64_t days : {0, -3}) {
    g_days = days;
    ReadDirLog();
    EXPECT_TRUE(Exists("logs/very_old_file.txt"));
  }
  EXPECT_TRUE(g_lines.empty());
}

TEST_F(InFolder, MissingFolderIsReportedAndTheThreadEndsOnTheStopFlag) {
  ReadDirLog();  // prints "scandirlogs: ..." and goes on
  terminated_ = true;
  EXPECT_EQ(WorkWithLogs(nullptr), nullptr);  // ends at once when already set
}

TEST_F(InFolder, ClearLogMemoryReleasesTheHandlesAndLaterLogsDoNothing) {
  l_pClient = P7_Create_Client("/P7.Format=\"{%cn} %ms\" /P7.Sink=FileTxt /P7.Dir=logs /P7.Roll=1mn");
  ASSERT_NE(l_pClient, nullptr);
  l_pTrace = P7_Create_Trace(l_pClient, "Trace channel 1");
  ASSERT_NE(l_pTrace, nullptr);
  l_pTrace->Register_Module("Main", &l_hModule);
  IP7_Trace* kept = l_pTrace;
  clearlogmemory();
  EXPECT_EQ(l_pClient, nullptr);
  EXPECT_EQ(l_pTrace, nullptr);
  EXPECT_EQ(l_hModule, nullptr);
  va_list* none = nullptr;
  EXPECT_FALSE(P7_Trace_Embedded(kept, 0, P7_TRACE_LEVEL_INFO, nullptr, "late\n", none));
  clearlogmemory();  // twice is harmless
}

namespace {
bool Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool written = TraceThroughChannel(format, &args);
  va_end(args);
  return written;
}
}  // namespace

// The stop releases the channel while other threads still log: each line is
// written whole or not at all, and nothing is written once the release is done.
TEST_F(InFolder, ThreadsThatLogWhileTheChannelIsReleased) {
  ASSERT_EQ(OpenLogChannel("/P7.Format=\"%ms\" /P7.Sink=FileTxt /P7.Dir=logs /P7.Roll=1mn"), 0);
  std::atomic<bool> released{false}, stop{false};
  std::atomic<int> written{0}, late{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int n = 0; !stop; ++n) {
        bool after_release = released;
        if (Log("thread %d line %d\n", t, n)) {
          written++;
          if (after_release) late++;
        }
      }
    });
  ASSERT_TRUE(korda::test::WaitFor([&] { return written > 200; }, std::chrono::seconds(30)));
  clearlogmemory();
  released = true;
  EXPECT_EQ(l_pTrace, nullptr);
  EXPECT_EQ(l_pClient, nullptr);
  // The threads go on logging into the closed channel for a while.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(0, late.load());
  EXPECT_FALSE(Log("late\n"));

  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator("logs")) text += korda::test::ReadFile(entry.path());
  std::istringstream lines(text);
  const std::regex whole("thread [0-3] line [0-9]+");
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;  // the line end of the format, after the message's own
    EXPECT_TRUE(std::regex_match(line, whole)) << line;
    count++;
  }
  EXPECT_EQ(written.load(), count);
}
