/*
 * Drives SendCardto112 against an in-process 112 node and checks both its return code and the
 * cards that arrive there. The settings in gp, the terminals table and the directory ginfo are
 * process-wide, so the fixture resets them and each test then sets just what it needs. An object
 * has to be in terminals before its card goes out, which is why the tests call Known first. A
 * return of 0 covers delivered and deliberately dropped cards alike, so tests of dropping also
 * count the cards and read the captured log.
 */
#include "card_sender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>

#include "node112.h"
#include "object_directory.h"
#include "program_log.h"
#include "terminals.h"
#include "testsupport.h"

namespace {

using namespace std::chrono_literals;

// Zeroes the whole structure first, so fields not set here are 0. The connect timeout is the
// shortest of the three.
SENDERCLIENT NodeAt(const std::string& address, int port) {
  SENDERCLIENT node{};
  snprintf(node.SERVERADDRESS, sizeof node.SERVERADDRESS, "%s", address.c_str());
  node.SERVERPORT = static_cast<uint16_t>(port);
  snprintf(node.REQUEST, sizeof node.REQUEST, "/integrationWSDL");
  node.RECEIVETIMEOUT = 5000;
  node.SENDTIMEOUT = 5000;
  node.CONNECTTIMEOUT = 2000;
  return node;
}

// An eventTime of 0 stands for a frame that carried no time; known = false plays a frame whose
// event code is not set up for alarms.
MF Frame(const std::string& account, int64_t eventTime, bool known = true) {
  MF mf;
  mf.account = account;
  mf.description = "Burglary\nZone: 003\n";
  mf.qualifier = "E";
  mf.eventTime = eventTime;
  mf.known = known;
  return mf;
}

class CardSenderTest : public ::testing::Test {
 protected:
  // With gp zeroed, the filters, the host probe and the bookkeeping start switched off.
  void SetUp() override {
    memset(&gp, 0, sizeof gp);
    terminals.clear();
    ClearInfo();
    ASSERT_TRUE(node_.ok());
    SetLogCapture([this](const std::string& line) { log_ += line; });
  }
  // The capture lambda holds this, so it must be removed before the fixture is destroyed.
  void TearDown() override { SetLogCapture(nullptr); }
  int Send(const MF& frame) { return SendCardto112(NodeAt("127.0.0.1", node_.port()), proxy_, &frame); }
  void Known(const std::string& account, int64_t eventTime = 0) {
    AppendTerminal(MakeTerminal(account, eventTime));
  }
  korda::test::Node112 node_;
  korda::test::RefusingPort down_{korda::test::RefusingPort::kForServerUnderTest};  // a node that nobody serves
  integrationSoapProxy proxy_;
  std::string log_;
};

// Sends one object with a directory entry and one without. The entry is stored under its padded
// number and found for account 0012, but the address shows the plain number 12 between the
// BEFOREOBJECT and AFTEROBJECT texts. Without an entry the address is the bare account, with
// neither text around it.
TEST_F(CardSenderTest, CardCarriesTheFrameAndTheDirectoryEntry) {
  gp.CARDTYPE = 7;
  snprintf(gp.CREATOR, 256, "Korda");
  snprintf(gp.BEFOREOBJECT, 256, "Object ");
  snprintf(gp.AFTEROBJECT, 256, " (alarm)");
  INFO_DATA entry{};
  snprintf(entry.number, sizeof entry.number, "12");
  snprintf(entry.paddedNumber, sizeof entry.paddedNumber, "%s", Paddle("12").c_str());
  entry.latitude = 55.75;
  ginfo.emplace(entry.paddedNumber, entry);
  Known("0012");
  Known("0001");
  ASSERT_EQ(Send(Frame("0012", 1700000000)), 0);
  ASSERT_EQ(Send(Frame("0001", 1700000100)), 0);
  ASSERT_TRUE(node_.WaitForCards(2, 30s));
  auto cards = node_.Cards();
  EXPECT_EQ(cards[0].at("dtCreate"), "1700000000");
  EXPECT_EQ(cards[0].at("nCallTypeId"), "7");
  EXPECT_EQ(cards[0].at("strCreator"), "Korda");
  EXPECT_EQ(cards[0].at("strDeclarantAddress"), "Object 12 (alarm)");
  EXPECT_EQ(cards[0].at("strIncidentDescription"), "Burglary\nZone: 003\n");
  EXPECT_EQ(cards[0].at("geoLatitude"), "55.750000");
  EXPECT_EQ(cards[0].count("geoLongitude"), 0u);  // 0.0 is not sent
  EXPECT_EQ(cards[1].at("strDeclarantAddress"), "0001");  // no directory entry
  EXPECT_EQ(cards[1].count("geoLatitude"), 0u);
}

// Each case sends two frames and expects 0 for both, dropped or not. The bookkeeping cases lose
// the second frame, the last three lose the first. In "old event" an ADDMINUTES of -180 makes the
// 22-hour-old event count as 25 hours old, past the one-day limit, while the event at now counts
// as 3 hours old and passes. "No bookkeeping" shows that the 60-second interval has no effect
// while SAVELASTALARMOFOBJECTINBUFFER is 0.
TEST_F(CardSenderTest, FiltersDropCardsThatAreNotDue) {
  int64_t now = time(nullptr);
  const struct {
    const char* name;
    int saveLast, interval, oldDays, addMinutes;
    MF first, second;  // second sent right after first
    int cards;         // at the node after both
    const char* logged;
  } cases[] = {
      {"no bookkeeping", 0, 60, 0, 0, Frame("0001", 0), Frame("0001", 0), 2, ""},
      {"interval", 1, 60, 0, 0, Frame("0001", 0), Frame("0001", 0), 1,
       "Check alarm interval - ignored"},
      {"same time twice", 1, 0, 0, 0, Frame("0001", now - 10), Frame("0001", now - 10), 1,
       "An alarm with longer date already exists - ignored [save="},
      {"older after newer", 1, 0, 0, 0, Frame("0001", now - 10), Frame("0001", now - 20), 1,
       "An alarm with longer date already exists"},
      {"old event", 0, 0, 1, -180, Frame("0001", now - 22 * 3600), Frame("0001", now), 1,
       "Old file - ignored"},
      {"unknown object", 0, 0, 0, 0, Frame("0002", 0), Frame("0001", 0), 1,
       "Object [0002] is not found!"},
      {"code not set up", 0, 0, 0, 0, Frame("0001", 0, false), Frame("0001", 0), 1,
       "Not setup alarm for event [Code:0001] [Q:E]- ignored!"},
  };
  // The node keeps its cards across cases, so the expected count is a running total: 2 after the
  // first case, 3 after the second, 8 at the end.
  size_t before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record per case, or the lastCardTime of one case would filter the frames of the
    // next.
    terminals.clear();
    Known("0001");
    log_.clear();
    gp.SAVELASTALARMOFOBJECTINBUFFER = c.saveLast;
    gp.OBJECTALARMINTERVALINSECONDS = c.interval;
    gp.DELETEOLDFILESINDAYS = c.oldDays;
    gp.ADDMINUTES = c.addMinutes;
    EXPECT_EQ(Send(c.first), 0);
    EXPECT_EQ(Send(c.second), 0);
    ASSERT_TRUE(node_.WaitForCards(before + c.cards, 30s));
    before += c.cards;
    EXPECT_NE(log_.find(c.logged), std::string::npos) << log_;
  }
  EXPECT_EQ(node_.Cards().size(), before);
}

// The send records the card time before the outcome is known, so a failure has to restore the old
// value. Otherwise the 60-second interval would make the next node drop a card that nobody has
// received.
TEST_F(CardSenderTest, AFailedNodePutsTheRecordingBack) {
  gp.SAVELASTALARMOFOBJECTINBUFFER = 1;
  gp.OBJECTALARMINTERVALINSECONDS = 60;
  int64_t eventTime = time(nullptr) - 5;
  Known("0001", eventTime);
  MF frame = Frame("0001", eventTime);
  SENDERCLIENT down = NodeAt("127.0.0.1", down_.port());
  EXPECT_EQ(SendCardto112(down, proxy_, &frame), -5);
  // Indexing with [] would insert a null pointer for an absent id; Known has put this one in.
  EXPECT_EQ(terminals["0001"]->lastCardTime, 0);
  ASSERT_EQ(Send(frame), 0);  // node 2 is not turned away by the interval test
  ASSERT_TRUE(node_.WaitForCards(1, 30s));
  EXPECT_EQ(node_.Cards()[0].at("dtCreate"), std::to_string(eventTime));
  EXPECT_EQ(terminals["0001"]->lastCardTime, eventTime);
}

// Tells the failure codes apart: -8 when the probe or the name look-up fails, -5 when the card
// call itself fails or brings no global id, -1 for a null frame.
TEST_F(CardSenderTest, NodesThatCannotTakeTheCard) {
  Known("0001");
  MF frame = Frame("0001", 0);
  gp.CHECKHOSTINSECONDS = 1;
  SENDERCLIENT closed = NodeAt("127.0.0.1", down_.port());
  EXPECT_EQ(SendCardto112(closed, proxy_, &frame), -8);
  EXPECT_EQ(SendCardto112(NodeAt("localhost", down_.port()), proxy_, &frame), -8);
  // The port here is that of the running node, so only the host name can be the cause.
  EXPECT_EQ(SendCardto112(NodeAt("no-such-host.invalid", node_.port()), proxy_, &frame), -8);
  // With the probe off, the same closed port is noticed only by the card call, hence -5 instead of
  // -8.
  gp.CHECKHOSTINSECONDS = 0;
  EXPECT_EQ(SendCardto112(closed, proxy_, &frame), -5);
  EXPECT_EQ(SendCardto112(closed, proxy_, nullptr), -1);
  korda::test::Node112Options options;
  options.no_global_id = true;
  korda::test::Node112 refusing(options);
  ASSERT_TRUE(refusing.ok());
  EXPECT_EQ(SendCardto112(NodeAt("127.0.0.1", refusing.port()), proxy_, &frame), -5);
  korda::test::Node112Options failing;
  failing.error_code = "1";
  korda::test::Node112 withError(failing);  // a globalId is delivery, whatever errorCode says
  ASSERT_TRUE(withError.ok());
  EXPECT_EQ(SendCardto112(NodeAt("127.0.0.1", withError.port()), proxy_, &frame), 0);
}

TEST_F(CardSenderTest, ANodeNamedByHostNamePassesTheProbe) {
  Known("0001");
  gp.CHECKHOSTINSECONDS = 5;
  MF frame = Frame("0001", 1700000000);
  ASSERT_EQ(SendCardto112(NodeAt("localhost", node_.port()), proxy_, &frame), 0) << log_;
  ASSERT_TRUE(node_.WaitForCards(1, 30s));
  EXPECT_EQ(node_.Cards()[0].at("dtCreate"), "1700000000");
  EXPECT_EQ(log_.find("Not connect to server"), std::string::npos) << log_;
}

// The eight bytes compared are the five of "Shop " and the three of one U+FFFD, which replaces
// 0xCC: that byte opens a two-byte sequence, but 0xE0 cannot continue it.
TEST_F(CardSenderTest, TextsThatAreNoUtf8StillMakeACard) {
  Known("0001");
  MF frame = Frame("0001", 0);
  frame.description = "Shop \xCC\xE0\xE3\xE0\xE7\xE8\xED\n";  // windows-1251 bytes
  ASSERT_EQ(Send(frame), 0);
  ASSERT_TRUE(node_.WaitForCards(1, 30s));
  EXPECT_EQ(node_.Cards()[0].at("strIncidentDescription").substr(0, 8), "Shop \xEF\xBF\xBD");
}

// One U+FFFD stands for each broken byte, not for each sequence, so the cut-off pair gives two and
// the surrogate three. The literals are split before "b" because a hex escape would otherwise
// swallow that letter as another digit.
TEST(ValidUtf8Test, ReplacesOnlyBrokenBytes) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xD0\x9C\xD0\xB0", "\xD0\x9C\xD0\xB0"},  // Cyrillic in UTF-8 stays
      {"a\xCC" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // cut-off sequence
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(ValidUtf8(c.in), c.out);
}

}  // namespace
