/*
 * Builds a small tree in a temporary folder and checks which files WalkDirectory reports, in what
 * order, and what it returns; DirectoryExists gets a short check at the end. Each walk passes a
 * Visit through the context pointer to the callback Record, which stores every path relative to
 * the root, so that a test can compare plain lists. When a Visit names a stop_after file, Record
 * also raises the break flag in the middle of the walk.
 */
#include "frame/directory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

struct Visit {
  std::vector<std::string> paths;  // relative to the root, with '/'
  std::string root;
  int values = 0;
  const char* stop_after = nullptr;  // sets the break flag after this file
};

// Separators are unified first, because the patterns join root and mask with a backslash. A path
// outside the root comes back with a "!" in front, so it can never equal an expected entry: with
// root "/t", "/t\b/c.alm" gives "b/c.alm" and "/u/x" gives "!/u/x".
std::string Relative(const std::string& root, std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  std::string prefix = root + "/";
  return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : "!" + path;
}

void Record(const char* full_path, void* context, int value, char* break_flag) {
  Visit* visit = static_cast<Visit*>(context);
  visit->paths.push_back(Relative(visit->root, full_path));
  visit->values += value;
  // stop_after is tested first because walks without it may pass a null flag, which must not be
  // written to.
  if (visit->stop_after && visit->paths.back() == visit->stop_after) break_flag[0] = '1';
}

class WalkDirectoryTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(dir_.path()).string();
    // create_directory makes a single level, so "b" has to come before "b/deep".
    for (const char* folder : {"b", "b/deep", "c", ".hidden"}) fs::create_directory(root_ + "/" + folder);
    // .hidden/h.alm matches the mask "*.alm" yet stands in no expected list: hidden folders are
    // not entered.
    for (const char* file : {"a.alm", "z.alm", "b.txt", "b/c.alm", "b/deep/d.alm", "c/e.alm", ".hidden/h.alm"}) {
      korda::test::WriteFile(root_ + "/" + file, "x");
    }
    fs::create_directory(root_ + "/dir.alm");  // a folder that matches the mask is no file
  }
  std::string Pattern(const char* mask) const { return root_ + "\\" + mask; }

  korda::test::TempDir dir_;
  std::string root_;
};

TEST_F(WalkDirectoryTest, SubfoldersFirstDepthFirstThenTheFolderItself) {
  Visit visit{{}, root_};
  char flag[2] = "";
  ASSERT_EQ(WalkDirectory(Pattern("*.alm").c_str(), Record, 1, &visit, 3, flag), 1);
  EXPECT_EQ(visit.paths, (std::vector<std::string>{"b/deep/d.alm", "b/c.alm", "c/e.alm", "a.alm", "z.alm"}));
  EXPECT_EQ(visit.values, 3 * 5);
}

TEST_F(WalkDirectoryTest, WithoutRecursionOnlyTheFolderItself) {
  Visit visit{{}, root_};
  ASSERT_EQ(WalkDirectory(Pattern("*.alm").c_str(), Record, 0, &visit, 0, nullptr), 1);
  EXPECT_EQ(visit.paths, (std::vector<std::string>{"a.alm", "z.alm"}));
}

TEST_F(WalkDirectoryTest, BreakFlagStopsEnteringSubfoldersOnly) {
  Visit visit{{}, root_};
  visit.stop_after = "b/c.alm";
  char flag[2] = "";
  ASSERT_EQ(WalkDirectory(Pattern("*.alm").c_str(), Record, 1, &visit, 0, flag), 1);
  // c is not entered; the files of the folder itself are still all visited.
  EXPECT_EQ(visit.paths, (std::vector<std::string>{"b/deep/d.alm", "b/c.alm", "a.alm", "z.alm"}));
}

TEST_F(WalkDirectoryTest, MissingFolderVisitsNothing) {
  Visit visit{{}, root_};
  // A missing folder still returns 1, unlike the refused paths in the next test, which return 0.
  EXPECT_EQ(WalkDirectory((root_ + "\\missing\\*.alm").c_str(), Record, 1, &visit, 0, nullptr), 1);
  EXPECT_TRUE(visit.paths.empty());
}

TEST_F(WalkDirectoryTest, PathThatDoesNotFitIsRefused) {
  Visit visit{{}, root_};
  std::string long_pattern = root_ + "\\" + std::string(300, 'n') + "\\*.alm";
  EXPECT_EQ(WalkDirectory(long_pattern.c_str(), Record, 1, &visit, 0, nullptr), 0);
  EXPECT_EQ(WalkDirectory(nullptr, Record, 1, &visit, 0, nullptr), 0);
  EXPECT_TRUE(visit.paths.empty());
}

TEST_F(WalkDirectoryTest, LoopOfLinksEnds) {
  // The link leads back to the root, so each round through it lengthens the path by "/b/loop".
  fs::create_directory_symlink(root_, root_ + "/b/loop");
  Visit visit{{}, root_};
  char flag[2] = "";
  EXPECT_EQ(WalkDirectory(Pattern("*.alm").c_str(), Record, 1, &visit, 0, flag), 1);
  // The walk ends at the path limit and still visits the folder's own files.
  EXPECT_EQ(visit.paths.back(), "z.alm");
  EXPECT_NE(std::find(visit.paths.begin(), visit.paths.end(), "a.alm"), visit.paths.end());
}

TEST(DirectoryExists, FoldersOnly) {
  korda::test::TempDir dir;
  korda::test::WriteFile(dir.File("file"), "x");
  EXPECT_TRUE(DirectoryExists(dir.path().c_str()));
  EXPECT_TRUE(DirectoryExists(dir.path()));
  EXPECT_FALSE(DirectoryExists(dir.File("file").c_str()));
  EXPECT_FALSE(DirectoryExists(dir.File("missing")));
  EXPECT_FALSE(DirectoryExists(static_cast<const char*>(nullptr)));
}

}  // namespace
