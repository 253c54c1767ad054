// surgard112 as a user meets it: the real program in a temp folder, frames
// over TCP, cards at test 112 nodes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <set>
#include <thread>

#include "node112.h"
#include "surgard112_instance.h"
#include "test_frames.h"

namespace {

using namespace surgard_test;
using namespace frames;

const std::string kCodes =
    "; code table of the tests\n"
    "407@@Remote arming@@1\n130_1@@Burglary@@1\n401_1@@Opening@@1\n110_1@@Fire@@1\n"
    "602_6@@Periodic test@@0\n";

// The time a frame stamped hh:mm:ss-DD/MM gets: this year, or the previous
// one when that lies more than half a year ahead.
time_t FrameTime(int month, int day, int h, int m, int s) {
  time_t now = time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  t.tm_isdst = -1;
  tm copy = t;
  time_t r = mktime(&copy);
  if (r - now > 183 * 86400) {
    t.tm_year -= 1;
    r = mktime(&t);
  }
  return r;
}

// An event frame of the given account (0 to 9999).
std::string FrameOf(int account) {
  char frame[32];
  snprintf(frame, sizeof frame, "5012 18%04dE13001003\x14", account % 10000);
  return frame;
}

// A test 112 node that takes over a port a RefusingPort held until now.
korda::test::Node112Options OnPort(int port) {
  korda::test::Node112Options o;
  o.port = port;
  return o;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(node_.ok()); }
  // A program with node 1 down and node 2 up, the code table and objects.xls.
  std::unique_ptr<Surgard112> Program(const std::string& main = "", const std::string& filter = "USEALARMVOCABULARY=1\n") {
    auto p = std::make_unique<Surgard112>(
        SetupIni(port_, {down_.port(), node_.port()},
                 "BEFOREOBJECT=Object-\nAFTEROBJECT=/A\n" + main, filter));
    p->Write("ademco_cid_codes.txc", kCodes);
    p->Write("objects.xls", korda::test::ReadFile(FixturePath("objects_basic.xls")));
    return p;
  }
  bool SpoolEmpty(Surgard112& p) {
    return korda::test::WaitFor([&] { return p.Spool().empty(); }, 60s);
  }
  korda::test::RefusingPort own_{korda::test::RefusingPort::kForServerUnderTest};  // the program's port
  korda::test::RefusingPort down_{korda::test::RefusingPort::kForServerUnderTest};  // node 1: nobody listens there
  int port_ = own_.port();
  korda::test::Node112 node_;
};

TEST_F(ProgramTest, TheTestClientsFrameBecomesACard) {
  auto p = Program();
  ASSERT_TRUE(p->Start());
  // The spool folder is made with 0774 whatever the umask.
  struct stat st {};
  ASSERT_EQ(stat(p->dir().File("data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0774u);
  EXPECT_NE(p->Out().find("Created directory 'data'\n"), std::string::npos);
  korda::test::TempDir cwd;
  auto r = korda::test::RunProgram(Exe("TESTSURGARDCLIENT"), {std::to_string(port_), "127.0.0.1"},
                                   cwd.path(), 60s);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.out.find("is open\n\x06\nHEX\n06\n"), std::string::npos) << r.out;
  ASSERT_TRUE(node_.WaitForCards(1, 60s));
  auto card = node_.Cards()[0];
  EXPECT_EQ(card.at("strDeclarantAddress"), "0001");
  EXPECT_EQ(card.at("strCreator"), "Korda");
  EXPECT_EQ(card.at("nCallTypeId"), "3");
  EXPECT_EQ(card.at("strIncidentDescription"),
            "Restore\nRemote arming\nReceiver: 01\nLine: 2\nGroup: 22\nZone: 000\n");
  EXPECT_TRUE(SpoolEmpty(*p));
  // Node 1 was tried first; no unconfigured node ever wrote a card to stdout.
  EXPECT_NE(p->Logs().find("The card to 112 [1 server] is not sent!"), std::string::npos);
  EXPECT_EQ(p->Out().find("POST"), std::string::npos);
}

TEST_F(ProgramTest, EachFrameKindIsAnsweredAndCarded) {
  auto p = Program();
  ASSERT_TRUE(p->Start());
  const struct {
    const std::string& frame;
    std::string address, latitude, longitude, text;
    time_t dtCreate;  // 0: the time of sending
  } cases[] = {
      // The directory's text cells "55,75" and "37,61": a comma is a decimal point.
      {kSimpleTime, "Object-1234/A", "55.750000", "37.610000", "Burglary", FrameTime(12, 31, 12, 34, 56)},
      {kV4, "12345678", "", "", "Opening", 0},
      {kV4Time, "12345678", "", "", "Opening", FrameTime(12, 31, 23, 59, 58)},
      {kIMEI, "Object-3520990012345678/A", "50.400000", "30.500000", "Fire", 0},
      {kIMEITime, "Object-3520990012345678/A", "50.400000", "30.500000", "Fire", FrameTime(6, 15, 10, 0, 0)},
  };
  size_t count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    time_t before = time(nullptr);
    ReceiverClient client(port_);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.Send(c.frame));
    EXPECT_EQ(client.Read(1), "\x06");
    ASSERT_TRUE(node_.WaitForCards(++count, 60s));
    auto card = node_.Cards().back();
    EXPECT_EQ(card.at("strDeclarantAddress"), c.address);
    EXPECT_EQ(card.count("geoLatitude") ? card.at("geoLatitude") : "", c.latitude);
    EXPECT_EQ(card.count("geoLongitude") ? card.at("geoLongitude") : "", c.longitude);
    EXPECT_NE(card.at("strIncidentDescription").find(c.text + "\n"), std::string::npos);
    time_t dt = std::stol(card.at("dtCreate"));
    if (c.dtCreate != 0)
      EXPECT_EQ(dt, c.dtCreate);
    else
      EXPECT_GE(dt, before);
  }
  EXPECT_TRUE(SpoolEmpty(*p));
}

TEST_F(ProgramTest, WhatIsNoFrameGetsNoReply) {
  auto p = Program();
  ASSERT_TRUE(p->Start());
  {
    ReceiverClient client(port_);
    // Garbage, a frame one position off and a heartbeat, then a frame: the
    // only answers are the heartbeat's and the frame's.
    ASSERT_TRUE(client.Send("abcde"));
    ASSERT_TRUE(korda::test::WaitFor(
        [&] { return p->Logs().find("Unknown protocol. Len = 5. Hex:\n") != std::string::npos; }, 30s));
    ASSERT_TRUE(client.Send(kSimple.substr(0, 20) + " " + '\x14'));
    ASSERT_TRUE(client.Send(kHeartbeat));
    EXPECT_EQ(client.Read(1), "\x06");
    ASSERT_TRUE(client.Send(kSimple));
    EXPECT_EQ(client.Read(1), "\x06");
    EXPECT_EQ(client.Read(1, 500ms), "");  // nothing for the frame one position off
  }
  ASSERT_TRUE(node_.WaitForCards(1, 60s));
  EXPECT_TRUE(SpoolEmpty(*p));
  std::string logs = p->Logs();
  EXPECT_NE(logs.find("Unknown protocol. Len = 5. Hex:\n"), std::string::npos);
  EXPECT_NE(logs.find("6162636465"), std::string::npos);
  for (const std::string& closing : {std::string("\xFF\xF4\xFF\xFD\x06"), std::string("\x03")}) {
    ReceiverClient client(port_);
    ASSERT_TRUE(client.Send(closing));
    EXPECT_TRUE(client.Closed());
  }
  EXPECT_EQ(node_.Cards().size(), 1u);  // the heartbeat made no card
}

// The numbers that follow each occurrence of prefix in text.
std::vector<long> NumbersAfter(const std::string& text, const std::string& prefix) {
  std::vector<long> numbers;
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
    numbers.push_back(std::atol(text.c_str() + at + prefix.size()));
  return numbers;
}

TEST_F(ProgramTest, NoiseIsLoggedAFewBlocksASecondAndAFrameAfterItIsAnswered) {
  auto p = Program();
  ASSERT_TRUE(p->Start());
  ReceiverClient client(port_);
  ASSERT_TRUE(client.connected());
  // One junk byte per send for about 3 s (on a schedule, so that a busy
  // machine does not stretch it past the frame deadline).
  constexpr int kJunk = 3000;
  auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < kJunk; ++i) {
    ASSERT_TRUE(client.Send("a"));
    std::this_thread::sleep_until(begin + (i + 1) * 1ms);
  }
  ASSERT_TRUE(client.Send(kSimple));
  EXPECT_EQ(client.Read(1), "\x06");
  ASSERT_TRUE(node_.WaitForCards(1, 60s));
  client.Send("\x03");
  ASSERT_TRUE(client.Closed());
  ASSERT_TRUE(korda::test::WaitFor([&] { return p->Logs().find("Disconnected client!") != std::string::npos; }, 30s));
  long seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin).count();
  std::string logs = p->Logs();
  std::vector<long> logged = NumbersAfter(logs, "Unknown protocol. Len = ");
  std::vector<long> unlogged = NumbersAfter(logs, "Unknown protocol: ");
  // A few blocks per second are logged; every other byte is counted.
  EXPECT_LE(logged.size(), static_cast<size_t>(3 * (seconds + 2)));
  EXPECT_FALSE(unlogged.empty());
  long accounted = 0;
  for (long n : logged) accounted += n;
  for (long n : unlogged) accounted += n;
  EXPECT_EQ(accounted, kJunk);
  EXPECT_NE(logs.find("5012 180001R40722000"), std::string::npos);  // the frame is logged as ever
}

TEST_F(ProgramTest, APeerThatNeverCompletesAFrameIsClosedOneThatPausesIsKept) {
  auto p = Program("READTIMEOUT=8000\n");
  ASSERT_TRUE(p->Start());
  // One byte of a frame a second: the receive time-out never runs out, the
  // frame's deadline does.
  std::atomic<bool> slowClosed{false};
  std::string slowGot;
  std::thread slow([&] {
    ReceiverClient client(port_);
    for (char byte : kSimple) {
      if (!client.Send(std::string(1, byte))) break;
      if (client.Closed(1s)) {
        slowClosed = true;
        break;
      }
    }
    slowGot = client.Read(1, 1s);
  });
  // Whole frames with pauses: kept well past the deadline.
  std::string pausedGot;
  {
    ReceiverClient client(port_);
    for (int i = 0; i < 4; ++i) {
      if (i > 0) std::this_thread::sleep_for(3s);
      ASSERT_TRUE(client.Send(FrameOf(100 + i)));
      pausedGot += client.Read(1);
    }
  }
  slow.join();
  EXPECT_EQ(pausedGot, "\x06\x06\x06\x06");
  EXPECT_TRUE(slowClosed);
  EXPECT_EQ(slowGot, "");
  EXPECT_TRUE(korda::test::WaitFor(
      [&] { return p->Logs().find("No whole frame within 8000 ms [127.0.0.1:") != std::string::npos; }, 30s));
}

// Peers that trickle noise, or a frame, one byte a second: the receive
// time-out never runs out, but the next frame's deadline runs from the first
// byte after the last whole frame, so they are closed and a real receiver,
// which sends a frame in one write, is served beside them.
TEST_F(ProgramTest, TricklingPeersAreClosedARealReceiverIsServed) {
  auto p = Program();  // READTIMEOUT 30000
  ASSERT_TRUE(p->Start());
  constexpr int kTricklers = 64;
  struct Trickler {
    std::unique_ptr<ReceiverClient> client;
    std::string bytes;  // what it sends, one byte a second (a frame, or noise without end)
    size_t sent = 0;
    bool closed = false;
    std::string got;
  };
  std::vector<Trickler> peers(kTricklers + 1);
  for (int i = 0; i <= kTricklers; ++i) {
    peers[i].client = std::make_unique<ReceiverClient>(port_);
    ASSERT_TRUE(peers[i].client->connected());
  }
  peers[kTricklers].bytes = kV4;  // 25 bytes
  ASSERT_EQ(kV4.size(), 25u);
  std::string realGot;
  auto begin = std::chrono::steady_clock::now();
  for (int second = 0; second < 90; ++second) {
    std::this_thread::sleep_until(begin + second * 1s);
    if (second == 2) {
      ReceiverClient real(port_);
      ASSERT_TRUE(real.Send(FrameOf(4242)));
      realGot = real.Read(1);
    }
    bool open = false;
    for (Trickler& t : peers) {
      if (t.closed) continue;
      bool noise = t.bytes.empty();
      if (noise || t.sent < t.bytes.size()) {
        if (t.client->Send(noise ? std::string("z") : t.bytes.substr(t.sent, 1))) ++t.sent;
      }
      t.got += t.client->Read(1, 5ms);
      t.closed = t.client->SeenClosed();
      open = open || !t.closed;
    }
    if (!open) break;
  }
  EXPECT_EQ(realGot, "\x06");
  int closed = 0;
  for (int i = 0; i < kTricklers; ++i) {
    closed += peers[i].closed;
    EXPECT_EQ(peers[i].got, "") << "noise peer " << i;
  }
  EXPECT_EQ(closed, kTricklers) << "noise peers closed";
  const Trickler& slow = peers[kTricklers];
  EXPECT_TRUE(slow.closed);
  EXPECT_LT(slow.sent, kV4.size()) << "the trickled frame was closed only after its last byte";
  EXPECT_EQ(slow.got, "");
  ASSERT_TRUE(node_.WaitForCards(1, 60s));
  EXPECT_EQ(node_.Cards().size(), 1u);
  EXPECT_TRUE(korda::test::WaitFor(
      [&] { return p->Logs().find("No whole frame within 10000 ms [127.0.0.1:") != std::string::npos; }, 30s));
}

TEST_F(ProgramTest, FramesAreTakenOneByOneWhateverTheReads) {
  auto p = Program();
  ASSERT_TRUE(p->Start());
  ReceiverClient client(port_);
  std::string two = "5012 180101E13001003" + std::string(1, '\x14') + "5012 180102E13001003" + '\x14';
  ASSERT_TRUE(client.Send(two));  // two frames in one send: two answers
  EXPECT_EQ(client.Read(2), "\x06\x06");
  std::string split = "5012 180103E13001003" + std::string(1, '\x14');
  ASSERT_TRUE(client.Send(split.substr(0, 9)));
  EXPECT_EQ(client.Read(1, 300ms), "");  // half a frame: no answer yet
  ASSERT_TRUE(client.Send(split.substr(9)));
  EXPECT_EQ(client.Read(1), "\x06");
  ASSERT_TRUE(node_.WaitForCards(3, 60s));
  std::set<std::string> accounts;
  for (auto& card : node_.Cards()) accounts.insert(card.at("strDeclarantAddress"));
  EXPECT_EQ(accounts, (std::set<std::string>{"0101", "0102", "0103"}));
}

TEST_F(ProgramTest, ConnectionEdgeCases) {
  auto p = Program("READTIMEOUT=1000\n");
  ASSERT_TRUE(p->Start());
  {
    // A peer that leaves before its ACK costs nothing but its frame's card.
    ReceiverClient gone(port_);
    ASSERT_TRUE(gone.Send(kSimple));
  }
  {
    // More than one read's worth of bytes that are no frame, then a frame.
    ReceiverClient big(port_);
    ASSERT_TRUE(big.Send(std::string(9000, 'a') + kV4));
    EXPECT_EQ(big.Read(1), "\x06");
  }
  ASSERT_TRUE(node_.WaitForCards(2, 60s));
  {
    ReceiverClient idle(port_);  // READTIMEOUT 1000: closed after about 1 s
    EXPECT_TRUE(idle.Closed(30s));
  }
  // Without data/ a frame cannot be kept: NAK.
  ASSERT_TRUE(SpoolEmpty(*p));
  ASSERT_EQ(rmdir(p->dir().File("data").c_str()), 0);
  ReceiverClient client(port_);
  ASSERT_TRUE(client.Send(kSimple));
  EXPECT_EQ(client.Read(1), "\x15");
}

TEST_F(ProgramTest, VocabularyAgeAndIntervalFilters) {
  // Frames of 2 days ago are too old; the interval keeps one card per
  // object and minute.
  auto p = Program("", "USEALARMVOCABULARY=1\nDELETEOLDFILESINDAYS=1\nSAVELASTALARMOFOBJECTINBUFFER=1\n"
                       "OBJECTALARMINTERVALINSECONDS=60\n");
  ASSERT_TRUE(p->Start());
  ReceiverClient client(port_);
  // 602 with qualifier S is in the table but not relayed: ACK, nothing kept.
  ASSERT_TRUE(client.Send("5012 180200S60201001" + std::string(1, '\x14')));
  EXPECT_EQ(client.Read(1), "\x06");
  EXPECT_TRUE(p->Spool().empty());
  time_t old = time(nullptr) - 2 * 86400;
  tm t{};
  localtime_r(&old, &t);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%H:%M:%S-%d/%m", &t);
  ASSERT_TRUE(client.Send("5012 180300E13001003" + std::string(stamp) + '\x14'));
  EXPECT_EQ(client.Read(1), "\x06");
  EXPECT_TRUE(SpoolEmpty(*p));
  EXPECT_TRUE(korda::test::WaitFor([&] { return p->Logs().find("Old file - ignored") != std::string::npos; }, 30s));
  ASSERT_TRUE(client.Send(kSimple));
  EXPECT_EQ(client.Read(1), "\x06");
  ASSERT_TRUE(node_.WaitForCards(1, 60s));
  ASSERT_TRUE(client.Send(kSimple));
  EXPECT_EQ(client.Read(1), "\x06");
  EXPECT_TRUE(SpoolEmpty(*p));
  EXPECT_TRUE(korda::test::WaitFor(
      [&] { return p->Logs().find("Check alarm interval - ignored") != std::string::npos; }, 30s));
  EXPECT_EQ(node_.Cards().size(), 1u);
}

TEST_F(ProgramTest, ACardWaitsForTheFirstNodeToComeUpAndGoesOnce) {
  korda::test::RefusingPort node3Port{korda::test::RefusingPort::kForServerUnderTest};
  int down3 = node3Port.port();
  Surgard112 p(SetupIni(port_, {down_.port(), 0, down3}));
  ASSERT_TRUE(p.Start());
  ReceiverClient client(port_);
  ASSERT_TRUE(client.Send(kSimple));
  EXPECT_EQ(client.Read(1), "\x06");
  ASSERT_TRUE(korda::test::WaitFor(
      [&] { return p.Logs().find("The card to 112 is not sent on 4 servers!") != std::string::npos; }, 60s));
  // The spool file holds the frame's bytes as received, under a time stem.
  std::vector<std::string> spool = p.Spool();
  ASSERT_EQ(spool.size(), 1u);
  EXPECT_EQ(spool[0].find_first_not_of("0123456789"), spool[0].size() - 4) << spool[0];
  EXPECT_EQ(spool[0].substr(spool[0].size() - 4), ".dat");
  EXPECT_EQ(korda::test::ReadFile(p.dir().File("data/" + spool[0])), kSimple);
  // Node 3 comes up on its port.
  korda::test::TempDir nodeDir;
  korda::test::BackgroundProcess node3(Exe("KORDA_TEST112_NODE"),
                                       {"--record", nodeDir.File("cards.txt"), "--port", std::to_string(down3)},
                                       nodeDir.path(), nodeDir.File("node.log"));
  ASSERT_TRUE(korda::test::WaitFor([&] { return p.Spool().empty(); }, 90s));
  std::string cards = korda::test::ReadFile(nodeDir.File("cards.txt"));
  EXPECT_EQ(std::count(cards.begin(), cards.end(), '\n'), 1);
}

TEST_F(ProgramTest, NodesWithoutAddressOrPortAreNeverCalled) {
  // Node 1 down at first; node 2 without a section, node 3 without a port,
  // node 4 without an address. Standard input open and silent, as a terminal.
  korda::test::RefusingPort laterPort{korda::test::RefusingPort::kForServerUnderTest};
  const int later = laterPort.port();
  Surgard112 p(SetupIni(port_, {later}) + "[NODE112_3]\nSERVERADDRESS=127.0.0.1\nREQUEST=/integrationWSDL\n" +
               "[NODE112_4]\nSERVERPORT=" + std::to_string(node_.port()) + "\nREQUEST=/integrationWSDL\n");
  korda::test::SilentPipe input;
  ASSERT_TRUE(p.Start(input.path()));
  ReceiverClient client(port_);
  ASSERT_TRUE(client.Send(kSimple));
  EXPECT_EQ(client.Read(1), "\x06");
  ASSERT_TRUE(korda::test::WaitFor(
      [&] { return p.Logs().find("The card to 112 is not sent on 4 servers!") != std::string::npos; }, 60s));
  std::string logs = p.Logs();
  EXPECT_NE(logs.find("The card to 112 [1 server] is not sent! ErrorCode = -5"), std::string::npos) << logs;
  for (int n = 2; n <= 4; ++n)
    EXPECT_NE(logs.find("The card to 112 [" + std::to_string(n) + " server] is not sent! ErrorCode = -6"),
              std::string::npos)
        << n;
  korda::test::Node112 node1(OnPort(later));
  ASSERT_TRUE(node1.ok());
  ASSERT_TRUE(node1.WaitForCards(1, 90s));
  EXPECT_TRUE(korda::test::WaitFor([&] { return p.Spool().empty(); }, 60s));
  EXPECT_TRUE(node_.Cards().empty());
  for (const char* part : {"POST", "cardServiceChanged", "Envelope", "Remote arming"})
    EXPECT_EQ(p.Out().find(part), std::string::npos) << part << "\n" << p.Out();
}

TEST_F(ProgramTest, ATimeOutBelowASecondIsOneSecondNotNone) {
  // Node 1 takes the request and never answers; below 1000 ms its time-outs
  // must still end the call, so that node 2 gets the card.
  korda::test::FaultNode silent;
  ASSERT_TRUE(silent.ok());
  Surgard112 p(SetupIni(port_, {}) + "[NODE112_1]\nSERVERADDRESS=127.0.0.1\nSERVERPORT=" +
               std::to_string(silent.port()) + "\nREQUEST=/never-answer\nRECEIVETIMEOUT=500\nSENDTIMEOUT=500\n" +
               "[NODE112_2]\nSERVERADDRESS=127.0.0.1\nSERVERPORT=" + std::to_string(node_.port()) +
               "\nREQUEST=/integrationWSDL\n");
  ASSERT_TRUE(p.Start());
  ReceiverClient client(port_);
  ASSERT_TRUE(client.Send(kSimple));
  EXPECT_EQ(client.Read(1), "\x06");
  ASSERT_TRUE(node_.WaitForCards(1, 60s)) << p.Logs();
  EXPECT_NE(silent.Requests().find("cardServiceChangedRequest"), std::string::npos);
  EXPECT_NE(p.Logs().find("The card to 112 [1 server] is not sent! ErrorCode = -5"), std::string::npos);
}

TEST_F(ProgramTest, AFrameWithoutTimeIsDatedByItsReceiptNotByItsDelivery) {
  korda::test::RefusingPort laterPort{korda::test::RefusingPort::kForServerUnderTest};
  const int later = laterPort.port();
  Surgard112 p(SetupIni(port_, {later}));
  ASSERT_TRUE(p.Start());
  const time_t before = time(nullptr);
  ReceiverClient client(port_);
  ASSERT_TRUE(client.Send(kSimple));
  ASSERT_EQ(client.Read(1), "\x06");
  const time_t received = time(nullptr);
  ASSERT_TRUE(korda::test::WaitFor(
      [&] { return p.Logs().find("The card to 112 is not sent on 4 servers!") != std::string::npos; }, 60s));
  // Every node stays down for six seconds after the frame came.
  ASSERT_TRUE(korda::test::WaitFor([&] { return time(nullptr) >= received + 6; }, 30s));
  korda::test::Node112 node1(OnPort(later));
  ASSERT_TRUE(node1.ok());
  ASSERT_TRUE(node1.WaitForCards(1, 90s));
  const time_t delivered = time(nullptr);
  const time_t dt = std::stol(node1.Cards()[0].at("dtCreate"));
  EXPECT_GE(delivered, received + 6);
  EXPECT_GE(dt, before - 2);
  EXPECT_LE(dt, received + 2);
}

TEST_F(ProgramTest, ACardWhoseFileCannotBeRemovedGoesOnceAndOnlyTheRemovalIsTried) {
  korda::test::RefusingPort laterPort{korda::test::RefusingPort::kForServerUnderTest};
  int later = laterPort.port();
  Surgard112 p(SetupIni(port_, {later}));
  ASSERT_TRUE(p.Start());
  ReceiverClient client(port_);
  ASSERT_TRUE(client.Send(kSimple));
  EXPECT_EQ(client.Read(1), "\x06");
  ASSERT_TRUE(korda::test::WaitFor(
      [&] { return p.Logs().find("The card to 112 is not sent on 4 servers!") != std::string::npos; }, 60s));
  std::vector<std::string> spool = p.Spool();
  ASSERT_EQ(spool.size(), 1u);
  std::string data = p.dir().File("data");
  std::string immutable = "chattr +i '" + data + "' 2>/dev/null";
  if (system(immutable.c_str()) != 0) GTEST_SKIP() << "chattr +i is not possible here; no folder refuses a removal";
  struct Unlock {
    std::string folder;
    ~Unlock() { (void)!system(("chattr -i '" + folder + "' 2>/dev/null").c_str()); }
  } unlock{data};
  // The node comes up: the card goes, the file stays.
  korda::test::TempDir nodeDir;
  korda::test::BackgroundProcess node(Exe("KORDA_TEST112_NODE"),
                                      {"--record", nodeDir.File("cards.txt"), "--port", std::to_string(later)},
                                      nodeDir.path(), nodeDir.File("node.log"));
  std::string failure = "Remove file [data/" + spool[0] + "] failed: Operation not permitted!";
  auto failures = [&] {
    std::string logs = p.Logs();
    size_t n = 0;
    for (size_t at = logs.find(failure); at != std::string::npos; at = logs.find(failure, at + 1)) ++n;
    return n;
  };
  auto cards = [&] {
    if (access(nodeDir.File("cards.txt").c_str(), F_OK) != 0) return 0L;
    std::string text = korda::test::ReadFile(nodeDir.File("cards.txt"));
    return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
  };
  ASSERT_TRUE(korda::test::WaitFor([&] { return failures() >= 3; }, 90s));
  EXPECT_EQ(cards(), 1);
  EXPECT_EQ(p.Spool(), spool);
  // Writable again: the file goes, with the line of a removal that worked.
  ASSERT_EQ(system(("chattr -i '" + data + "'").c_str()), 0);
  ASSERT_TRUE(korda::test::WaitFor([&] { return p.Spool().empty(); }, 90s));
  // The line follows the removal: wait for it rather than read the log at once.
  EXPECT_TRUE(korda::test::WaitFor(
      [&] { return p.Logs().find("Remove file [data/" + spool[0] + "] !") != std::string::npos; }, 30s));
  EXPECT_EQ(cards(), 1);
}

TEST_F(ProgramTest, StopSignalEndsWithStatusOneAfterTheGrace) {
  for (int sig : {SIGTERM, SIGINT}) {
    auto p = Program();
    ASSERT_TRUE(p->Start());
    // Receivers keep sending while the program stops: connection threads
    // and readers still run when the stop comes.
    std::atomic<int> acked{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < 3; ++s)
      senders.emplace_back([&, s] {
        ReceiverClient client(port_);
        for (int i = 0; client.Send(FrameOf(s * 1000 + i)) && client.Read(1) == "\x06"; ++i) ++acked;
      });
    bool flowing = korda::test::WaitFor([&] { return acked >= 10; }, 60s);
    auto signalled = std::chrono::steady_clock::now();
    int status = p->Stop(sig);
    auto stopped = std::chrono::steady_clock::now();
    for (auto& t : senders) t.join();
    ASSERT_TRUE(flowing);
    EXPECT_EQ(status, 1);  // not a crash
    // The readers get their grace of 2 s before the process ends.
    EXPECT_GE(stopped - signalled, 1900ms);
    EXPECT_NE(p->Out().find("Quit of program is successfull!\n"), std::string::npos);
    EXPECT_NE(p->Logs().find("Quit of program is successfull!"), std::string::npos);
  }
}

TEST_F(ProgramTest, StartedWithStandardInputClosed) {
  // Descriptor 0 is free at start: it must not become a connection that
  // ends the accept loop, nor our standard streams' stand-in.
  auto p = Program();
  korda::test::BackgroundProcess shell("/bin/sh", {"-c", "exec \"$0\" 0<&-", Exe("SURGARD112")},
                                       p->dir().path(), p->dir().File("out.log"));
  ASSERT_TRUE(korda::test::WaitFor(
      [&] { return p->Out().find("Waiting for incoming connections") != std::string::npos; }, 60s));
  for (int i = 0; i < 3; ++i) {
    ReceiverClient client(port_);
    ASSERT_TRUE(client.Send(kSimple));
    EXPECT_EQ(client.Read(1), "\x06") << i;
  }
  ASSERT_TRUE(node_.WaitForCards(3, 60s));
}

TEST_F(ProgramTest, ASecondInstanceOnTheSamePortStillSendsItsSpool) {
  auto first = Program();
  ASSERT_TRUE(first->Start());
  Surgard112 second(SetupIni(port_, {node_.port()}));
  ASSERT_EQ(mkdir(second.dir().File("data").c_str(), 0770), 0);
  struct stat made {};
  ASSERT_EQ(stat(second.dir().File("data").c_str(), &made), 0);
  second.Write("data/1000000000001.dat", kSimple);
  korda::test::BackgroundProcess process(Exe("SURGARD112"), {}, second.dir().path(),
                                         second.dir().File("out.log"));
  ASSERT_TRUE(node_.WaitForCards(1, 60s));
  EXPECT_TRUE(korda::test::WaitFor([&] { return second.Spool().empty(); }, 60s));
  EXPECT_NE(second.Logs().find("Bind failed. Error [Address already in use]!"), std::string::npos);
  EXPECT_EQ(process.Stop(SIGTERM, 60s), 1);
  EXPECT_NE(second.Out().find("Quit of program is successfull!"), std::string::npos);
  // Its existing spool folder was left as it was.
  struct stat st {};
  ASSERT_EQ(stat(second.dir().File("data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode, made.st_mode);
  EXPECT_EQ(second.Out().find("Created directory"), std::string::npos);
}

TEST_F(ProgramTest, StartUpFailures) {
  korda::test::TempDir dir;
  auto r = korda::test::RunProgram(Exe("SURGARD112"), {}, dir.path(), 60s);
  EXPECT_EQ(r.exit_status, 255);
  // No line end of its own: the status line follows on the same line.
  EXPECT_NE(r.out.find("Bad ini-file!Load params is bad ![-2]\n"), std::string::npos);
  korda::test::WriteFile(dir.File("Setup.ini"), SetupIni(port_, {}, "THREADCOUNT=-1\n"));
  r = korda::test::RunProgram(Exe("SURGARD112"), {}, dir.path(), 60s);
  EXPECT_EQ(r.exit_status, 156);  // -100
  // A code table that cannot be read is a failure, not an empty table.
  ASSERT_EQ(mkdir(dir.File("ademco_cid_codes.txc").c_str(), 0700), 0);
  r = korda::test::RunProgram(Exe("SURGARD112"), {}, dir.path(), 60s);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_NE(r.out.find("LoadCID - error code = 0"), std::string::npos);
  // A file where logs/ or data/ must be: that step's code, and nothing else
  // on the console.
  struct Case {
    const char* taken;
    const char* out;
  } cases[] = {
      {"logs", "Load params is bad ![-1]\n"},
      {"data", "Can't create directory 'data'\nLoad params is bad ![-4]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.taken);
    korda::test::TempDir fresh;
    korda::test::WriteFile(fresh.File("Setup.ini"), SetupIni(port_, {}));
    korda::test::WriteFile(fresh.File(c.taken), "not a folder\n");
    r = korda::test::RunProgram(Exe("SURGARD112"), {}, fresh.path(), 60s);
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out, c.out);
  }
}

// A listening port or address that cannot be meant ends the program with
// one line naming the key, before it listens anywhere, starts a thread or
// makes a folder: the console holds that line alone (after the one naming
// the file when the file has no [MAIN]) and the working folder only what
// was put there.
TEST_F(ProgramTest, UnusablePortOrAddressEndsTheProgram) {
  const std::string port = " is not a port number from 1 to 65535: the receiver does not start!\n";
  const std::string address = " is not a dotted IPv4 address: the receiver does not start!\n";
  struct Case {
    const char* name;
    std::string setup;
    std::string line;
    bool no_main = false;
  } cases[] = {
      {"no [MAIN]", "[SERVICE]\nINNER_NAME=surgard112\n[FILTER]\n", "Setting [MAIN] PORT=\"\"" + port, true},
      {"PORT=abc", SetupIni(port_, {}, "PORT=abc\n"), "Setting [MAIN] PORT=\"abc\"" + port},
      {"PORT=70000", SetupIni(port_, {}, "PORT=70000\n"), "Setting [MAIN] PORT=\"70000\"" + port},
      {"IP=12345", SetupIni(port_, {}, "IP=12345\n"), "Setting [MAIN] IP=\"12345\"" + address},
      {"IP=a host name", SetupIni(port_, {}, "IP=localhost\n"), "Setting [MAIN] IP=\"localhost\"" + address},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    korda::test::TempDir dir;
    korda::test::WriteFile(dir.File("Setup.ini"), c.setup);
    korda::test::WriteFile(dir.File("ademco_cid_codes.txc"), kCodes);
    auto r = korda::test::RunProgram(Exe("SURGARD112"), {}, dir.path(), 60s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 255);  // -1
    std::string file = c.no_main ? "Settings file \"" + dir.File("Setup.ini") + "\" has no section [MAIN]\n" : "";
    EXPECT_EQ(r.out, file + c.line);
    EXPECT_EQ(r.err, "");
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      entries.insert(entry.path().filename().string());
    EXPECT_EQ(entries, (std::set<std::string>{"Setup.ini", "ademco_cid_codes.txc"}));
  }
}

// A comment line of 250 characters that ends in "PORT=<n>" after blanks:
// inih alone reads a line in pieces of 199 characters, takes the rest for a
// line of its own, and right after a section header that rest is a key, so
// the program listened on that port. The line is malformed instead, said
// with its number, and the program ends as for any malformed file,
// listening nowhere.
TEST_F(ProgramTest, ALineLongerThanTheParserTakesIsMalformedAndSetsNothing) {
  korda::test::RefusingPort other(korda::test::RefusingPort::kForServerUnderTest);
  const std::string tail = "PORT=" + std::to_string(other.port());
  const std::string comment = "; " + std::string(197, '-') + std::string(250 - 199 - tail.size(), ' ') + tail;
  ASSERT_EQ(250u, comment.size());
  // The comment stands in for the file's only PORT.
  std::string setup = SetupIni(port_, {node_.port()});
  const std::string own = "PORT=" + std::to_string(port_) + "\n";
  setup.erase(setup.find(own), own.size());
  setup.insert(setup.find("[MAIN]\n") + 7, comment + "\n");
  const int line = static_cast<int>(std::count(setup.begin(), setup.begin() + setup.find(comment), '\n')) + 1;
  korda::test::TempDir dir;
  korda::test::WriteFile(dir.File("Setup.ini"), setup);
  korda::test::WriteFile(dir.File("ademco_cid_codes.txc"), kCodes);
  korda::test::BackgroundProcess process(Exe("SURGARD112"), {}, dir.path(), dir.File("out.log"));
  EXPECT_TRUE(korda::test::WaitFor([&] { return !process.Running(); }, 60s));
  EXPECT_FALSE(ReceiverClient(other.port()).connected());
  EXPECT_FALSE(ReceiverClient(port_).connected());
  process.Stop(SIGKILL, 10s);
  EXPECT_EQ(korda::test::ReadFile(dir.File("out.log")),
            "Settings file \"" + dir.File("Setup.ini") + "\" is malformed at line " + std::to_string(line) +
                ": it is longer than 199 characters\nBad ini-file!Load params is bad ![-2]\n");
}

// A section header of 230 characters with a comment after its "]": read
// whole, so the program starts and each node keeps its own keys (inih took
// the header for no line, and the file was malformed).
TEST_F(ProgramTest, ALongSectionHeaderIsReadWholeAndItsNodeKeepsItsKeys) {
  std::string header = "[NODE112_2] ; the node of the second depot ";
  header += std::string(230 - header.size(), '-');
  std::string setup = SetupIni(port_, {down_.port(), node_.port()});
  setup.replace(setup.find("[NODE112_2]"), 11, header);
  Surgard112 p(setup);
  p.Write("ademco_cid_codes.txc", kCodes);
  ASSERT_TRUE(p.Start()) << p.Out();
  ReceiverClient receiver(port_);
  ASSERT_TRUE(receiver.connected());
  ASSERT_TRUE(receiver.Send(FrameOf(17)));
  EXPECT_EQ(receiver.Read(1), "\x06");
  ASSERT_TRUE(node_.WaitForCards(1, 60s)) << p.Out();
  EXPECT_EQ(node_.Cards()[0].at("strDeclarantAddress"), "0017");
  // Node 1 was tried first at its own port.
  EXPECT_NE(p.Logs().find("The card to 112 [1 server] is not sent!"), std::string::npos) << p.Logs();
  EXPECT_EQ(p.Out().find("Settings file"), std::string::npos) << p.Out();
}

TEST_F(ProgramTest, WarnsAboutSettingsThatDropAlarmsOrExposeAPassword) {
  // No code table while the vocabulary is on: every event would be ACKed
  // and dropped. That must not go unnoticed.
  std::string node = "[NODE112_1]\nSERVERADDRESS=127.0.0.1\nSERVERPORT=1\nAUTHUSERPASSWORD=secret\n";
  Surgard112 p(SetupIni(port_, {}, "", "USEALARMVOCABULARY=1\n") + node);
  ASSERT_TRUE(p.Start());
  EXPECT_NE(p.Out().find("Warning: USEALARMVOCABULARY=1 and no code table (ademco_cid_codes.txc): "
                         "every event is acknowledged and dropped!\n"),
            std::string::npos);
  EXPECT_TRUE(korda::test::WaitFor(
      [&] {
        return p.Logs().find("Warning: [NODE112_1] sends its password without TLS (USESSL=0)!") !=
               std::string::npos;
      },
      60s));
  EXPECT_EQ(p.Logs().find("secret"), std::string::npos);
}

TEST_F(ProgramTest, OnlyAllowedReceiversAreHeard) {
  // Loopback is the default; a list without it turns loopback peers away.
  Surgard112 p(SetupIni(port_, {node_.port()}, "ALLOWEDRECEIVERS=10.1.2.3\n"));
  ASSERT_TRUE(p.Start());
  ReceiverClient client(port_);
  client.Send(kSimple);
  EXPECT_TRUE(client.Closed());
  EXPECT_TRUE(p.Spool().empty());
}

TEST_F(ProgramTest, ManyReceiversAtOnce) {
  auto p = Program();
  ASSERT_TRUE(p->Start());
  constexpr int kClients = 200;
  std::vector<std::unique_ptr<ReceiverClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<ReceiverClient>(port_));
    ASSERT_TRUE(clients.back()->connected());
  }
  for (int i = 0; i < kClients; ++i) {
    char frame[32];
    snprintf(frame, sizeof frame, "5012 18%04dE13001003\x14", i);
    ASSERT_TRUE(clients[i]->Send(frame));
  }
  for (auto& c : clients) EXPECT_EQ(c->Read(1), "\x06");
  ASSERT_TRUE(node_.WaitForCards(kClients, 120s));
  EXPECT_TRUE(SpoolEmpty(*p));
}

}  // namespace
