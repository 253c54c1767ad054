#include "spool_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "testsupport.h"

namespace {

class SpoolFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    ASSERT_EQ(mkdir(kSpoolDir, 0700), 0);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(old_), 0);
    free(old_);
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    if (DIR* d = opendir(kSpoolDir)) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  char* old_ = nullptr;
  korda::test::TempDir dir_;
};

TEST(NextStemTest, CountsInDecimal) {
  EXPECT_EQ(NextStem("17000000005"), "17000000006");
  EXPECT_EQ(NextStem("17000000009"), "17000000010");
  EXPECT_EQ(NextStem("999"), "1000");
}

TEST_F(SpoolFileTest, FramesSavedAtOnceAllGetTheirOwnFile) {
  // Many threads in the same milliseconds: every frame must keep its file.
  constexpr int kThreads = 8, kEach = 50;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kEach; ++i) {
        std::string frame = "frame " + std::to_string(t) + " " + std::to_string(i);
        if (SaveSpoolFile(frame.data(), frame.size()) != 0) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), static_cast<size_t>(kThreads * kEach));
  std::set<std::string> contents;
  for (const std::string& n : names) {
    EXPECT_EQ(n.substr(n.size() - 4), ".dat") << n;  // no temporary left
    EXPECT_EQ(n.find_first_not_of("0123456789"), n.size() - 4) << n;
    contents.insert(korda::test::ReadFile(std::string(kSpoolDir) + "/" + n));
  }
  EXPECT_EQ(contents.size(), names.size());
}

TEST_F(SpoolFileTest, MissingFolderFails) {
  ASSERT_EQ(rmdir(kSpoolDir), 0);
  EXPECT_EQ(SaveSpoolFile("x", 1), -1);
}

}  // namespace
