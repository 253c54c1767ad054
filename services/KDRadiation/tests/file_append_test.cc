#include "services/putcoord/file_append.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "services/KDRadiation/radiation_file_writers.h"
#include "services/common/shared_hooks.h"
#include "tests/support/testsupport.h"

// The frame's event source of the program (the file writers beside the
// append routine report to it).
const char* GetEventSourceName() { return "KDRadiationTest"; }

namespace {

std::string printed;
int level = 0;

class AppendTest : public testing::Test {
 protected:
  void SetUp() override {
    printed.clear();
    level = 0;
    SharedHooks hooks;
    hooks.debug_level = [] { return level; };
    hooks.print_line = [](const char* tag, const char* text) { printed += std::string(tag) + text; };
    SetSharedHooks(hooks);
  }
  void TearDown() override {
    SetSharedHooks(SharedHooks());
    unsetenv("KORDA_WINPORT_FAULTS");
  }
  korda::test::TempDir dir_;
};

TEST_F(AppendTest, WriteFileOverlappedAppendsWhateverThePosition) {
  std::string path = dir_.File("log.txt");
  korda::test::WriteFile(path, "abc");
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(WriteFileOverlapped(file, "XY", 2), 1);
  EXPECT_EQ(WriteFileOverlapped(file, "Z", 1), 1);
  EXPECT_EQ(WriteFileOverlapped(file, "", 0), 1);
  CloseHandle(file);
  EXPECT_EQ(korda::test::ReadFile(path), "abcXYZ");
  EXPECT_EQ(WriteFileOverlapped(file, "late", 4), 0);  // a closed handle
}

TEST_F(AppendTest, Results) {
  std::string existing = dir_.File("existing.txt");
  korda::test::WriteFile(existing, "1");
  std::string fresh = dir_.File("fresh.txt");
  std::string nowhere = dir_.File("missing\\fresh.txt");
  struct Case {
    const char* what;
    const char* path;
    const char* data;
    int count;
    int result;
  };
  const Case cases[] = {
      {"null path", nullptr, "x", 1, -1},
      {"null data", fresh.c_str(), nullptr, 1, 0},
      {"count 0", fresh.c_str(), "x", 0, 0},
      {"negative count", fresh.c_str(), "x", -1, 0},
      {"existing file", existing.c_str(), "23", 2, 0},
      {"only count bytes", existing.c_str(), "4567", 1, 0},
      {"new file", fresh.c_str(), "a", 1, 0},
      {"missing folder", nowhere.c_str(), "a", 1, -2},
  };
  for (const Case& c : cases) EXPECT_EQ(AppendToFile(c.path, c.data, c.count), c.result) << c.what;
  EXPECT_EQ(korda::test::ReadFile(existing), "1234");
  EXPECT_EQ(korda::test::ReadFile(fresh), "a");
  EXPECT_EQ(printed, "");  // debug level 0: no line

  level = 1;
  EXPECT_EQ(AppendToFile(nowhere.c_str(), "a", 1), -2);
  EXPECT_EQ(printed, "File '" + nowhere + "' is not opened! [3][4]\r\n");  // path not found, open-or-create
}

TEST_F(AppendTest, FailedWriteIsReported) {
  std::string path = dir_.File("disk-full.txt");
  korda::test::WriteFile(path, "kept");
  setenv("KORDA_WINPORT_FAULTS", "WriteFile@disk-full.txt=112,count=1", 1);
  EXPECT_EQ(AppendToFile(path.c_str(), "lost", 4), -3);
  EXPECT_EQ(AppendToFile(path.c_str(), "next", 4), 0);  // the fault held once
  EXPECT_EQ(korda::test::ReadFile(path), "keptnext");
}

TEST_F(AppendTest, SharingViolationIsTriedTenTimes) {
  std::string path = dir_.File("held.txt");
  korda::test::WriteFile(path, "");
  HANDLE held = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  level = 1;
  EXPECT_EQ(AppendToFile(path.c_str(), "x", 1), -2);
  EXPECT_EQ(printed, "File '" + path + "' is not opened! [32][3]\r\n");
  CloseHandle(held);
  EXPECT_EQ(AppendToFile(path.c_str(), "x", 1), 0);
  EXPECT_EQ(korda::test::ReadFile(path), "x");
}

TEST_F(AppendTest, TelvarRulePrintsWhateverTheLevel) {
  std::string nowhere = dir_.File("missing\\x.txt");
  AppendRule always;
  always.print_always = true;
  EXPECT_EQ(AppendToFileCore(nowhere.c_str(), "a", 1, always), -2);
  EXPECT_NE(printed.find("is not opened! [3][4]"), std::string::npos);
}

}  // namespace
