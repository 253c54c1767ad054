// An acknowledged alarm is never lost: kill -9 at any moment, restart, and
// every ACKed frame still reaches a node.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "node112.h"
#include "surgard112_instance.h"

namespace {

using namespace surgard_test;

std::string Frame(int account) {
  char frame[32];
  snprintf(frame, sizeof frame, "5012 18%04dE13001003\x14", account % 10000);
  return frame;
}

// A frame has four digits of account and three of zone, and the card keeps
// both (its address and its "Zone:" line): together they tell apart the
// first 10^7 frames of a test, where the account alone comes round again
// every 10,000 and a lost frame could hide behind a later one.
constexpr int kFrameIdentities = 10000 * 1000;

std::string FrameNumbered(int n) {
  char frame[32];
  snprintf(frame, sizeof frame, "5012 18%04dE13001%03d\x14", n % 10000, n / 10000 % 1000);
  return frame;
}

std::string Identity(int n) {
  char id[16];
  snprintf(id, sizeof id, "%04d/%03d", n % 10000, n / 10000 % 1000);
  return id;
}

// The identities the node's cards carry.
std::set<std::string> CardIdentities(const korda::test::Node112& node) {
  std::set<std::string> ids;
  for (auto& card : node.Cards()) {
    const std::string& text = card.at("strIncidentDescription");
    size_t zone = text.find("Zone: ");
    ids.insert(card.at("strDeclarantAddress") + "/" +
               (zone == std::string::npos ? "?" : text.substr(zone + 6, 3)));
  }
  return ids;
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
  std::atomic<int> counter{0};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(p.Start());
    std::mutex m;
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    // This round's own acknowledgements and cards: the totals of the rounds
    // before say nothing about whether this one flows.
    std::atomic<size_t> acked_now{0};
    const size_t cards_before = node.Cards().size();
    // Enough receivers at once that frames share their syncs.
    for (int s = 0; s < 16; ++s)
      senders.emplace_back([&] {
        ReceiverClient client(port);
        while (!stop) {
          int n = counter++;
          if (n >= kFrameIdentities) return;
          if (!client.Send(FrameNumbered(n)) || client.Read(1, 20s) != "\x06") return;
          std::lock_guard<std::mutex> lock(m);
          acked.insert(Identity(n));
          ++acked_now;
        }
      });
    // Kill once frames are flowing and cards are going out.
    bool flowing = korda::test::WaitFor(
        [&] { return acked_now >= 200 && node.Cards().size() > cards_before; }, 60s);
    p.Kill();
    stop = true;
    for (auto& t : senders) t.join();
    ASSERT_TRUE(flowing) << acked_now << " frames acknowledged, "
                         << node.Cards().size() - cards_before << " cards in this round";
  }
  // Past this many frames identities would repeat and the check below could
  // miss a loss.
  ASSERT_LT(counter.load(), kFrameIdentities);
  // A frame cut short by a crash, never acknowledged: cleared at start.
  p.Write("data/incoming-Ab12Cd.part", Frame(9999).substr(0, 10));
  ASSERT_TRUE(p.Start());
  // Thousands of frames may wait: the limit is on a spool that stops
  // shrinking, not on the whole of it.
  for (size_t left = p.Spool().size(); left > 0; left = p.Spool().size())
    ASSERT_TRUE(korda::test::WaitFor([&] { return p.Spool().size() < left; }, 60s))
        << left << " spool files left, none gone for 60 s";
  std::set<std::string> carded = CardIdentities(node);
  size_t lost = 0;
  for (const std::string& id : acked)
    if (!carded.count(id) && ++lost <= 20) ADD_FAILURE() << "acknowledged, no card: " << id;
  EXPECT_EQ(lost, 0u) << "of " << acked.size() << " acknowledged frames";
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
