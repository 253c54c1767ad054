#include "spool_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "linux-common/helpers.h"
#include "linux-common/spool_files.h"
#include "testsupport.h"

namespace {

// "<digits>.dat" or "<digits>_<n>.dat": the suffix number, 0 for none, -1
// for a name of another form.
long Suffix(const std::string& name) {
  size_t dot = name.size() - 4;
  if (name.size() < 5 || name.compare(dot, 4, ".dat") != 0) return -1;
  size_t bar = name.find('_');
  std::string stem = name.substr(0, std::min(bar, dot));
  if (stem.empty() || stem.find_first_not_of("0123456789") != std::string::npos) return -1;
  if (bar == std::string::npos) return 0;
  std::string n = name.substr(bar + 1, dot - bar - 1);
  if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stol(n);
}

class SpoolFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    ASSERT_EQ(mkdir(kSpoolDir, 0700), 0);
  }
  void TearDown() override {
    SetSpoolSyncForTests(nullptr);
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
    EXPECT_GE(Suffix(n), 0) << n;  // a spool name; no temporary left
    contents.insert(korda::test::ReadFile(std::string(kSpoolDir) + "/" + n));
  }
  EXPECT_EQ(contents.size(), names.size());
}

TEST_F(SpoolFileTest, TakenNamesCostOneMoreLinkWhateverTheRate) {
  // The stems of the next seconds are all taken (as after a burst, or by
  // a clock set back): each frame still gets a file of its own at once.
  SetSpoolSyncForTests([](int) { return 0; });
  timeval now{};
  gettimeofday(&now, nullptr);
  std::set<std::string> taken;
  for (long s = now.tv_sec; s < now.tv_sec + 10; ++s)
    for (long ms = 0; ms < 1000; ++ms) {
      std::string name = FormatGetTime(s, ms) + ".dat";
      korda::test::WriteFile(std::string(kSpoolDir) + "/" + name, "taken");
      taken.insert(name);
    }
  constexpr int kFrames = 200;
  for (int i = 0; i < kFrames; ++i) {
    std::string frame = "frame " + std::to_string(i);
    ASSERT_EQ(SaveSpoolFile(frame.data(), frame.size()), 0) << i;
  }
  std::vector<long> suffixes;
  std::set<std::string> frames;
  for (const std::string& n : Names()) {
    std::string content = korda::test::ReadFile(std::string(kSpoolDir) + "/" + n);
    if (taken.count(n)) {
      EXPECT_EQ(content, "taken") << n;  // never overwritten
      continue;
    }
    long suffix = Suffix(n);
    ASSERT_GE(suffix, 0) << n;
    if (suffix > 0) suffixes.push_back(suffix);
    frames.insert(content);
  }
  EXPECT_EQ(frames.size(), static_cast<size_t>(kFrames));
  // Every suffix tried was taken: one link() for the stem, one for the
  // suffixed name, and no walk.
  ASSERT_FALSE(suffixes.empty());
  std::sort(suffixes.begin(), suffixes.end());
  EXPECT_EQ(suffixes.back() - suffixes.front() + 1, static_cast<long>(suffixes.size()));
}

TEST_F(SpoolFileTest, FramesWaitingAtOnceShareASyncThatBeganAfterTheirLink) {
  // Each sync notes which frames' files existed when it began; a frame may
  // return 0 only once such a sync has ended.
  std::mutex m;
  std::set<std::string> durable;  // contents covered by an ended sync
  std::atomic<int> syncs{0};
  SetSpoolSyncForTests([&](int folder) {
    ++syncs;
    std::set<std::string> seen;
    for (const std::string& n : Names()) seen.insert(korda::test::ReadFile(std::string(kSpoolDir) + "/" + n));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a slow disk, so that frames meet
    int r = fsync(folder) == 0 ? 0 : errno;
    std::lock_guard<std::mutex> lock(m);
    durable.insert(seen.begin(), seen.end());
    return r;
  });
  constexpr int kThreads = 8, kEach = 10;
  std::atomic<int> failures{0}, uncovered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string frame = "frame " + std::to_string(t) + " " + std::to_string(i);
        if (SaveSpoolFile(frame.data(), frame.size()) != 0) ++failures;
        std::lock_guard<std::mutex> lock(m);
        if (!durable.count(frame)) ++uncovered;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(uncovered, 0);
  EXPECT_EQ(Names().size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_LE(syncs, kThreads * kEach / 2) << "frames that wait together share a sync";
}

TEST_F(SpoolFileTest, AFailedSyncRefusesItsFramesAndRemovesWhatNoReaderTook) {
  // A reader takes one of the batch's files while the sync runs: that one
  // stays (it may be carded already); the others go.
  std::string takenByReader;
  SetSpoolSyncForTests([&](int) {
    std::vector<std::string> names = Names();
    if (takenByReader.empty() && !names.empty() && gfiles.Claim(kSpoolDir, names[0].c_str()))
      takenByReader = names[0];
    return EIO;
  });
  constexpr int kThreads = 6;
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::string frame = "frame " + std::to_string(t);
      if (SaveSpoolFile(frame.data(), frame.size()) == -2) ++refused;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(refused, kThreads);
  ASSERT_FALSE(takenByReader.empty());
  EXPECT_EQ(Names(), std::vector<std::string>{takenByReader});
  RemoveFromFiles(takenByReader.c_str());
  // The disk is back: frames are taken again.
  SetSpoolSyncForTests(nullptr);
  EXPECT_EQ(SaveSpoolFile("x", 1), 0);
  EXPECT_EQ(Names().size(), 2u);
}

TEST_F(SpoolFileTest, ANameSaysTheSecondItsFrameCameIn) {
  const time_t before = time(nullptr);
  ASSERT_EQ(SaveSpoolFile("frame", 5), 0);
  const time_t after = time(nullptr);
  std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_GE(SpoolFileTime(names[0].c_str()), before);
  EXPECT_LE(SpoolFileTime(names[0].c_str()), after);
  const struct {
    const char* name;
    int64_t seconds;
  } cases[] = {
      {"17000000005.dat", 1700000000},       {"1700000000999.dat", 1700000000},
      {"1700000000050_12.dat", 1700000000},  {"1700000000.dat", 0},  // no milliseconds: not ours
      {"17000000001234.dat", 0},             {"1234567.dat", 0},
      {"1700000000x5.dat", 0},               {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(SpoolFileTime(c.name), c.seconds) << c.name;
  EXPECT_EQ(SpoolFileTime(nullptr), 0);
}

TEST_F(SpoolFileTest, MissingFolderFails) {
  ASSERT_EQ(rmdir(kSpoolDir), 0);
  EXPECT_EQ(SaveSpoolFile("x", 1), -1);
}

}  // namespace
