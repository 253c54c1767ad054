// The queue journal through the queue calls: messages stored one file each
// by earlier versions are moved into it in order (once, also when a mover
// was killed before removing the files), and its segments go once every
// message in them is received, whichever handle received them; threads
// that send together on one handle.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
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

class Journal : public ::testing::Test {
 protected:
  void SetUp() override { setenv("KORDA_WINPORT_ROOT", root_.path().c_str(), 1); }
  void TearDown() override { unsetenv("KORDA_WINPORT_ROOT"); }
  std::string Folder(const std::string& name) { return root_.path() + "/queues/private$/" + name; }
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

}  // namespace
