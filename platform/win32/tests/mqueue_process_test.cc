// Queues shared between processes: concurrent senders and a receiver,
// racing receivers, senders and receivers killed with SIGKILL, also right
// after making a journal segment or at random beside other processes'
// opens; the temp files that killed makers of segments left.
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mq_test_util.h"
#include "platform/win32/win32.h"
#include "testsupport.h"

namespace {

using korda::test::mq::Create;
using korda::test::mq::Open;
using korda::test::mq::PathName;
using korda::test::mq::Send;
using korda::test::mq::Take;
using namespace std::chrono_literals;

const char* kHelper = KORDA_MQ_HELPER;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The names of the form t.<digits>.<digits> in folder, sorted.
std::vector<std::string> TempFiles(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    static const std::regex kTemp("t\\.[0-9]+\\.[0-9]+");
    while (dirent* e = readdir(d)) {
      if (std::regex_match(e->d_name, kTemp)) names.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class QueueProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KORDA_WINPORT_ROOT", root_.path().c_str(), 1);
    ASSERT_EQ(Create(PathName("shared")), MQ_OK);
  }
  void TearDown() override { unsetenv("KORDA_WINPORT_ROOT"); }
  korda::test::ProcessResult Run(const std::vector<std::string>& args) {
    return korda::test::RunProgram(kHelper, args, work_.path(), 240s);
  }
  // Every body now in the queue, received in order.
  std::vector<std::string> Drain() {
    std::vector<std::string> bodies;
    QUEUEHANDLE h = Open(PathName("shared"), MQ_RECEIVE_ACCESS);
    for (;;) {
      korda::test::mq::Taken t = Take(h, MQ_ACTION_RECEIVE);
      if (t.hr != MQ_OK) {
        EXPECT_EQ(t.hr, MQ_ERROR_IO_TIMEOUT);
        break;
      }
      bodies.push_back(t.body);
    }
    MQCloseQueue(h);
    return bodies;
  }
  korda::test::TempDir root_, work_;
};

TEST_F(QueueProcesses, TwoSendersAndAReceiverKeepEveryMessageOnceInEachSendersOrder) {
  std::string done = work_.File("done");
  korda::test::ProcessResult a, b, receiver;
  std::thread ta([&] { a = Run({"send", "shared", "A", "1000", work_.File("a.ack")}); });
  std::thread tb([&] { b = Run({"send", "shared", "B", "1000", work_.File("b.ack")}); });
  std::thread tr([&] { receiver = Run({"receive", "shared", done}); });
  ta.join();
  tb.join();
  korda::test::WriteFile(done, "");
  tr.join();
  ASSERT_EQ(a.exit_status, 0) << a.err;
  ASSERT_EQ(b.exit_status, 0) << b.err;
  ASSERT_EQ(receiver.exit_status, 0) << receiver.err;

  std::map<std::string, int> next;
  std::set<std::string> seen;
  for (const std::string& body : Lines(receiver.out)) {
    EXPECT_TRUE(seen.insert(body).second) << "twice: " << body;
    std::string tag = body.substr(0, body.find(':'));
    EXPECT_EQ(body, tag + ":" + std::to_string(next[tag]++)) << "out of its sender's order";
  }
  EXPECT_EQ(next["A"], 1000);
  EXPECT_EQ(next["B"], 1000);
  EXPECT_TRUE(Drain().empty());
}

TEST_F(QueueProcesses, RacingReceiversTakeEachMessageExactlyOnce) {
  QUEUEHANDLE h = Open(PathName("shared"), MQ_SEND_ACCESS);
  const int kMessages = 1500;
  for (int i = 0; i < kMessages; ++i) ASSERT_EQ(Send(h, std::to_string(i)), MQ_OK);
  MQCloseQueue(h);
  std::string done = work_.File("done");
  korda::test::WriteFile(done, "");
  korda::test::ProcessResult first, second;
  std::thread t1([&] { first = Run({"receive", "shared", done}); });
  std::thread t2([&] { second = Run({"receive", "shared", done}); });
  t1.join();
  t2.join();
  ASSERT_EQ(first.exit_status, 0) << first.err;
  ASSERT_EQ(second.exit_status, 0) << second.err;
  std::multiset<std::string> all;
  for (const auto* r : {&first, &second}) {
    std::vector<std::string> got = Lines(r->out);
    all.insert(got.begin(), got.end());
    // Each receiver still sees the queue's order.
    for (size_t i = 1; i < got.size(); ++i) EXPECT_LT(std::stoi(got[i - 1]), std::stoi(got[i]));
  }
  EXPECT_EQ(all.size(), (size_t)kMessages);
  for (int i = 0; i < kMessages; ++i) EXPECT_EQ(all.count(std::to_string(i)), 1u) << i;
}

// Killed at any point of a send, a sender leaves every message whose send
// returned success in the queue, whole and once, and nothing half-written.
TEST_F(QueueProcesses, SendersKilledMidwayLoseNoAcknowledgedMessage) {
  const int kRounds = 12;
  std::map<std::string, std::set<int>> acknowledged;
  for (int round = 0; round < kRounds; ++round) {
    std::string tag = "r" + std::to_string(round);
    std::string ack = work_.File(tag + ".ack");
    korda::test::BackgroundProcess sender(kHelper, {"send", "shared", tag, "1000000", ack}, work_.path(),
                                          work_.File(tag + ".log"));
    size_t wanted = 3 + (size_t)round * 5;
    ASSERT_TRUE(korda::test::WaitFor([&] { return Lines(korda::test::ReadFile(ack)).size() >= wanted; }, 120s));
    EXPECT_EQ(sender.Stop(SIGKILL, 30s), 128 + SIGKILL);
    for (const std::string& line : Lines(korda::test::ReadFile(ack))) acknowledged[tag].insert(std::stoi(line));
  }
  std::map<std::string, std::multiset<int>> stored;
  for (const std::string& body : Drain()) {
    size_t colon = body.find(':');
    ASSERT_NE(colon, std::string::npos) << "a damaged body: " << body;
    stored[body.substr(0, colon)].insert(std::stoi(body.substr(colon + 1)));
  }
  for (const auto& [tag, numbers] : acknowledged) {
    SCOPED_TRACE(tag);
    for (int i : numbers) EXPECT_EQ(stored[tag].count(i), 1u) << "acknowledged message " << i;
    // Beyond the acknowledged ones at most the send that was under way.
    EXPECT_LE(stored[tag].size(), numbers.size() + 1);
    for (int i : stored[tag]) EXPECT_EQ(stored[tag].count(i), 1u) << "stored twice: " << i;
  }
}

// Killed at any point of its receives, a receiver leaves every message it
// did not receive in the queue, in order, and none that it received: at
// most the receive under way is neither acknowledged nor left.
TEST_F(QueueProcesses, ReceiversKilledMidwayGetNoMessageBack) {
  QUEUEHANDLE h = Open(PathName("shared"), MQ_SEND_ACCESS);
  const int kMessages = 600;
  for (int i = 0; i < kMessages; ++i) ASSERT_EQ(Send(h, std::to_string(i)), MQ_OK);
  MQCloseQueue(h);
  std::set<int> received;
  for (int round = 0; round < 4; ++round) {
    std::string ack = work_.File("r" + std::to_string(round) + ".ack");
    korda::test::BackgroundProcess receiver(kHelper, {"receive-ack", "shared", ack}, work_.path(),
                                            work_.File("r" + std::to_string(round) + ".log"));
    size_t wanted = 7 + (size_t)round * 40;
    ASSERT_TRUE(korda::test::WaitFor([&] { return Lines(korda::test::ReadFile(ack)).size() >= wanted; }, 120s));
    EXPECT_EQ(receiver.Stop(SIGKILL, 30s), 128 + SIGKILL);
    for (const std::string& line : Lines(korda::test::ReadFile(ack))) {
      EXPECT_TRUE(received.insert(std::stoi(line)).second) << "received twice: " << line;
    }
  }
  std::vector<std::string> left = Drain();
  for (size_t i = 1; i < left.size(); ++i) EXPECT_LT(std::stoi(left[i - 1]), std::stoi(left[i]));
  for (const std::string& body : left) EXPECT_EQ(received.count(std::stoi(body)), 0u) << "came back: " << body;
  EXPECT_GE(left.size() + received.size() + 4, (size_t)kMessages) << "at most the receive under way per round";
  EXPECT_LE(left.size() + received.size(), (size_t)kMessages);
}

TEST_F(QueueProcesses, AReceiverKilledBetweenPeekAndReceiveLeavesTheMessage) {
  QUEUEHANDLE h = Open(PathName("shared"), MQ_SEND_ACCESS | MQ_RECEIVE_ACCESS);
  ASSERT_EQ(Send(h, "held"), MQ_OK);
  std::string ready = work_.File("ready");
  korda::test::BackgroundProcess receiver(kHelper, {"peek-hold", "shared", ready}, work_.path(),
                                          work_.File("peek.log"));
  ASSERT_TRUE(korda::test::WaitFor([&] { return access(ready.c_str(), F_OK) == 0; }, 60s))
      << korda::test::ReadFile(work_.File("peek.log"));
  EXPECT_EQ(receiver.Stop(SIGKILL, 30s), 128 + SIGKILL);
  EXPECT_EQ(Take(h, MQ_ACTION_RECEIVE).body, "held");
  MQCloseQueue(h);
}

// A sender killed between making a segment and announcing it (forced with
// a fault rule, on the first send to an empty queue and where the newest
// segment is full) blinds nobody: a running sender keeps sending, a
// running receiver sees every message, another process's too.
TEST_F(QueueProcesses, ASenderKilledRightAfterMakingASegmentBlindsNobody) {
  struct Case {
    const char* name;
    int before;  // messages of kBig bytes sent (and left) before the kill
  };
  const size_t kBig = 1300 * 1024;  // three fill a segment, a fourth needs the next
  for (const Case& c : {Case{"fresh", 0}, Case{"full", 3}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Create(PathName(c.name)), MQ_OK);
    QUEUEHANDLE sender = Open(PathName(c.name), MQ_SEND_ACCESS | MQ_RECEIVE_ACCESS);
    QUEUEHANDLE receiver = Open(PathName(c.name), MQ_RECEIVE_ACCESS);
    for (int i = 0; i < c.before; ++i) ASSERT_EQ(Send(sender, "S:" + std::string(kBig, 'x')), MQ_OK);
    // Both have looked at the queue before the segment is made.
    Take(sender, MQ_ACTION_PEEK_CURRENT, nullptr, (ULONG)kBig + 8);
    Take(receiver, MQ_ACTION_PEEK_CURRENT, nullptr, (ULONG)kBig + 8);

    korda::test::ProcessResult killed = korda::test::RunProgram(
        kHelper, {"send", c.name, "D", "1", work_.File("d.ack"), std::to_string(kBig)}, work_.path(), 120s,
        {"KORDA_WINPORT_FAULTS=korda_NewJournalSegment=kill"});
    ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
    ASSERT_TRUE(Lines(korda::test::ReadFile(work_.File("d.ack"))).empty());

    korda::test::ProcessResult other =
        Run({"send", c.name, "B", "20", work_.File(std::string(c.name) + ".ack")});
    ASSERT_EQ(other.exit_status, 0) << other.err;
    for (int i = 0; i < 20; ++i) ASSERT_EQ(Send(sender, "S:" + std::to_string(i)), MQ_OK) << i;

    std::map<std::string, int> next;
    int big = 0;
    ASSERT_TRUE(korda::test::WaitFor(
        [&] {
          korda::test::mq::Taken t = Take(receiver, MQ_ACTION_RECEIVE, nullptr, (ULONG)kBig + 8);
          if (t.hr == MQ_OK && t.body.size() > kBig) {
            ++big;
          } else if (t.hr == MQ_OK) {
            std::string tag = t.body.substr(0, t.body.find(':'));
            EXPECT_EQ(t.body, tag + ":" + std::to_string(next[tag]++));
          }
          return next["S"] == 20 && next["B"] == 20;
        },
        60s))
        << "S " << next["S"] << ", B " << next["B"];
    EXPECT_EQ(big, c.before);
    EXPECT_EQ(Take(receiver, MQ_ACTION_RECEIVE).hr, MQ_ERROR_IO_TIMEOUT);
    MQCloseQueue(sender);
    MQCloseQueue(receiver);
  }
}

// Every segment is made under the lock file's flock, from a temp file
// t.<pid>.<n> that is renamed or removed before the flock is let go; a
// maker killed meanwhile leaves its file, and a later process may get the
// same pid. So every temp file the open finds is a leftover and goes,
// whichever pid it names: one that no longer runs, a process that runs,
// this process, the sender to come (which then sends under that pid).
// Other names stay; the sends work and leave no temp file behind.
TEST_F(QueueProcesses, LeftoverTempFilesGoAtTheNextOpenWhateverPidTheyName) {
  std::string folder = root_.path() + "/queues/private$/shared";
  std::string go = work_.File("go"), ack = work_.File("p.ack");
  const int kMessages = 8;
  const size_t kBig = 1400 * 1024;  // two to a segment: four segments
  // The sender waits for go and then becomes the helper under the same pid.
  korda::test::BackgroundProcess sender(
      "/bin/sh",
      {"-c", "while [ ! -e \"$1\" ]; do sleep 0.02; done; exec \"$2\" send shared P \"$3\" \"$4\" \"$5\"", "sh", go,
       kHelper, std::to_string(kMessages), ack, std::to_string(kBig)},
      work_.path(), work_.File("p.log"));
  korda::test::BackgroundProcess running("/bin/sleep", {"600"}, work_.path(), work_.File("sleep.log"));
  pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  ASSERT_TRUE(kill(dead, 0) != 0 && errno == ESRCH);

  auto temp = [&](pid_t pid, int n) { return "t." + std::to_string(pid) + "." + std::to_string(n); };
  struct Leftover {
    const char* whose;
    std::string name;
  };
  std::vector<Leftover> leftovers = {{"a pid that no longer runs", temp(dead, 0)},
                                     {"a running process", temp(running.pid(), 0)},
                                     {"this process", temp(getpid(), 1000000)}};
  for (int n = 0; n < 6; ++n) leftovers.push_back({"the sender to come", temp(sender.pid(), n)});
  const std::vector<std::string> others = {"t." + std::to_string(getpid()), "t.x.1", "t.1.2.tmp"};
  for (const Leftover& file : leftovers) {
    korda::test::WriteFile(folder + "/" + file.name, std::string(4096, '\0'));
    ASSERT_EQ(chmod((folder + "/" + file.name).c_str(), 0600), 0);
  }
  for (const std::string& name : others) korda::test::WriteFile(folder + "/" + name, "");

  QUEUEHANDLE h = Open(PathName("shared"), MQ_RECEIVE_ACCESS);
  ASSERT_NE(h, nullptr);
  for (const Leftover& file : leftovers)
    EXPECT_NE(access((folder + "/" + file.name).c_str(), F_OK), 0) << file.name << ", of " << file.whose;
  for (const std::string& name : others) EXPECT_EQ(access((folder + "/" + name).c_str(), F_OK), 0) << name;

  korda::test::WriteFile(go, "");
  ASSERT_TRUE(korda::test::WaitFor([&] { return !sender.Running(); }, 240s));
  EXPECT_EQ(sender.Stop(SIGKILL, 30s), 0) << korda::test::ReadFile(work_.File("p.log"));
  EXPECT_EQ(Lines(korda::test::ReadFile(ack)).size(), (size_t)kMessages);
  EXPECT_EQ(TempFiles(folder), std::vector<std::string>{});
  std::vector<std::string> got;
  for (;;) {
    korda::test::mq::Taken t = Take(h, MQ_ACTION_RECEIVE, nullptr, (ULONG)kBig);
    if (t.hr != MQ_OK) break;
    got.push_back(t.body.substr(0, t.body.find(' ')));
  }
  std::vector<std::string> want;
  for (int i = 0; i < kMessages; ++i) want.push_back("P:" + std::to_string(i));
  EXPECT_EQ(got, want);
  MQCloseQueue(h);
  EXPECT_EQ(running.Stop(SIGKILL, 30s), 128 + SIGKILL);
}

// A sender in the middle of making a segment keeps its temp file while
// other processes open the queue and remove the leftovers. Senders of
// bodies that need a new segment every few sends are killed at random
// moments (also while making one) beside a process that opens the queue
// again and again and receives: no send fails, every acknowledged message
// is there once, and once the senders are gone an open leaves no temp file.
TEST_F(QueueProcesses, SendersKilledAtRandomBesideOpeningProcessesLoseNoAcknowledgedMessage) {
  std::string folder = root_.path() + "/queues/private$/shared";
  const size_t kBody = 900 * 1024;  // four to a segment
  const int kRounds = 8, kSenders = 2;
  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);

  std::map<std::string, std::multiset<int>> stored;
  auto keep = [&](const std::string& body) {
    size_t colon = body.find(':');
    ASSERT_NE(colon, std::string::npos) << "a damaged body: " << body.substr(0, 40);
    stored[body.substr(0, colon)].insert(std::stoi(body.substr(colon + 1)));
  };
  std::atomic<bool> stop{false};
  std::mutex stored_mutex;
  int opens = 0;
  std::thread opener;
  // Stopped also when an assertion ends the test early.
  struct Joined {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~Joined() {
      stop.store(true);
      if (thread.joinable()) thread.join();
    }
  } joined{stop, opener};
  opener = std::thread([&] {
    while (!stop.load()) {
      QUEUEHANDLE h = Open(PathName("shared"), MQ_RECEIVE_ACCESS);
      if (h == nullptr) {
        ADD_FAILURE() << "the queue did not open";
        return;
      }
      ++opens;
      for (int i = 0; i < 4; ++i) {
        korda::test::mq::Taken t = Take(h, MQ_ACTION_RECEIVE, nullptr, (ULONG)kBody + 8);
        if (t.hr != MQ_OK) break;
        std::lock_guard<std::mutex> lock(stored_mutex);
        keep(t.body);
      }
      MQCloseQueue(h);
      std::this_thread::sleep_for(5ms);  // pacing only: the opens go on until the senders are done
    }
  });

  std::map<std::string, std::set<int>> acknowledged;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::unique_ptr<korda::test::BackgroundProcess>> senders;
    std::vector<std::string> tags;
    for (int s = 0; s < kSenders; ++s) {
      std::string tag = "r" + std::to_string(round) + "s" + std::to_string(s);
      tags.push_back(tag);
      senders.push_back(std::make_unique<korda::test::BackgroundProcess>(
          kHelper, std::vector<std::string>{"send", "shared", tag, "1000000", work_.File(tag + ".ack"),
                                            std::to_string(kBody)},
          work_.path(), work_.File(tag + ".log")));
    }
    // Each has sent at least once (or ended, which the kill below reports).
    for (int s = 0; s < kSenders; ++s) {
      ASSERT_TRUE(korda::test::WaitFor(
          [&] { return !Lines(korda::test::ReadFile(work_.File(tags[s] + ".ack"))).empty() || !senders[s]->Running(); },
          120s))
          << korda::test::ReadFile(work_.File(tags[s] + ".log"));
    }
    for (int s = 0; s < kSenders; ++s) {
      // The moment of the kill is what is random here, not a wait.
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
      EXPECT_EQ(senders[s]->Stop(SIGKILL, 30s), 128 + SIGKILL)
          << "a send failed: " << korda::test::ReadFile(work_.File(tags[s] + ".log"));
      for (const std::string& line : Lines(korda::test::ReadFile(work_.File(tags[s] + ".ack"))))
        acknowledged[tags[s]].insert(std::stoi(line));
    }
  }
  stop.store(true);
  opener.join();
  EXPECT_GT(opens, 0);

  QUEUEHANDLE h = Open(PathName("shared"), MQ_RECEIVE_ACCESS);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(TempFiles(folder), std::vector<std::string>{}) << "left after the senders died";
  for (;;) {
    korda::test::mq::Taken t = Take(h, MQ_ACTION_RECEIVE, nullptr, (ULONG)kBody + 8);
    if (t.hr != MQ_OK) {
      EXPECT_EQ(t.hr, MQ_ERROR_IO_TIMEOUT);
      break;
    }
    keep(t.body);
  }
  MQCloseQueue(h);
  for (const auto& [tag, numbers] : acknowledged) {
    SCOPED_TRACE(tag);
    for (int i : numbers) EXPECT_EQ(stored[tag].count(i), 1u) << "acknowledged message " << i;
    EXPECT_LE(stored[tag].size(), numbers.size() + 1) << "beyond the acknowledged ones at most the send under way";
    for (int i : stored[tag]) EXPECT_EQ(stored[tag].count(i), 1u) << "stored twice: " << i;
  }
}

}  // namespace
