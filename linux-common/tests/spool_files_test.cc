// The spool files in work: takes, releases and readers racing for files.
#include "linux-common/spool_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "testsupport.h"

using korda::test::TempDir;
using korda::test::WriteFile;

TEST(SpoolFilesTest, TakeReleaseContract) {
  TempDir data;
  WriteFile(data.File("1234567.dat"), "x");
  WriteFile(data.File("1234568.dat"), "y");
  SpoolFileSet set;
  EXPECT_TRUE(set.Take(data.path(), "1234567.dat"));
  // Held by a reader: not taken again; the take lock is still released, so
  // the next take of another file works.
  EXPECT_FALSE(set.Take(data.path(), "1234567.dat"));
  EXPECT_TRUE(set.Take(data.path(), "1234568.dat"));
  EXPECT_FALSE(set.Take(data.path(), "gone.dat"));  // not in the folder
  EXPECT_FALSE(set.Take(data.path(), nullptr));
  EXPECT_EQ(set.Size(), 2u);

  set.Release("1234567.dat");
  set.Release("1234567.dat");  // twice: no change
  set.Release("never-taken.dat");
  set.Release(nullptr);
  EXPECT_EQ(set.Size(), 1u);
  EXPECT_FALSE(set.Contains("1234567.dat"));
  EXPECT_TRUE(set.Take(data.path(), "1234567.dat"));  // a released file is taken again
}

TEST(SpoolFilesTest, GlobalSetAndRemoveFromFiles) {
  TempDir data;
  WriteFile(data.File("file.dat"), "x");
  ASSERT_TRUE(gfiles.Take(data.path(), "file.dat"));
  RemoveFromFiles("file.dat");
  EXPECT_FALSE(gfiles.Contains("file.dat"));
}

// R readers scan one folder at once; each taken file is "sent" (deleted) or
// "kept" (released, stays) at random. No file may ever have two owners, and
// every kept file must come round again until all are gone.
TEST(SpoolFilesTest, ReadersNeverShareAFileAndKeptFilesComeBack) {
  TempDir data;
  constexpr int kFiles = 60, kReaders = 5;
  for (int i = 0; i < kFiles; ++i) WriteFile(data.File("file" + std::to_string(1000 + i) + ".dat"), "x");

  SpoolFileSet set;
  std::atomic<bool> terminated{false};
  std::mutex stats_mutex;
  std::map<std::string, int> owners;  // current owners per file
  std::map<std::string, int> handled, kept;
  std::atomic<int> overlaps{0}, sent{0}, gone{0};

  auto scan = [&](unsigned seed) {
    std::mt19937 random(seed);
    for (int i = 0; i < kFiles; ++i) {
      std::string name = "file" + std::to_string(1000 + i) + ".dat";
      if (!set.Take(data.path(), name.c_str())) continue;
      // A taken file is there: its last owner deleted it before releasing.
      if (access(data.File(name).c_str(), F_OK) != 0) ++gone;
      {
        std::lock_guard<std::mutex> lock(stats_mutex);
        if (++owners[name] != 1) ++overlaps;
        ++handled[name];
      }
      std::this_thread::yield();
      bool keep = random() % 3 == 0;  // no node took the card
      {
        std::lock_guard<std::mutex> lock(stats_mutex);
        --owners[name];
        if (keep) ++kept[name];
      }
      if (!keep) {
        unlink(data.File(name).c_str());
        ++sent;
      }
      set.Release(name.c_str());
    }
    if (sent.load() == kFiles) terminated = true;
  };

  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      unsigned seed = 17u * static_cast<unsigned>(r) + 1;
      RunSpoolReader(
          terminated, [&] { scan(seed++); }, std::chrono::milliseconds(1));
    });
  }
  bool done = korda::test::WaitFor([&] { return terminated.load(); }, std::chrono::seconds(60));
  terminated = true;
  for (auto& t : readers) t.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(gone.load(), 0);
  EXPECT_EQ(sent.load(), kFiles);  // each file sent exactly once
  EXPECT_EQ(set.Size(), 0u);
  int kept_total = 0;
  for (auto& [name, n] : kept) {
    kept_total += n;
    EXPECT_EQ(handled[name], n + 1) << name;  // every keep was followed by another take
  }
  EXPECT_GT(kept_total, 0);
}

TEST(SpoolFilesTest, ReaderLoopEndsAtOnceOrAfterItsPause) {
  std::atomic<bool> terminated{true};
  int scans = 0;
  RunSpoolReader(
      terminated, [&] { ++scans; }, std::chrono::milliseconds(1));
  EXPECT_EQ(scans, 0);

  terminated = false;
  RunSpoolReader(
      terminated,
      [&] {
        if (++scans == 3) terminated = true;  // set during a scan: that scan ends, then the pause
      },
      std::chrono::milliseconds(1));
  EXPECT_EQ(scans, 3);
}
