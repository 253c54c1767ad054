// Fault rules: a chosen code for a call and subject, count=N for only the
// first N calls, from the environment and from the state folder's file;
// "kill" for a crash at the call.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "testsupport.h"

namespace {

class Faults : public ::testing::Test {
 protected:
  void SetUp() override { setenv("KORDA_WINPORT_ROOT", root_.path().c_str(), 1); }
  void TearDown() override {
    unsetenv("KORDA_WINPORT_FAULTS");
    unsetenv("KORDA_WINPORT_ROOT");
  }
  // The last error of each of `calls` opens of `name` (0 for an open that worked).
  std::vector<DWORD> Opens(const std::string& name, int calls) {
    std::vector<DWORD> results;
    for (int i = 0; i < calls; ++i) {
      HANDLE h = CreateFileA(dir_.File(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
      results.push_back(h == INVALID_HANDLE_VALUE ? GetLastError() : 0);
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    return results;
  }
  korda::test::TempDir root_, dir_;
};

TEST_F(Faults, RulesPickCallSubjectCodeAndCount) {
  struct Case {
    const char* rules;
    const char* file;
    std::vector<DWORD> results;
  } cases[] = {
      {"CreateFileA=5", "a.log", {5, 5, 5}},
      {"createfilea@A.LOG=0x20", "a.log", {32, 32, 32}},
      {"CreateFileA@other=5", "a.log", {0, 0, 0}},
      {"CreateFileA@a.log=5,count=1", "a.log", {5, 0, 0}},
      {"CreateFileA@a.log=112,count=2,delay=1", "a.log", {112, 112, 0}},
      {"CreateFileA@a.log=5,count=0", "a.log", {0, 0, 0}},
      // A counted rule used up lets the next matching rule speak.
      {"CreateFileA@a.log=5,count=1;CreateFileA=32", "a.log", {5, 32, 32}},
      {"CreateFileA=0,delay=1", "a.log", {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    setenv("KORDA_WINPORT_FAULTS", c.rules, 1);
    EXPECT_EQ(Opens(c.file, (int)c.results.size()), c.results);
  }
}

TEST_F(Faults, CountStartsAgainWhenTheRulesChangeAndWorksFromTheFile) {
  setenv("KORDA_WINPORT_FAULTS", "CreateFileA=5,count=1", 1);
  EXPECT_EQ(Opens("a.log", 2), (std::vector<DWORD>{5, 0}));
  unsetenv("KORDA_WINPORT_FAULTS");
  korda::test::WriteFile(root_.File("faults"), "CreateFileA=5,count=1\n");
  EXPECT_EQ(Opens("a.log", 2), (std::vector<DWORD>{5, 0}));
}

// A call that a "kill" rule matches ends the process with SIGKILL there;
// other calls go through.
TEST_F(Faults, AKillRuleEndsTheProcessAtTheMatchingCall) {
  setenv("KORDA_WINPORT_FAULTS", "CreateFileA@k.log=kill", 1);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (Opens("other.log", 1) != std::vector<DWORD>{0}) _exit(1);
    Opens("k.log", 1);
    _exit(2);  // not killed
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST_F(Faults, WriteFileFailsForItsPathAndTheAppendWritesNothing) {
  std::string path = dir_.File("requests.log");
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                            OPEN_ALWAYS, FILE_FLAG_OVERLAPPED, NULL);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  setenv("KORDA_WINPORT_FAULTS", "WriteFile@requests.log=112,count=1", 1);
  DWORD written = 99;
  for (int i = 0; i < 3; ++i) {
    OVERLAPPED ov = {};
    ov.Offset = ov.OffsetHigh = 0xFFFFFFFF;
    BOOL ok = WriteFile(file, "line\n", 5, &written, &ov);
    DWORD error = GetLastError();
    DWORD transferred = 0;
    BOOL result = GetOverlappedResult(file, &ov, &transferred, TRUE);
    if (i == 0) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, (DWORD)ERROR_DISK_FULL);
      EXPECT_EQ(written, 0u);
      EXPECT_FALSE(result);
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_DISK_FULL);
    } else {
      EXPECT_TRUE(ok);
      EXPECT_TRUE(result);
      EXPECT_EQ(transferred, 5u);
    }
  }
  CloseHandle(file);
  EXPECT_EQ(korda::test::ReadFile(path), "line\nline\n");
}

}  // namespace
