// An acknowledged alarm is never lost: kill -9 at any moment, restart, and
// every ACKed frame still reaches a node.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <set>
#include <thread>

#include "node112.h"
#include "surgard112_instance.h"

namespace {

using namespace surgard_test;

std::string Frame(int account) {
  char frame[32];
  snprintf(frame, sizeof frame, "5012 18%04dE13001003\x14", account % 10000);
  return frame;
}

std::set<std::string> CardAccounts(const korda::test::Node112& node) {
  std::set<std::string> accounts;
  for (auto& card : node.Cards()) accounts.insert(card.at("strDeclarantAddress"));
  return accounts;
}

TEST(LossTest, KillWhileFramesArriveAndCardsGoOut) {
  korda::test::Node112 node;
  ASSERT_TRUE(node.ok());
  korda::test::RefusingPort reserved{korda::test::RefusingPort::kForServerUnderTest};
  int port = reserved.port();
  Surgard112 p(SetupIni(port, {node.port()}, "THREADCOUNT=4\n"));
  std::set<std::string> acked;
  int next = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(p.Start());
    std::mutex m;
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    std::atomic<int> counter{next};
    // Enough receivers at once that frames share their syncs.
    for (int s = 0; s < 16; ++s)
      senders.emplace_back([&] {
        ReceiverClient client(port);
        while (!stop) {
          int account = counter++;
          if (!client.Send(Frame(account)) || client.Read(1, 20s) != "\x06") return;
          std::lock_guard<std::mutex> lock(m);
          char a[8];
          snprintf(a, sizeof a, "%04d", account % 10000);
          acked.insert(a);
        }
      });
    // Kill once frames are flowing and cards are going out.
    size_t target;
    {
      std::lock_guard<std::mutex> lock(m);  // the senders already insert
      target = acked.size() + 200;
    }
    bool flowing = korda::test::WaitFor(
        [&] {
          std::lock_guard<std::mutex> lock(m);
          return acked.size() >= target && node.Cards().size() > 0;
        },
        60s);
    p.Kill();
    stop = true;
    for (auto& t : senders) t.join();
    ASSERT_TRUE(flowing);
    next = counter;
  }
  // A frame cut short by a crash, never acknowledged: cleared at start.
  p.Write("data/incoming-Ab12Cd.part", Frame(9999).substr(0, 10));
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(korda::test::WaitFor([&] { return p.Spool().empty(); }, 120s));
  std::set<std::string> carded = CardAccounts(node);
  for (const std::string& account : acked) EXPECT_TRUE(carded.count(account)) << account;
}

TEST(LossTest, AFileThatStaysFirstDoesNotHoldBackTheOthers) {
  korda::test::Node112 node;
  ASSERT_TRUE(node.ok());
  korda::test::RefusingPort reserved{korda::test::RefusingPort::kForServerUnderTest};
  int port = reserved.port();
  Surgard112 p(SetupIni(port, {node.port()}));
  // Sorts before every spool file and can never be handled.
  ASSERT_EQ(mkdir(p.dir().File("data").c_str(), 0770), 0);
  ASSERT_EQ(mkdir(p.dir().File("data/1000000000000.dat").c_str(), 0700), 0);
  p.Write("data/1000000000000.dat/x", "x");
  ASSERT_TRUE(p.Start());
  ReceiverClient client(port);
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(client.Send(Frame(i)));
    EXPECT_EQ(client.Read(1), "\x06");
  }
  ASSERT_TRUE(node.WaitForCards(3, 60s));
  EXPECT_EQ(CardAccounts(node), (std::set<std::string>{"0001", "0002", "0003"}));
  // The node records a card before it answers: the program removes the
  // spool file only after that answer.
  const std::vector<std::string> only_the_stuck_one{"1000000000000.dat"};
  EXPECT_TRUE(korda::test::WaitFor([&] { return p.Spool() == only_the_stuck_one; }, 60s));
  EXPECT_EQ(p.Spool(), only_the_stuck_one);
}

}  // namespace
