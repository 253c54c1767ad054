// The queue journal through the queue calls: messages stored one file each
// by earlier versions are moved into it in order (once, also when a mover
// was killed before removing the files, or stopped by a full disk), and its
// segments go once every message in them is received, whichever handle
// received them; threads that send together on one handle; damaged
// segments (zeroed headers and blocks) and files named like segments that
// the journal did not make; a full disk.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mq_test_util.h"
#include "platform/win32/posix/queue_store.h"
#include "platform/win32/win32.h"
#include "testsupport.h"

namespace {

using korda::test::mq::Create;
using korda::test::mq::Open;
using korda::test::mq::PathName;
using korda::test::mq::Send;
using korda::test::mq::SmallDisk;
using korda::test::mq::StderrCapture;
using korda::test::mq::Take;

std::vector<std::string> Files(const std::string& folder, char first) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == first) names.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string OldFileName(uint64_t sequence) {
  char name[32];
  snprintf(name, sizeof(name), "m%020llu", (unsigned long long)sequence);
  return name;
}

// A message file as the one-file-per-message form wrote it.
std::string OldRecord(const std::string& body, const std::wstring& label) {
  korda::win32::mq::Message m;
  m.has_label = true;
  m.label = label;
  m.app_specific = 7;
  m.delivery = MQMSG_DELIVERY_RECOVERABLE;
  m.sent_time = 1765000000;
  m.body = body;
  return korda::win32::mq::EncodeMessage(m);
}

// A record of a segment file as the journal lays it out: offset, total
// (aligned) size, sequence.
struct RecordAt {
  size_t offset, size;
  uint64_t sequence;
};

uint64_t Le(const std::string& bytes, size_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= (uint64_t)(unsigned char)bytes[at + i] << (8 * i);
  return v;
}

std::vector<RecordAt> Records(const std::string& segment) {
  std::vector<RecordAt> records;
  for (size_t at = 0; at + 32 <= segment.size() && segment.compare(at, 4, "KMJ1") == 0;) {
    size_t size = (32 + (size_t)Le(segment, at + 4, 4) + 7) & ~(size_t)7;
    records.push_back({at, size, Le(segment, at + 8, 8)});
    at += size;
  }
  return records;
}

// Writes bytes over the file in place (its mode and blocks stay).
void Overwrite(const std::string& path, size_t at, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), (off_t)at), (ssize_t)bytes.size());
  close(fd);
}

// Bodies "<i>:" padded to `bytes`, so that a drain tells which came back.
std::string Numbered(int i, size_t bytes) {
  std::string body = std::to_string(i) + ":";
  body.resize(std::max(bytes, body.size()), (char)('a' + i % 26));
  return body;
}

// Every message now in the queue, by the number of its body ("late" ones
// as they are).
std::vector<std::string> DrainBodies(const std::wstring& path, ULONG capacity) {
  std::vector<std::string> got;
  QUEUEHANDLE h = Open(path, MQ_RECEIVE_ACCESS);
  for (;;) {
    korda::test::mq::Taken t = Take(h, MQ_ACTION_RECEIVE, nullptr, capacity);
    if (t.hr != MQ_OK) {
      EXPECT_EQ(t.hr, MQ_ERROR_IO_TIMEOUT);
      break;
    }
    got.push_back(t.body.substr(0, t.body.find(':')));
  }
  MQCloseQueue(h);
  return got;
}

class Journal : public ::testing::Test {
 protected:
  void SetUp() override { setenv("KORDA_WINPORT_ROOT", root_.path().c_str(), 1); }
  void TearDown() override { unsetenv("KORDA_WINPORT_ROOT"); }
  std::string Folder(const std::string& name) { return root_.path() + "/queues/private$/" + name; }

  static constexpr int kOld = 30;
  static constexpr size_t kBody = 300 * 1024;  // 13 to a segment
  // Makes the state folder `disk`'s, and there a queue holding kOld
  // messages of the one-file form, the disk left with room for one
  // segment; its folder, or "" when it could not be made.
  std::string OldQueueOnAFullDisk(SmallDisk& disk, const std::string& name) {
    setenv("KORDA_WINPORT_ROOT", disk.path().c_str(), 1);
    if (Create(PathName(name)) != MQ_OK) return "";
    std::string folder = disk.path() + "/queues/private$/" + name;
    for (int i = 1; i <= kOld; ++i)
      korda::test::WriteFile(folder + "/" + OldFileName((uint64_t)i), OldRecord(Numbered(i, kBody), L"old"));
    disk.Fill(5 * 1024 * 1024);
    return folder;
  }

  korda::test::TempDir root_;
};

TEST_F(Journal, MessagesOfTheOneFileFormAreMovedInOnceAndInOrder) {
  ASSERT_EQ(Create(PathName("old")), MQ_OK);
  std::string folder = Folder("old");
  korda::test::WriteFile(folder + "/" + OldFileName(5), OldRecord("five", L"L5"));
  korda::test::WriteFile(folder + "/" + OldFileName(3), OldRecord("three", L"L3"));
  korda::test::WriteFile(folder + "/" + OldFileName(4), "KMQ1 cut short");
  korda::test::WriteFile(folder + "/" + OldFileName(9), OldRecord("nine", L"L9"));

  QUEUEHANDLE h = Open(PathName("old"), MQ_SEND_ACCESS | MQ_RECEIVE_ACCESS);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Send(h, "new"), MQ_OK);
  korda::test::mq::Taken t = Take(h, MQ_ACTION_PEEK_CURRENT);
  EXPECT_EQ(t.body, "three");
  EXPECT_EQ(t.label, L"L3");
  EXPECT_EQ(t.app, 7u);
  EXPECT_TRUE(Files(folder, 'm').empty()) << "moved into the journal";
  EXPECT_EQ(Files(folder + "/damaged", 'm'), std::vector<std::string>{OldFileName(4)});
  EXPECT_EQ(Take(h, MQ_ACTION_RECEIVE).body, "three");

  // A mover killed after the journal's sync but before removing the files:
  // the file comes back, its message does not.
  korda::test::WriteFile(folder + "/" + OldFileName(5), OldRecord("five", L"L5"));
  QUEUEHANDLE again = Open(PathName("old"), MQ_RECEIVE_ACCESS);
  std::vector<std::string> bodies;
  for (;;) {
    korda::test::mq::Taken next = Take(again, MQ_ACTION_RECEIVE);
    if (next.hr != MQ_OK) break;
    bodies.push_back(next.body);
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{"five", "nine", "new"}));
  EXPECT_TRUE(Files(folder, 'm').empty());
  MQCloseQueue(again);
  MQCloseQueue(h);
}

TEST_F(Journal, SegmentsGoOnceEveryMessageInThemIsReceived) {
  ASSERT_EQ(Create(PathName("big")), MQ_OK);
  QUEUEHANDLE sender = Open(PathName("big"), MQ_SEND_ACCESS);
  QUEUEHANDLE first = Open(PathName("big"), MQ_RECEIVE_ACCESS);
  QUEUEHANDLE second = Open(PathName("big"), MQ_RECEIVE_ACCESS);
  // Three of these fill a segment.
  const size_t kBody = 1024 * 1024;
  for (int i = 0; i < 7; ++i) ASSERT_EQ(Send(sender, std::string(kBody, (char)('a' + i))), MQ_OK);
  std::string folder = Folder("big");
  EXPECT_EQ(Files(folder, 'j').size(), 3u);

  // The two receivers take turns; each sees what the other took.
  std::string got;
  for (int i = 0; i < 6; ++i) {
    korda::test::mq::Taken t = Take(i % 2 ? second : first, MQ_ACTION_RECEIVE, nullptr, (ULONG)kBody);
    ASSERT_EQ(t.hr, MQ_OK) << i;
    ASSERT_EQ(t.body.size(), kBody);
    got += t.body[0];
    if (i == 2) {
      EXPECT_EQ(Files(folder, 'j').size(), 2u) << "the first segment is all received";
    }
  }
  EXPECT_EQ(got, "abcdef");
  EXPECT_EQ(Files(folder, 'j').size(), 1u) << "only the newest segment stays";
  EXPECT_EQ(Take(first, MQ_ACTION_RECEIVE, nullptr, (ULONG)kBody).body, std::string(kBody, 'g'));
  EXPECT_EQ(Take(second, MQ_ACTION_PEEK_CURRENT).hr, MQ_ERROR_IO_TIMEOUT);

  // A handle opened now starts from the remaining segment.
  ASSERT_EQ(Send(sender, "small"), MQ_OK);
  QUEUEHANDLE late = Open(PathName("big"), MQ_RECEIVE_ACCESS);
  EXPECT_EQ(Take(late, MQ_ACTION_RECEIVE).body, "small");
  for (QUEUEHANDLE h : {sender, first, second, late}) MQCloseQueue(h);
}

// Threads sending on one handle share their syncs; each send still returns
// only with its message stored, once, in the order of its thread.
TEST_F(Journal, ThreadsSendingOnOneHandleKeepEveryMessageInTheirOrder) {
  ASSERT_EQ(Create(PathName("shared")), MQ_OK);
  QUEUEHANDLE h = Open(PathName("shared"), MQ_SEND_ACCESS | MQ_RECEIVE_ACCESS);
  const int kThreads = 8, kEach = 150;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if (Send(h, std::to_string(t) + ":" + std::to_string(i)) != MQ_OK) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::vector<int> next(kThreads, 0);
  int total = 0;
  for (;;) {
    korda::test::mq::Taken t = Take(h, MQ_ACTION_RECEIVE);
    if (t.hr != MQ_OK) break;
    int thread = std::stoi(t.body.substr(0, t.body.find(':')));
    EXPECT_EQ(t.body, std::to_string(thread) + ":" + std::to_string(next[thread]++));
    ++total;
  }
  EXPECT_EQ(total, kThreads * kEach);
  MQCloseQueue(h);
}

// Records are only appended, so a zero word followed by a whole record is
// damage: the stretch is set aside with a line, every other record is
// delivered once and in order, and the sealed segment goes once it is
// done. A writer killed before its magic still leaves the end where it was.
TEST_F(Journal, AZeroedHeaderOrBlockHidesNoRecordAfterIt) {
  enum Damage { kZeroMagic, kZeroBlock, kTornLast, kLastBody };
  struct Case {
    const char* name;
    bool newest;  // in the newest segment, else in the sealed one
    Damage damage;
    size_t record;  // the record damaged (its index in the segment)
    size_t lost;    // records set aside
  };
  const Case cases[] = {
      {"sealedmagic", false, kZeroMagic, 69, 1},
      {"sealedfirst", false, kZeroMagic, 0, 1},
      {"newestmagic", true, kZeroMagic, 20, 1},
      {"sealedblock", false, kZeroBlock, 69, 2},
      {"newestblock", true, kZeroBlock, 20, 2},
      {"tornend", true, kTornLast, 0, 0},
      // The sealed segment's last record fails its body's checksum.
      {"sealedlastbody", false, kLastBody, 0, 1},
  };
  const size_t kBody = 30000;  // some 139 records a segment
  const int kMessages = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Create(PathName(c.name)), MQ_OK);
    QUEUEHANDLE sender = Open(PathName(c.name), MQ_SEND_ACCESS);
    for (int i = 0; i < kMessages; ++i) ASSERT_EQ(Send(sender, Numbered(i, kBody)), MQ_OK);
    MQCloseQueue(sender);
    std::string folder = Folder(c.name);
    std::vector<std::string> segments = Files(folder, 'j');
    ASSERT_EQ(segments.size(), 2u);
    std::string path = folder + "/" + segments[c.newest ? 1 : 0];
    std::string bytes = korda::test::ReadFile(path);
    std::vector<RecordAt> records = Records(bytes);
    ASSERT_GT(records.size(), 40u);
    size_t k = c.record;
    std::set<std::string> lost;
    if (c.damage == kZeroMagic) {
      Overwrite(path, records[k].offset, std::string(4, '\0'));
      lost.insert(std::to_string(records[k].sequence - 1));
    } else if (c.damage == kZeroBlock) {
      // From inside record k over the header of k+1.
      Overwrite(path, records[k + 1].offset - 1000, std::string(4096, '\0'));
      lost.insert(std::to_string(records[k].sequence - 1));
      lost.insert(std::to_string(records[k + 1].sequence - 1));
    } else if (c.damage == kLastBody) {
      Overwrite(path, records.back().offset + 32 + 100, "#");
      lost.insert(std::to_string(records.back().sequence - 1));
    } else {
      // The last record again behind itself, without its magic: what a
      // writer killed before its magic leaves.
      const RecordAt& last = records.back();
      std::string torn = bytes.substr(last.offset, last.size);
      torn.replace(0, 4, std::string(4, '\0'));
      Overwrite(path, last.offset + last.size, torn);
    }

    StderrCapture err(root_.File(std::string(c.name) + ".err"));
    QUEUEHANDLE h = Open(PathName(c.name), MQ_SEND_ACCESS | MQ_RECEIVE_ACCESS);
    ASSERT_EQ(Send(h, "late:"), MQ_OK);
    std::vector<std::string> want;
    for (int i = 0; i < kMessages; ++i)
      if (!lost.count(std::to_string(i))) want.push_back(std::to_string(i));
    want.push_back("late");
    EXPECT_EQ(DrainBodies(PathName(c.name), 32768), want);
    MQCloseQueue(h);
    EXPECT_EQ(Files(folder + "/damaged", 'j').size() + Files(folder + "/damaged", 'm').size(), c.lost);
    EXPECT_EQ(err.Lines("set aside").size(), c.lost) << "one line for each";
    EXPECT_EQ(Files(folder, 'j').size(), 1u) << "the sealed segment is done";
  }
}

// A j file that the journal did not make is moved into damaged/ as it is
// and never written to; no sequence is delivered twice and the order holds.
TEST_F(Journal, FilesNamedLikeSegmentsThatTheJournalDidNotMakeAreMovedAside) {
  struct Case {
    const char* name;
    int messages;
    size_t body;
    std::function<std::string(const std::string& folder)> content;  // of the foreign file
    mode_t mode;
    const char* file;
  };
  std::string garbage;
  for (int i = 0; i < 1300; ++i) garbage.push_back((char)(i * 37 + 11));
  auto junk = [&](const std::string&) { return garbage; };
  // Where a segment's first magic would be: zeros.
  auto zero_led = [&](const std::string&) {
    return std::string(8, '\0') + garbage + std::string(4 * 1024 * 1024, '\0');
  };
  auto copy = [](const std::string& folder) {
    return korda::test::ReadFile(folder + "/" + Files(folder, 'j')[0]);
  };
  auto copy_newest = [](const std::string& folder) {
    return korda::test::ReadFile(folder + "/" + Files(folder, 'j').back());
  };
  const Case cases[] = {
      {"junk", 2, 100, junk, 0644, "j00000000000099999999"},
      {"junkprivate", 2, 100, junk, 0600, "j00000000000099999999"},
      {"zeroled", 2, 100, zero_led, 0600, "j00000000000099999999"},
      {"copylater", 200, 30000, copy, 0600, "j00000000000099999999"},
      {"copybetween", 200, 30000, copy, 0600, "j00000000000000000100"},
      {"newestbetween", 200, 30000, copy_newest, 0600, "j00000000000000000100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Create(PathName(c.name)), MQ_OK);
    QUEUEHANDLE sender = Open(PathName(c.name), MQ_SEND_ACCESS);
    for (int i = 0; i < c.messages; ++i) ASSERT_EQ(Send(sender, Numbered(i, c.body)), MQ_OK);
    MQCloseQueue(sender);
    std::string folder = Folder(c.name), foreign = folder + "/" + c.file;
    std::string content = c.content(folder);
    korda::test::WriteFile(foreign, content);
    chmod(foreign.c_str(), c.mode);

    QUEUEHANDLE h = Open(PathName(c.name), MQ_SEND_ACCESS);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Send(h, "late" + std::to_string(i) + ":"), MQ_OK);
    std::vector<std::string> want;
    for (int i = 0; i < c.messages; ++i) want.push_back(std::to_string(i));
    for (int i = 0; i < 3; ++i) want.push_back("late" + std::to_string(i));
    EXPECT_EQ(DrainBodies(PathName(c.name), 32768), want);
    EXPECT_EQ(korda::test::ReadFile(folder + "/damaged/" + c.file), content) << "kept as it was";
    EXPECT_NE(access(foreign.c_str(), F_OK), 0) << "no longer read as a segment";
    MQCloseQueue(h);
    // And a fresh look finds nothing more.
    EXPECT_TRUE(DrainBodies(PathName(c.name), 32768).empty());
  }
}

// A full disk stops the move from the one-file form part way: the messages
// left are neither deleted nor given a new message's sequence, and the move
// goes on, in order, once there is room. A file named like an old message
// that cannot be read is set aside, never deleted.
TEST_F(Journal, AMoveFromTheOneFileFormThatStopsOnAFullDiskGoesOnLater) {
  SmallDisk disk(root_.File("disk"), "24m");
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  // Room for the first segment only.
  std::string folder = OldQueueOnAFullDisk(disk, "moving");
  ASSERT_FALSE(folder.empty());

  QUEUEHANDLE h = Open(PathName("moving"), MQ_SEND_ACCESS | MQ_RECEIVE_ACCESS);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Send(h, "new0:"), MQ_OK);
  // Looked at before the next send: a slow machine may take the move up
  // again (once a second) during the sends that follow.
  size_t left = Files(folder, 'm').size();
  EXPECT_GT(left, 0u) << "the disk filled during the move";
  EXPECT_LT(left, (size_t)kOld);
  for (int i = 1; i < 40; ++i) ASSERT_EQ(Send(h, "new" + std::to_string(i) + ":"), MQ_OK) << i;
  MQCloseQueue(h);

  disk.Room();
  std::vector<std::string> want;
  for (int i = 1; i <= kOld; ++i) want.push_back(std::to_string(i));
  for (int i = 0; i < 40; ++i) want.push_back("new" + std::to_string(i));
  EXPECT_EQ(DrainBodies(PathName("moving"), (ULONG)kBody), want);
  EXPECT_TRUE(Files(folder, 'm').empty());

  // A foreign file named like a message that was moved long ago.
  korda::test::WriteFile(folder + "/" + OldFileName(2), "not a message");
  EXPECT_TRUE(DrainBodies(PathName("moving"), (ULONG)kBody).empty());
  EXPECT_EQ(korda::test::ReadFile(folder + "/damaged/" + OldFileName(2)), "not a message");
  setenv("KORDA_WINPORT_ROOT", root_.path().c_str(), 1);
}

// A move taken up again after new messages went into the newest segment
// names its next segment above them: a segment named after the old
// message's sequence would leave the new ones in front of it outside their
// segment's range, and a fresh look would set them aside.
TEST_F(Journal, AMoveTakenUpAgainAfterNewSendsKeepsThem) {
  SmallDisk disk(root_.File("disk"), "24m");
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  // The first move stops after 13; the files it removes make room for one
  // more segment when it is taken up again.
  std::string folder = OldQueueOnAFullDisk(disk, "again");
  ASSERT_FALSE(folder.empty());

  QUEUEHANDLE h = Open(PathName("again"), MQ_SEND_ACCESS);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Send(h, "new0:"), MQ_OK);
  size_t left = Files(folder, 'm').size();
  ASSERT_GT(left, 0u) << "the disk filled during the move";
  // A stopped move is taken up again at most once a second.
  Sleep(1200);
  ASSERT_EQ(Send(h, "new1:"), MQ_OK);
  EXPECT_LT(Files(folder, 'm').size(), left) << "the move went on";
  MQCloseQueue(h);

  disk.Room();
  std::vector<std::string> want;
  for (int i = 1; i <= kOld; ++i) want.push_back(std::to_string(i));
  want.push_back("new0");
  want.push_back("new1");
  EXPECT_EQ(DrainBodies(PathName("again"), (ULONG)kBody), want);
  EXPECT_TRUE(Files(folder + "/damaged", 'j').empty()) << "nothing set aside";
  setenv("KORDA_WINPORT_ROOT", root_.path().c_str(), 1);
}

// On a full disk a send fails with MQ_ERROR_INSUFFICIENT_RESOURCES and says
// so once, and once more when sends work again; no queue is left half made.
TEST_F(Journal, AFullDiskFailsSendsWithOneLineAndLeavesNoHalfMadeQueue) {
  SmallDisk disk(root_.File("disk"), "12m");
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  setenv("KORDA_WINPORT_ROOT", disk.path().c_str(), 1);
  ASSERT_EQ(Create(PathName("full")), MQ_OK);
  QUEUEHANDLE h = Open(PathName("full"), MQ_SEND_ACCESS | MQ_RECEIVE_ACCESS);
  const size_t kBody = 1024 * 1024;  // three fill a segment
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Send(h, Numbered(i, kBody)), MQ_OK);
  disk.Fill();
  {
    StderrCapture err(root_.File("full.err"));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Send(h, Numbered(3, kBody)), MQ_ERROR_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(Create(PathName("another")), MQ_ERROR_INSUFFICIENT_RESOURCES);
    disk.Room();
    EXPECT_EQ(Send(h, Numbered(3, kBody)), MQ_OK);
    EXPECT_EQ(Send(h, Numbered(4, kBody)), MQ_OK);
    err.Stop();
    EXPECT_EQ(err.Lines("cannot make a journal segment").size(), 1u);
    EXPECT_EQ(err.Lines("takes messages again").size(), 1u);
  }
  MQCloseQueue(h);
  EXPECT_EQ(DrainBodies(PathName("full"), (ULONG)kBody), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  // The create that failed left nothing behind.
  EXPECT_EQ(Create(PathName("another")), MQ_OK);
  EXPECT_NE(korda::test::ReadFile(disk.path() + "/queues/private$/another/queue").find("label="),
            std::string::npos);
  setenv("KORDA_WINPORT_ROOT", root_.path().c_str(), 1);
}

// Descriptors of this process open on removed files of the folder.
size_t RemovedFilesHeld(const std::string& folder) {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      char target[4096];
      ssize_t len = readlinkat(dirfd(d), e->d_name, target, sizeof(target) - 1);
      if (len <= 0) continue;
      std::string link(target, (size_t)len);
      if (link.compare(0, folder.size(), folder) == 0 && link.find(" (deleted)") != std::string::npos) ++n;
    }
    closedir(d);
  }
  return n;
}

// A handle that looked at the queue once keeps no removed segment open:
// not while it waits in a receive, nor when it makes no call at all.
TEST_F(Journal, AnIdleHandleKeepsNoRemovedSegmentOpen) {
  ASSERT_EQ(Create(PathName("idle")), MQ_OK);
  std::string folder = Folder("idle");
  const size_t kBody = 1024 * 1024;
  QUEUEHANDLE waiting = Open(PathName("idle"), MQ_SEND_ACCESS | MQ_RECEIVE_ACCESS);
  QUEUEHANDLE idle = Open(PathName("idle"), MQ_RECEIVE_ACCESS);
  for (int i = 0; i < 7; ++i) ASSERT_EQ(Send(waiting, Numbered(i, kBody)), MQ_OK);
  ASSERT_EQ(Take(idle, MQ_ACTION_PEEK_CURRENT, nullptr, (ULONG)kBody).hr, MQ_OK);
  EXPECT_EQ(DrainBodies(PathName("idle"), (ULONG)kBody).size(), 7u);
  ASSERT_EQ(Files(folder, 'j').size(), 1u);
  EXPECT_EQ(Take(waiting, MQ_ACTION_RECEIVE, nullptr, (ULONG)kBody, 250, 300).hr, MQ_ERROR_IO_TIMEOUT);
  EXPECT_TRUE(korda::test::WaitFor([&] { return RemovedFilesHeld(folder) == 0; }, std::chrono::seconds(30)))
      << RemovedFilesHeld(folder) << " removed segments still open";
  MQCloseQueue(idle);
  MQCloseQueue(waiting);
}

// A segment that a process made and did not announce, under the name a
// running sender wants next, with the folder's time as that sender last saw
// it: the sender lists again and sends into it, and announces it, so that
// a receiver that looked before sees the message.
TEST_F(Journal, ASenderMeetingAnUnannouncedSegmentListsAgainAndAnnouncesIt) {
  ASSERT_EQ(Create(PathName("unannounced")), MQ_OK);
  std::string folder = Folder("unannounced");
  const size_t kBody = 1300 * 1024;  // three fill a segment
  QUEUEHANDLE sender = Open(PathName("unannounced"), MQ_SEND_ACCESS | MQ_RECEIVE_ACCESS);
  QUEUEHANDLE receiver = Open(PathName("unannounced"), MQ_RECEIVE_ACCESS);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Send(sender, Numbered(i, kBody)), MQ_OK);
  struct timespec old_time[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), old_time, 0), 0);
  for (QUEUEHANDLE h : {sender, receiver})
    ASSERT_EQ(Take(h, MQ_ACTION_PEEK_CURRENT, nullptr, (ULONG)kBody).hr, MQ_OK);

  std::string made = folder + "/" + korda::win32::mq::SequenceName('j', 4);
  korda::test::WriteFile(made, std::string(4 * 1024 * 1024, '\0'));
  ASSERT_EQ(chmod(made.c_str(), 0600), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), old_time, 0), 0);

  ASSERT_EQ(Send(sender, Numbered(3, kBody)), MQ_OK);
  EXPECT_EQ(Files(folder, 'j').size(), 2u) << "no segment of its own beside it";
  std::vector<std::string> got;
  for (;;) {
    korda::test::mq::Taken t = Take(receiver, MQ_ACTION_RECEIVE, nullptr, (ULONG)kBody);
    if (t.hr != MQ_OK) break;
    got.push_back(t.body.substr(0, t.body.find(':')));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"0", "1", "2", "3"}));
  MQCloseQueue(receiver);
  MQCloseQueue(sender);
}

}  // namespace
