// Spool files turned into cards, in-process, against the test 112 nodes.
#include "card_sender.h"
#include "codes.h"
#include "globals.h"
#include "object_polls.h"
#include "spool_files.h"
#include "spool_reader.h"
#include "terminals.h"
#include "test_env.h"

#include "linux-common/spool_files.h"
#include "node112.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using korda::test::FaultNode;
using korda::test::Node112;
using korda::test::Node112Options;
using korda::test::ReadFile;
using korda::test::TempDir;
using korda::test::WriteFile;

namespace {

std::string Event(const std::string& counter, const std::string& object = "1",
                  long long date = static_cast<long long>(time(nullptr))) {
  return "{\"object_id\":\"" + object + "\",\"inc_counter\":\"" + counter + "\",\"event_date\":\"" +
         std::to_string(date) + "\",\"alarm\":\"501\",\"status\":\"101\"}";
}

std::string Block(const std::vector<std::string>& events) {
  std::string s = "[";
  for (size_t i = 0; i < events.size(); ++i) s += (i ? "," : "") + events[i];
  return s + "]";
}

int SpoolFileCount() {
  int n = 0;
  if (DIR* d = opendir("data")) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      n += name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0;
    }
    closedir(d);
  }
  return n;
}

void SetNode(int k, int port, const std::string& request = "/integrationWSDL") {
  SENDERCLIENT& n = gp.nodes[k - 1];
  strcpy(n.SERVERADDRESS, "127.0.0.1");
  n.SERVERPORT = static_cast<uint16_t>(port);
  strcpy(n.REQUEST, request.c_str());
}

OBJECT_DATA* MakeObject(const char* id, bool active, double lat, double lon) {
  OBJECT_DATA* o = NewObjectData();
  strcpy(o->object_id, id);
  o->active = active;
  strcpy(o->type, "Shop");
  strcpy(o->name, "Corner shop");
  strcpy(o->addr, "Street 1");
  strcpy(o->phone, "+7 900");
  o->latitude = lat;
  o->longitude = lon;
  o->resp_persons = new List;
  auto* p = new PERSON_DATA{};
  strcpy(p->full_name, "Ivanov");
  strcpy(p->position, "Director");
  strcpy(p->work_phone, "1");
  strcpy(p->home_phone, "2");
  strcpy(p->mobile_phone, "3");
  o->resp_persons->addToList(Data{0, 0, 0, 0, p});
  return o;
}

// Each card's object and event time, in the order the node took them.
std::vector<std::string> Sent(const Node112& node) {
  std::vector<std::string> sent;
  for (const auto& c : node.Cards()) sent.push_back(c.at("strDeclarantAddress") + "@" + c.at("dtCreate"));
  return sent;
}

class Cards : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(getcwd(old_, sizeof old_), old_);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    mkdir("data", 0700);
    memset(&gp, 0, sizeof gp);
    sendersout = new List;
    auto* s = new SENDERCLIENT{};
    s->sender_number = 1;
    s->CARDTYPE = 3;
    strcpy(s->CREATOR, "Vardun");
    sendersout->addToList(Data{0, 0, 0, 1, s});
    ClearTerminals();
    AppendTerminal(MakeObject("1", true, 55.75, 37.6173));
    AppendTerminal(MakeObject("2", false, 0, 0));
    StartData = true;
    alarm_codes = {{"501", "fire alarm"}};
    event_codes = {{"101", "door opened"}};
    event_codes_112 = {{"101", 1}};
  }
  void TearDown() override {
    // The blocks a test leaves end their waits, as if removed.
    if (DIR* d = opendir("data")) {
      while (dirent* e = readdir(d)) ForgetObjectPolls(std::string("data/") + e->d_name + ".pos");
      closedir(d);
    }
    delete static_cast<SENDERCLIENT*>(sendersout->GetByIndex(0).pointer);
    delete sendersout;
    sendersout = nullptr;
    ClearTerminals();
    StartData = false;
    terminated = false;
    EXPECT_EQ(chdir(old_), 0);
  }
  // Writes data/<name> and handles it as a reader would.
  int Run(const std::string& name, const std::string& text) {
    WriteFile("data/" + name, text);
    EXPECT_TRUE(AddFile(name.c_str()));
    return WorkWithFile(name.c_str(), 1);
  }
  static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

  TempDir dir_;
  char old_[4096];
};

TEST_F(Cards, CardFieldsAndDescription) {
  Node112 node;
  ASSERT_TRUE(node.ok());
  SetNode(1, node.port());
  gp.ADDMINUTES = 180;
  const std::string name = "1_1592826619_ABCDEFGHIJKLMNOP.json";
  ASSERT_EQ(Run(name, Block({Event("7", "1", 1592826619), Event("8", "2", 1592826620)})), 0);
  ASSERT_TRUE(node.WaitForCards(2, 30s));
  auto cards = node.Cards();
  EXPECT_EQ(cards[0].at("dtCreate"), "1592837419");
  EXPECT_EQ(cards[0].at("nCallTypeId"), "3");
  EXPECT_EQ(cards[0].at("strCreator"), "Vardun");
  EXPECT_EQ(cards[0].at("strDeclarantAddress"), "1");
  EXPECT_EQ(cards[0].at("geoLatitude"), "55.750000");
  EXPECT_EQ(cards[0].at("geoLongitude"), "37.617300");
  EXPECT_EQ(cards[0].at("strIncidentDescription"),
            "!!!!!!!!!!!!!!!!!!!!!!!!\nfire alarm\ndoor opened\nShop\nCorner shop\nStreet 1\n+7 900\n"
            "-------------------\n\n\nIvanov\nDirector\n1\n2\n3");
  // An inactive object at 0,0: no exclamation line, no coordinates.
  EXPECT_EQ(cards[1].at("strIncidentDescription").rfind("fire alarm\n", 0), 0u);
  EXPECT_EQ(cards[1].count("geoLatitude"), 0u);
  EXPECT_EQ(cards[1].count("geoLongitude"), 0u);
  // All handled: the file and its position file are gone, the name released.
  EXPECT_FALSE(Exists("data/" + name));
  EXPECT_FALSE(Exists("data/" + name + ".pos"));
  EXPECT_FALSE(gfiles.Contains(name));
}

TEST_F(Cards, ResumesAtTheSavedPosition) {
  Node112 node;
  SetNode(1, node.port());
  const std::string name = "1_1_AAAAAAAAAAAAAAAA.json";
  WriteFile("data/" + name + ".pos", "2");
  ASSERT_EQ(Run(name, Block({Event("1"), Event("2"), Event("3")})), 0);
  ASSERT_TRUE(node.WaitForCards(1, 30s));
  EXPECT_EQ(node.Cards().size(), 1u);
  EXPECT_FALSE(Exists("data/" + name));
}

TEST_F(Cards, NoNodeTakesItTheFileStaysWhereItWas) {
  korda::test::RefusingPort dead;
  SetNode(1, dead.port());
  FaultNode fault;
  ASSERT_TRUE(fault.ok());
  SetNode(2, fault.port(), "/no-global-id");
  SetNode(3, fault.port(), "/http-500");
  SetNode(4, fault.port(), "/soap-fault");
  const std::string name = "1_2_BBBBBBBBBBBBBBBB.json";
  WriteFile("data/" + name + ".pos", "1");
  ASSERT_EQ(Run(name, Block({Event("1"), Event("2"), Event("3")})), 0);
  EXPECT_TRUE(Exists("data/" + name));
  EXPECT_EQ(ReadFile("data/" + name + ".pos"), "1");
  EXPECT_FALSE(gfiles.Contains(name));  // free for the next scan

  // A node comes up: the next attempt goes on from the second event.
  Node112 node;
  SetNode(4, node.port());
  ASSERT_TRUE(AddFile(name.c_str()));
  ASSERT_EQ(WorkWithFile(name.c_str(), 1), 0);
  ASSERT_TRUE(node.WaitForCards(2, 30s));
  EXPECT_EQ(node.Cards().size(), 2u);
  EXPECT_FALSE(Exists("data/" + name));
}

TEST_F(Cards, AFolderThatTurnedReadOnlyNeverSendsACardTwice) {
  Node112 node;
  ASSERT_TRUE(node.ok());
  SetNode(1, node.port());
  const std::string name = "1_3_CCCCCCCCCCCCCCCC.json";
  WriteFile("data/" + name, Block({Event("1"), Event("2")}));
  if (system("chattr +i data 2>/dev/null") != 0) GTEST_SKIP() << "chattr +i is not possible here";
  struct Unlock {
    ~Unlock() { (void)!system("chattr -i data 2>/dev/null"); }
  } unlock;
  // Neither the position file nor the removal can be written: the cards
  // still go once each, and later scans only try the removal.
  for (int scan = 0; scan < 3; ++scan) {
    SCOPED_TRACE(scan);
    ASSERT_TRUE(AddFile(name.c_str()));
    EXPECT_EQ(WorkWithFile(name.c_str(), 1), -1);
    EXPECT_TRUE(Exists("data/" + name));
  }
  ASSERT_TRUE(node.WaitForCards(2, 30s));
  ASSERT_EQ(system("chattr -i data"), 0);
  ASSERT_TRUE(AddFile(name.c_str()));
  EXPECT_EQ(WorkWithFile(name.c_str(), 1), 0);
  EXPECT_FALSE(Exists("data/" + name));
  EXPECT_EQ(node.Cards().size(), 2u);
}

TEST_F(Cards, FirstNodeThatTakesTheCardWins) {
  FaultNode fault;
  Node112 third, fourth;
  korda::test::RefusingPort dead;
  SetNode(1, dead.port());
  SetNode(2, fault.port(), "/no-global-id");
  SetNode(3, third.port());
  SetNode(4, fourth.port());
  ASSERT_EQ(Run("1_3_CCCCCCCCCCCCCCCC.json", Block({Event("1")})), 0);
  ASSERT_TRUE(third.WaitForCards(1, 30s));
  EXPECT_TRUE(fourth.Cards().empty());
  EXPECT_NE(fault.Requests().find("cardServiceChangedRequest"), std::string::npos);
}

TEST_F(Cards, ReceiveTimeOutCarriesOverToTheNextNode) {
  FaultNode slow;
  Node112 node;
  // The slow node answers (and would take the card) after 30 s; with node 1's
  // time-out of 1 s kept, node 2 gives up after a second too and node 3 gets it.
  SetNode(1, slow.port(), "/slow/30");
  gp.nodes[0].RECEIVETIMEOUT = 1000;
  SetNode(2, slow.port(), "/slow/30");  // no time-out of its own: keeps node 1's
  SetNode(3, node.port());
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Run("1_4_DDDDDDDDDDDDDDDD.json", Block({Event("1")})), 0);
  ASSERT_TRUE(node.WaitForCards(1, 30s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST_F(Cards, FiltersDecideAndCountAsHandled) {
  Node112 node;
  SetNode(1, node.port());
  gp.IGNORENOTACTIVEOBJECT = 1;
  gp.USEALARMVOCABULARY = 1;
  event_codes_112.clear();  // every status draws the warning, and is sent all the same
  const std::string name = "1_5_EEEEEEEEEEEEEEEE.json";
  // An object not listed yet waits for a poll of its sender's objects; the
  // events behind it are handled meanwhile.
  ASSERT_EQ(Run(name, Block({Event("1", "unknown"), Event("2", "2"), Event("3", "1")})), 0);
  ASSERT_TRUE(node.WaitForCards(1, 30s));
  EXPECT_TRUE(Exists("data/" + name));
  EXPECT_EQ(ReadFile("data/" + name + ".pos"), "2");
  EXPECT_TRUE(ObjectPollAsked(1));
  EXPECT_FALSE(ObjectPollAsked(2));
  // That poll does not list it either: it counts as handled, like the others.
  ObjectPollAnswered(1, BeginObjectPoll(1));
  EXPECT_FALSE(ObjectPollAsked(1));
  ASSERT_TRUE(AddFile(name.c_str()));
  ASSERT_EQ(WorkWithFile(name.c_str(), 1), 0);
  EXPECT_EQ(node.Cards().size(), 1u);
  EXPECT_EQ(node.Cards()[0].at("strDeclarantAddress"), "1");
  EXPECT_FALSE(Exists("data/" + name));
}

TEST_F(Cards, AnObjectNotListedYetWaitsForAPollOfItsSenderBegunAfterIt) {
  Node112 node;
  SetNode(1, node.port());
  const std::string name = "1_5_EEEEEEEEEEEEEEEF.json";
  const uint64_t underWay = BeginObjectPoll(1);  // a poll that began before the event was met
  ASSERT_EQ(Run(name, Block({Event("1", "new"), Event("2", "1")})), 0);
  ASSERT_TRUE(ObjectPollAsked(1));
  ASSERT_TRUE(node.WaitForCards(1, 30s));  // the known object's event is not held
  EXPECT_EQ(node.Cards()[0].at("strDeclarantAddress"), "1");
  // The poll under way cannot have listed the object for this event.
  ObjectPollAnswered(1, underWay);
  EXPECT_TRUE(ObjectPollAsked(1));
  ASSERT_TRUE(AddFile(name.c_str()));
  ASSERT_EQ(WorkWithFile(name.c_str(), 1), 0);
  EXPECT_TRUE(Exists("data/" + name));
  EXPECT_EQ(node.Cards().size(), 1u);
  // The next poll lists it: its event goes, the other one not again.
  AppendTerminal(MakeObject("new", true, 0, 0));
  ObjectPollAnswered(1, BeginObjectPoll(1));
  ASSERT_TRUE(AddFile(name.c_str()));
  ASSERT_EQ(WorkWithFile(name.c_str(), 1), 0);
  ASSERT_TRUE(node.WaitForCards(2, 30s));
  EXPECT_EQ(node.Cards().size(), 2u);
  EXPECT_EQ(node.Cards()[1].at("strDeclarantAddress"), "new");
  EXPECT_FALSE(Exists("data/" + name));
  EXPECT_FALSE(ObjectPollAsked(1));
}

// The waiting events are put behind the others in the file itself, so that
// what is sent and what waits survives a kill at any moment: the file holds
// the same elements, the handled ones first, and the position file stays
// true for it. Here no node answers at first, as if the program were killed
// right after the file was rewritten.
TEST_F(Cards, EventsOfKnownObjectsGoFirstAndOnlyTheWaitingOnesStay) {
  korda::test::RefusingPort dead;
  SetNode(1, dead.port());
  const long long date = static_cast<long long>(time(nullptr)) - 3600;
  const std::string waiting(255, 'w');  // the longest object id a record holds
  const std::string w1 = Event("w1", waiting, date), k1 = Event("k1", "1", date + 1),
                    w2 = Event("w2", waiting, date + 2),
                    k2 = Event("k2", "1", date + 3), k3 = Event("k3", "1", date + 4);
  const std::string name = "1_20_QQQQQQQQQQQQQQQQ.json";
  WriteFile("data/" + name, "[ " + k1 + ",\n" + w1 + " , " + k2 + "," + w2 + ",\n" + k3 + "]\n");
  WriteFile("data/" + name + ".pos", "1");  // k1 went before
  const time_t arrived = time(nullptr) - 7200;
  utimbuf times{arrived, arrived};
  ASSERT_EQ(utime(("data/" + name).c_str(), &times), 0);
  ASSERT_TRUE(AddFile(name.c_str()));
  ASSERT_EQ(WorkWithFile(name.c_str(), 1), 0);
  EXPECT_EQ(ReadFile("data/" + name), "[" + k1 + "," + k2 + "," + k3 + "," + w1 + "," + w2 + "]");
  EXPECT_EQ(ReadFile("data/" + name + ".pos"), "1");
  struct stat st {};
  ASSERT_EQ(stat(("data/" + name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, arrived);  // its age still counts from its arrival
  EXPECT_FALSE(Exists("data/" + name + ".new"));

  // A node comes up: the known object's events go, the waiting ones stay.
  Node112 node;
  SetNode(1, node.port());
  ASSERT_TRUE(AddFile(name.c_str()));
  ASSERT_EQ(WorkWithFile(name.c_str(), 1), 0);
  ASSERT_TRUE(node.WaitForCards(2, 30s));
  EXPECT_EQ(ReadFile("data/" + name + ".pos"), "3");
  EXPECT_EQ(ReadFile("data/" + name), "[" + k1 + "," + k2 + "," + k3 + "," + w1 + "," + w2 + "]");
  // The object is listed: only its events go, in their order.
  AppendTerminal(MakeObject(waiting.c_str(), true, 0, 0));
  ASSERT_TRUE(AddFile(name.c_str()));
  ASSERT_EQ(WorkWithFile(name.c_str(), 1), 0);
  ASSERT_TRUE(node.WaitForCards(4, 30s));
  std::vector<std::string> sent;
  for (const auto& c : node.Cards()) sent.push_back(c.at("strDeclarantAddress") + "@" + c.at("dtCreate"));
  EXPECT_EQ(sent, (std::vector<std::string>{"1@" + std::to_string(date + 3), "1@" + std::to_string(date + 4),
                                            waiting + "@" + std::to_string(date),
                                            waiting + "@" + std::to_string(date + 2)}));
  EXPECT_FALSE(Exists("data/" + name));
  EXPECT_FALSE(Exists("data/" + name + ".pos"));
}

// Only the run of plain events is reordered: an element that is no event
// keeps its place behind the waiting events, and what lies behind it waits
// for it as before. An event behind a passport keeps back its object's
// events in later blocks too; one behind an element that is no object never
// goes (the block stops there), so it keeps back nothing.
TEST_F(Cards, AnElementThatIsNoEventEndsWhatIsReordered) {
  Node112 node;
  SetNode(1, node.port());
  const long long date = static_cast<long long>(time(nullptr)) - 60;
  const std::string w = Event("w", "44", date + 1), k = Event("k", "1", date + 2),
                    after = Event("after", "1", date + 3);
  const std::string name = "1_21_RRRRRRRRRRRRRRRR.json";
  EXPECT_EQ(Run(name, "[" + w + "," + k + ",7," + after + "]"), 0);
  ASSERT_TRUE(node.WaitForCards(1, 30s));
  EXPECT_EQ(ReadFile("data/" + name), "[" + k + "," + w + ",7," + after + "]");
  EXPECT_EQ(ReadFile("data/" + name + ".pos"), "1");
  EXPECT_EQ(node.Cards().size(), 1u);

  const std::string passport = "{\"passport\": {\"object_id\": \"pp\",\"update_date\": 1,\"object_state\": "
                               "\"Active\",\"name\": \"n\",\"addr\": \"a\"}}";
  const std::string behind = "1_21_RRRRRRRRRRRRRRRS.json", later = "1_21_RRRRRRRRRRRRRRRT.json";
  EXPECT_EQ(Run(behind, "[" + Event("w2", "44", date + 4) + "," + passport + "," + Event("b", "2", date + 5) + "]"),
            0);
  EXPECT_EQ(Run(later, Block({Event("l", "2", date + 6), Event("l1", "1", date + 7)})), 0);
  ASSERT_TRUE(node.WaitForCards(2, 30s));
  EXPECT_EQ(Sent(node), (std::vector<std::string>{"1@" + std::to_string(date + 2), "1@" + std::to_string(date + 7)}));
  AppendTerminal(MakeObject("44", true, 0, 0));
  ReadDir();
  ASSERT_TRUE(node.WaitForCards(6, 30s));
  const std::vector<std::string> sent = Sent(node);
  EXPECT_EQ(std::vector<std::string>(sent.begin() + 2, sent.end()),
            (std::vector<std::string>{"44@" + std::to_string(date + 1), "44@" + std::to_string(date + 4),
                                      "2@" + std::to_string(date + 5), "2@" + std::to_string(date + 6)}));
  EXPECT_TRUE(Exists("data/" + name));  // at its element 7 for good
  EXPECT_FALSE(Exists("data/" + behind));
  EXPECT_FALSE(Exists("data/" + later));
}

// One poll that answers without an object settles every event of it in
// the block: sixty of them cost one poll, not sixty. A later block asks again.
TEST_F(Cards, OnePollSettlesEveryEventOfItsObjectInTheBlock) {
  Node112 node;
  SetNode(1, node.port());
  std::vector<std::string> events;
  for (int i = 0; i < 60; ++i) events.push_back(Event("u" + std::to_string(i), "45"));
  events.push_back(Event("k", "1"));
  const std::string name = "1_22_SSSSSSSSSSSSSSSS.json";
  const uint64_t asksBefore = BeginObjectPoll(1);
  ASSERT_EQ(Run(name, Block(events)), 0);
  ASSERT_TRUE(node.WaitForCards(1, 30s));
  EXPECT_EQ(BeginObjectPoll(1), asksBefore + 1);
  ObjectPollAnswered(1, BeginObjectPoll(1));
  ASSERT_TRUE(AddFile(name.c_str()));
  ASSERT_EQ(WorkWithFile(name.c_str(), 1), 0);
  EXPECT_FALSE(Exists("data/" + name));
  EXPECT_EQ(BeginObjectPoll(1), asksBefore + 1);
  EXPECT_FALSE(ObjectPollAsked(1));
  EXPECT_EQ(node.Cards().size(), 1u);

  ASSERT_EQ(Run("1_23_TTTTTTTTTTTTTTTT.json", Block({Event("v", "45")})), 0);
  EXPECT_EQ(BeginObjectPoll(1), asksBefore + 2);
  EXPECT_TRUE(ObjectPollAsked(1));
  EXPECT_TRUE(Exists("data/1_23_TTTTTTTTTTTTTTTT.json"));
}

// The object map's lookup as the waits ask it: the lookup of "mark" (a known
// object) lists "late", so that "late" comes into the map at an exact point
// of a pass.
bool ListsLateAtMark(const std::string& id) {
  if (id == "mark" && !HasTerminal("late")) AppendTerminal(MakeObject("late", true, 0, 0));
  return HasTerminal(id);
}

// An object that the server lists while the reader walks its block: its
// first event waited, so every later one waits too, though the map holds the
// object by the time they are judged; then all go in their order. Here the
// block's first reading stops at event 3, and "late" comes into the map when
// the reordering judges event 16, halfway through its events.
TEST_F(Cards, AnObjectListedWhileItsBlockIsWalkedKeepsTheOrderOfItsEvents) {
  Node112 node;
  SetNode(1, node.port());
  AppendTerminal(MakeObject("mark", true, 0, 0));
  const long long date = static_cast<long long>(time(nullptr)) - 60;
  auto at = [&](const std::string& object, int offset) { return object + "@" + std::to_string(date + offset); };
  std::vector<std::string> events = {Event("k1", "1", date + 1), Event("k2", "1", date + 2)};
  std::vector<std::string> expected = {at("1", 1), at("1", 2), at("mark", 16)};
  for (int i = 3; i <= 31; ++i) {
    const std::string object = i == 16 ? "mark" : "late";
    events.push_back(Event("e" + std::to_string(i), object, date + i));
    if (i != 16) expected.push_back(at(object, i));
  }
  const std::string name = "1_24_UUUUUUUUUUUUUUUU.json";
  SetObjectLookup(ListsLateAtMark);
  struct Restore {
    ~Restore() { SetObjectLookup(nullptr); }
  } restore;
  ASSERT_EQ(Run(name, Block(events)), 0);
  ASSERT_TRUE(node.WaitForCards(expected.size(), 30s));
  EXPECT_EQ(Sent(node), expected);
  EXPECT_FALSE(Exists("data/" + name));
}

// Once an event of an object waits, the object's events in the blocks read
// after it wait too, even when it is listed before they are judged: each
// goes once the ones before it have gone. Known objects' events of those
// blocks are not held. One scan then sends them all, in their order.
TEST_F(Cards, ALaterBlockKeepsBackTheEventsOfAnObjectThatWaitsInAnEarlierOne) {
  Node112 node;
  SetNode(1, node.port());
  const long long date = static_cast<long long>(time(nullptr)) - 60;
  auto at = [&](const std::string& object, int offset) { return object + "@" + std::to_string(date + offset); };
  const std::string a = "1_40_AAAAAAAAAAAAAAAA.json", b = "1_41_BBBBBBBBBBBBBBBB.json",
                    c = "1_42_CCCCCCCCCCCCCCCC.json";
  ASSERT_EQ(Run(a, Block({Event("a1", "46", date + 1), Event("a2", "1", date + 2)})), 0);
  ASSERT_TRUE(node.WaitForCards(1, 30s));
  // The object is listed; the later blocks are read before the earlier one.
  AppendTerminal(MakeObject("46", true, 0, 0));
  ASSERT_EQ(Run(b, Block({Event("b1", "46", date + 3), Event("b2", "1", date + 4)})), 0);
  ASSERT_EQ(Run(c, Block({Event("c1", "46", date + 5), Event("c2", "46", date + 6)})), 0);
  ASSERT_TRUE(node.WaitForCards(2, 30s));
  EXPECT_EQ(Sent(node), (std::vector<std::string>{at("1", 2), at("1", 4)}));
  EXPECT_TRUE(Exists("data/" + b));
  EXPECT_TRUE(Exists("data/" + c));
  EXPECT_EQ(ReadFile("data/" + b + ".pos"), "1");
  ReadDir();
  ASSERT_TRUE(node.WaitForCards(6, 30s));
  EXPECT_EQ(Sent(node), (std::vector<std::string>{at("1", 2), at("1", 4), at("46", 1), at("46", 3), at("46", 5),
                                                  at("46", 6)}));
  EXPECT_EQ(SpoolFileCount(), 0);
}

// Ten blocks wait for one object while the object polls fail: the first
// asks, the later ones hold it behind the first and ask as well. The first
// poll that answers then settles the object in all of them, in their order:
// not listed, its events are dropped; listed, they go block after block.
// The known object's events of those blocks went at once. Polls are made as
// the poller makes them, one while a reader's ask is open, a scan after each.
TEST_F(Cards, OneAnswerSettlesAnObjectInEveryBlockThatWaitsOrHoldsForIt) {
  const long long date = static_cast<long long>(time(nullptr)) - 60;
  auto at = [&](const std::string& object, int offset) { return object + "@" + std::to_string(date + offset); };
  for (const bool listed : {false, true}) {
    SCOPED_TRACE(listed ? "the answer lists the object" : "the answer lacks it");
    Node112 node;
    SetNode(1, node.port());
    const std::string object = listed ? "62" : "61";
    std::vector<std::string> known, held;
    for (int i = 0; i < 10; ++i) {
      const std::string name = "1_6" + std::to_string(listed) + "_" + std::string(16, static_cast<char>('A' + i)) +
                               ".json";
      ASSERT_EQ(Run(name, Block({Event("u" + std::to_string(i), object, date + 2 * i),
                                 Event("k" + std::to_string(i), "1", date + 2 * i + 1)})),
                0);
      known.push_back(at("1", 2 * i + 1));
      held.push_back(at(object, 2 * i));
    }
    ASSERT_TRUE(node.WaitForCards(10, 30s));
    EXPECT_EQ(Sent(node), known);
    ASSERT_TRUE(ObjectPollAsked(1));
    ObjectPollFailed(1, BeginObjectPoll(1));
    ReadDir();
    EXPECT_EQ(SpoolFileCount(), 10);

    if (listed) AppendTerminal(MakeObject(object.c_str(), true, 0, 0));
    int polls = 0;
    while (SpoolFileCount() > 0 && ObjectPollAsked(1) && polls < 20) {
      ++polls;
      ObjectPollAnswered(1, BeginObjectPoll(1));
      ReadDir();
    }
    EXPECT_EQ(SpoolFileCount(), 0);
    EXPECT_LE(polls, 2);
    EXPECT_FALSE(ObjectPollAsked(1));
    if (listed) {
      ASSERT_TRUE(node.WaitForCards(20, 30s));
      known.insert(known.end(), held.begin(), held.end());
    }
    EXPECT_EQ(Sent(node), known);
  }
}

// Waits for a child that may hang on a file; one still running after 30 s
// is killed. False when it had to be.
bool ChildEnds(pid_t pid, int* status) {
  const bool ended = korda::test::WaitFor([&] { return waitpid(pid, status, WNOHANG) == pid; }, 30s);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, status, 0);
  }
  return ended;
}

// A block's name on something that is no plain file (a FIFO, a link to a
// device) is passed over without reading from it, and the blocks behind it
// go. Those two are handled in a child first, so that a reader kept waiting
// on them shows as a child that never ends.
TEST_F(Cards, ABlockNameOnNoPlainFileIsPassedOverAndTheBlocksBehindItGo) {
  Node112 node;
  SetNode(1, node.port());
  const std::string fifo = "1_30_FFFFFFFFFFFFFFFF.json", device = "1_31_GGGGGGGGGGGGGGGG.json";
  ASSERT_EQ(mkfifo(("data/" + fifo).c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", ("data/" + device).c_str()), 0);
  WriteFile("data/1_32_HHHHHHHHHHHHHHHH.json", Block({Event("behind")}));
  const pid_t pid = fork();
  if (pid == 0) {
    for (const std::string& name : {fifo, device}) {
      if (!AddFile(name.c_str()) || WorkWithFile(name.c_str(), 1) >= 0) _exit(1);
    }
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  int status = -1;
  ASSERT_TRUE(ChildEnds(pid, &status)) << "the reader waits on a block that is no plain file";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ReadDir();
  ASSERT_TRUE(node.WaitForCards(1, 30s));
  EXPECT_EQ(node.Cards().size(), 1u);
  EXPECT_FALSE(Exists("data/1_32_HHHHHHHHHHHHHHHH.json"));
  EXPECT_TRUE(Exists("data/" + fifo));
  EXPECT_TRUE(Exists("data/" + device));
}

// A block that waits and is removed by hand keeps nothing back: the next
// scan lets its objects' events in later blocks go.
TEST_F(Cards, ASpoolFileRemovedByHandHoldsNothingBack) {
  Node112 node;
  SetNode(1, node.port());
  const std::string a = "1_43_DDDDDDDDDDDDDDDD.json", b = "1_44_EEEEEEEEEEEEEEEE.json";
  ASSERT_EQ(Run(a, Block({Event("a", "50")})), 0);
  AppendTerminal(MakeObject("50", true, 0, 0));
  ASSERT_EQ(Run(b, Block({Event("b", "50")})), 0);
  EXPECT_TRUE(node.Cards().empty());
  ASSERT_EQ(remove(("data/" + a).c_str()), 0);
  ReadDir();
  ASSERT_TRUE(node.WaitForCards(1, 30s));
  EXPECT_EQ(node.Cards().size(), 1u);
  EXPECT_FALSE(Exists("data/" + b));
}

// The spool files of data/ in the order the reader takes them.
std::vector<std::string> SpoolNames() {
  std::vector<std::string> names;
  if (DIR* d = opendir("data")) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void RemoveSpoolFiles() {
  for (const std::string& name : SpoolNames()) remove(("data/" + name).c_str());
}

// The second and the letters at the end of a block's name (..._<time>_<letters>.json).
std::pair<std::string, std::string> SecondAndLetters(const std::string& name) {
  const size_t letters = name.rfind('_');
  const size_t second = name.rfind('_', letters - 1);
  return {name.substr(second + 1, letters - second - 1), name.substr(letters + 1, 16)};
}

// Spools text as a program of its own would: SaveJSON in a child process whose
// letters come from seed. The child's exit status: 0 when it spooled.
int SpoolInChild(const std::string& text, const std::string& counter, unsigned seed) {
  const pid_t pid = fork();
  if (pid == 0) {
    srand(seed);
    _exit(SaveJSON(text.c_str(), counter.c_str(), 1) == 1 ? 0 : 1);
  }
  int status = -1;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A program restarted at once spools in the same second as the one it
// replaced, and its letters may sort first: its block is still read after
// the earlier one. Here the object is listed only after the restart, so both
// events wait first; the alarm still reaches the node before its restore.
TEST_F(Cards, BlocksOfTwoProcessesInOneSecondAreReadInTheOrderWritten) {
  const long long date = static_cast<long long>(time(nullptr)) - 60;
  const std::string alarm = Block({Event("a1", "60", date + 1)}), restore = Block({Event("b1", "60", date + 2)});
  // The letters are drawn at random: trials until the later block's letters
  // sort before the earlier one's within one second.
  bool crossed = false;
  for (unsigned trial = 0; trial < 200 && !crossed; ++trial) {
    RemoveSpoolFiles();
    ASSERT_EQ(SpoolInChild(alarm, "a1", 2 * trial + 1), 0);
    ASSERT_EQ(SpoolInChild(restore, "b1", 2 * trial + 2), 0);
    const std::vector<std::string> names = SpoolNames();
    ASSERT_EQ(names.size(), 2u);
    const bool alarmFirst = ReadFile("data/" + names[0]) == alarm;
    const auto earlier = SecondAndLetters(names[alarmFirst ? 0 : 1]);
    const auto later = SecondAndLetters(names[alarmFirst ? 1 : 0]);
    crossed = earlier.first == later.first && later.second < earlier.second;
  }
  ASSERT_TRUE(crossed);

  Node112 node;
  SetNode(1, node.port());
  ReadDir();
  EXPECT_TRUE(node.Cards().empty());
  AppendTerminal(MakeObject("60", true, 0, 0));
  ASSERT_TRUE(korda::test::WaitFor(
      [&] {
        ReadDir();
        return SpoolFileCount() == 0;
      },
      30s));
  ASSERT_TRUE(node.WaitForCards(2, 30s));
  EXPECT_EQ(Sent(node), (std::vector<std::string>{"60@" + std::to_string(date + 1), "60@" + std::to_string(date + 2)}));
}

// Blocks spooled under the names of before the sequence are read before the
// blocks spooled since, oldest first by their second, also when the clock
// has been stepped back behind them.
TEST_F(Cards, BlocksSpooledUnderTheOldNamesAreReadFirstOldestFirst) {
  Node112 node;
  SetNode(1, node.port());
  const long long now = static_cast<long long>(time(nullptr));
  const long long date = now - 60;
  WriteFile("data/1_" + std::to_string(now + 3600) + "_AAAAAAAAAAAAAAAA.json", Block({Event("o2", "1", date + 2)}));
  WriteFile("data/1_" + std::to_string(now - 3600) + "_ZZZZZZZZZZZZZZZZ.json", Block({Event("o1", "1", date + 1)}));
  ASSERT_EQ(SaveJSON(Block({Event("n1", "1", date + 3)}).c_str(), "n1", 1), 1);
  ASSERT_EQ(SaveJSON(Block({Event("n2", "1", date + 4)}).c_str(), "n2", 1), 1);
  ReadDir();
  ASSERT_TRUE(node.WaitForCards(4, 30s));
  std::vector<std::string> expected;
  for (int i = 1; i <= 4; ++i) expected.push_back("1@" + std::to_string(date + i));
  EXPECT_EQ(Sent(node), expected);
  EXPECT_EQ(SpoolFileCount(), 0);
}

// The sequence number of a block's name (<sender>_s<20 digits>_...); -1 without one.
long long SequenceOf(const std::string& name) {
  const size_t at = name.find("_s");
  if (at == std::string::npos || name.size() < at + 23 || name[at + 22] != '_') return -1;
  return std::stoll(name.substr(at + 2, 20));
}

// Processes that spool for one sender at once take each number once, and the
// blocks of each get rising numbers in the order it wrote them.
TEST_F(Cards, ProcessesSpoolingAtOnceTakeEachNumberOnceInTheirOrder) {
  const int processes = 4, blocks = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    const pid_t pid = fork();
    if (pid == 0) {
      srand(static_cast<unsigned>(p + 1));
      int failed = 0;
      for (int b = 0; b < blocks; ++b) {
        const std::string counter = std::to_string(p) + "-" + std::to_string(b);
        failed += SaveJSON(Block({Event(counter)}).c_str(), counter.c_str(), 1) != 1;
      }
      _exit(failed);
    }
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<std::string> names = SpoolNames();
  ASSERT_EQ(names.size(), static_cast<size_t>(processes * blocks));
  std::vector<int> next(processes, 0);
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(SequenceOf(names[i]), static_cast<long long>(i + 1));
    // Names sort by number: each process's blocks come in the order it wrote them.
    const std::string text = ReadFile("data/" + names[i]);
    const size_t at = text.find("\"inc_counter\":\"") + 15;
    const int p = text[at] - '0';
    ASSERT_TRUE(p >= 0 && p < processes);
    EXPECT_EQ(text.substr(at, text.find('"', at) - at), std::to_string(p) + "-" + std::to_string(next[p]));
    ++next[p];
  }
  EXPECT_EQ(ReadFile(GetSequenceFileName(1)), std::to_string(processes * blocks));
}

// Without its sequence file (a working folder restored without it) a sender's
// next block still sorts after its blocks waiting in data/.
TEST_F(Cards, AMissingSequenceFileGoesOnAfterTheSpooledBlocks) {
  ASSERT_EQ(SaveJSON(Block({Event("1")}).c_str(), "1", 1), 1);
  ASSERT_EQ(SaveJSON(Block({Event("2")}).c_str(), "2", 1), 1);
  ASSERT_EQ(remove(GetSequenceFileName(1).c_str()), 0);
  ASSERT_EQ(SaveJSON(Block({Event("3")}).c_str(), "3", 1), 1);
  std::vector<std::string> names = SpoolNames();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(SequenceOf(names[2]), 3);
  EXPECT_NE(ReadFile("data/" + names[2]).find("\"3\""), std::string::npos);
  // Another sender's numbers are its own.
  EXPECT_EQ(SaveJSON(Block({Event("4")}).c_str(), "4", 2), 1);
  EXPECT_EQ(ReadFile(GetSequenceFileName(2)), "1");
}

// A sequence file that is no file of numbers (a FIFO nobody writes, a link
// to a device) is read as a missing one, without waiting on it: the block
// goes on after the spooled ones and the file becomes a plain one. The block
// is spooled in a child, so that a wait shows as a child that never ends.
TEST_F(Cards, ASequenceFileThatIsNoPlainFileIsReadAsAMissingOne) {
  struct Case {
    const char* what;
    std::function<int(const char*)> make;
  } cases[] = {
      {"a FIFO", [](const char* name) { return mkfifo(name, 0600); }},
      {"a link to /dev/zero", [](const char* name) { return symlink("/dev/zero", name); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveSpoolFiles();
    ASSERT_EQ(SaveJSON(Block({Event("1")}).c_str(), "1", 1), 1);
    ASSERT_EQ(SaveJSON(Block({Event("2")}).c_str(), "2", 1), 1);
    const std::string sequence = GetSequenceFileName(1);
    ASSERT_EQ(remove(sequence.c_str()), 0);
    ASSERT_EQ(c.make(sequence.c_str()), 0);
    const pid_t pid = fork();
    if (pid == 0) _exit(SaveJSON(Block({Event("3")}).c_str(), "3", 1) == 1 ? 0 : 1);
    ASSERT_GT(pid, 0);
    int status = -1;
    ASSERT_TRUE(ChildEnds(pid, &status)) << "the spooling child waits on the sequence file";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::vector<std::string> names = SpoolNames();
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(SequenceOf(names[2]), SequenceOf(names[1]) + 1);
    EXPECT_NE(ReadFile("data/" + names[2]).find("\"3\""), std::string::npos);
    struct stat st {};
    ASSERT_EQ(lstat(sequence.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFile(sequence), std::to_string(SequenceOf(names[2])));
  }
}

// Opens of data/<name> seen since the last call (inotify on the folder).
class OpenCounter {
 public:
  explicit OpenCounter(const std::string& name) : name_(name), fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) inotify_add_watch(fd_, "data", IN_OPEN);
  }
  ~OpenCounter() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int Take() {
    int n = 0;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t got; (got = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        if (e->len > 0 && name_ == e->name) ++n;
        p += sizeof(inotify_event) + e->len;
      }
    }
    return n;
  }

 private:
  std::string name_;
  int fd_;
};

// A block left with only waiting events is read again only when a wait may
// have ended (an object poll answered, an object came into the map; an
// earlier block letting an object go is in the test above), not at every
// scan nor after a failed poll. Its age still ends it.
TEST_F(Cards, AWaitingBlockIsReadAgainOnlyWhenAWaitMayHaveEnded) {
  Node112 node;
  SetNode(1, node.port());
  const std::string name = "1_50_VVVVVVVVVVVVVVVV.json";
  OpenCounter opens(name);
  ASSERT_TRUE(opens.ok());
  auto scan = [&] {
    EXPECT_TRUE(AddFile(name.c_str()));
    EXPECT_EQ(WorkWithFile(name.c_str(), 1), 0);
    return opens.Take();
  };
  WriteFile("data/" + name, Block({Event("w1", "47"), Event("k", "1"), Event("w2", "47"), Event("x", "48")}));
  EXPECT_GT(scan(), 0);
  ASSERT_TRUE(node.WaitForCards(1, 30s));
  struct Step {
    const char* what;
    std::function<void()> act;
    bool readAgain;
  } steps[] = {
      {"another scan", [] {}, false},
      {"a failed object poll", [] { ObjectPollFailed(1, BeginObjectPoll(1)); }, false},
      {"a waiting object listed", [] { AppendTerminal(MakeObject("47", true, 0, 0)); }, true},
      {"a scan after it", [] {}, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    const int n = scan();
    if (step.readAgain) {
      EXPECT_GT(n, 0);
    } else {
      EXPECT_EQ(n, 0);
    }
  }
  ASSERT_TRUE(node.WaitForCards(3, 30s));
  EXPECT_EQ(ReadFile("data/" + name + ".pos"), "3");
  // The poll that answers for 48 without it: its event is dropped, the block done.
  ObjectPollAnswered(1, BeginObjectPoll(1));
  EXPECT_GT(scan(), 0);
  EXPECT_FALSE(Exists("data/" + name));
  EXPECT_EQ(node.Cards().size(), 3u);

  // A waiting block that passes its age limit goes, read again or not.
  const std::string old = "1_51_WWWWWWWWWWWWWWWW.json";
  ASSERT_EQ(Run(old, Block({Event("w", "49")})), 0);
  ASSERT_EQ(Run(old, Block({Event("w", "49")})), 0);
  gp.DELETEOLDFILESINDAYS = 1;
  const time_t arrived = time(nullptr) - 2 * 86400;
  utimbuf times{arrived, arrived};
  ASSERT_EQ(utime(("data/" + old).c_str(), &times), 0);
  ASSERT_TRUE(AddFile(old.c_str()));
  EXPECT_EQ(WorkWithFile(old.c_str(), 1), 0);
  EXPECT_FALSE(Exists("data/" + old));
}

TEST_F(Cards, AlarmIntervalAndOrderOfCardTimes) {
  Node112 node;
  SetNode(1, node.port());
  gp.SAVELASTALARMOFOBJECTINBUFFER = 1;
  gp.OBJECTALARMINTERVALINSECONDS = 60;
  const long long T = 1700000000;
  bool found;
  FindTerminal("1", &found)->lastCardTime = T;
  ASSERT_EQ(Run("1_6_FFFFFFFFFFFFFFFF.json",
                Block({Event("a", "1", T), Event("b", "1", T - 30), Event("c", "1", T + 30), Event("d", "1", T - 600),
                       Event("e", "1", T + 70)})),
            0);
  ASSERT_TRUE(node.WaitForCards(1, 30s));
  EXPECT_EQ(node.Cards().size(), 1u);
  EXPECT_EQ(node.Cards()[0].at("dtCreate"), std::to_string(T + 70));
  EXPECT_EQ(FindTerminal("1", &found)->lastCardTime, T + 70);

  // A refused card puts the card time back, so the next node is not turned away.
  FaultNode fault;
  SetNode(1, fault.port(), "/no-global-id");
  SetNode(2, node.port());
  ASSERT_EQ(Run("1_7_GGGGGGGGGGGGGGGG.json", Block({Event("f", "1", T + 200)})), 0);
  ASSERT_TRUE(node.WaitForCards(2, 30s));
  EXPECT_EQ(FindTerminal("1", &found)->lastCardTime, T + 200);
}

TEST_F(Cards, WithoutCardTimeBookkeepingNothingIsRecorded) {
  Node112 node;
  SetNode(1, node.port());
  ASSERT_EQ(Run("1_8_HHHHHHHHHHHHHHHH.json", Block({Event("a"), Event("b")})), 0);
  ASSERT_TRUE(node.WaitForCards(2, 30s));
  bool found;
  EXPECT_EQ(FindTerminal("1", &found)->lastCardTime, 0);
}

TEST_F(Cards, AgeLimitOfFilesAndEvents) {
  Node112 node;
  SetNode(1, node.port());
  const long long old = static_cast<long long>(time(nullptr)) - 3 * 86400;
  struct Case {
    int64_t days;
    size_t cards;  // of one old event in a file three days old
    bool fileRemovedUnread;
  } cases[] = {{0, 1, false}, {-1, 1, false}, {5, 1, false}, {2, 0, true}};
  size_t sent = 0;
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days);
    gp.DELETEOLDFILESINDAYS = c.days;
    std::string name = "1_9" + std::to_string(i++) + "_IIIIIIIIIIIIIIII.json";
    WriteFile("data/" + name, Block({Event("x", "1", old)}));
    utimbuf times{static_cast<time_t>(old), static_cast<time_t>(old)};
    utime(("data/" + name).c_str(), &times);
    ASSERT_TRUE(AddFile(name.c_str()));
    EXPECT_EQ(WorkWithFile(name.c_str(), 1), 0);
    sent += c.cards;
    EXPECT_TRUE(node.WaitForCards(sent, 30s));
    EXPECT_EQ(node.Cards().size(), sent);
    EXPECT_FALSE(Exists("data/" + name));
  }
  // An event older than the limit in a fresh file is ignored.
  gp.DELETEOLDFILESINDAYS = 2;
  ASSERT_EQ(Run("1_99_JJJJJJJJJJJJJJJJ.json", Block({Event("y", "1", old)})), 0);
  EXPECT_EQ(node.Cards().size(), sent);
}

TEST_F(Cards, ScanTakesOnlyKnownSendersSpoolFiles) {
  Node112 node;
  SetNode(1, node.port());
  WriteFile("data/9_1592826619_ABCDEFGHIJKLMNOP.json", Block({Event("1")}));
  WriteFile("data/1_1592826619_ABCDEFGHIJKLMNOP.json.pos", "0");
  WriteFile("data/1_1592826619_ABCDEFGHIJKLMNOP.json.tmp", Block({Event("1")}));
  WriteFile("data/.json", Block({Event("1")}));
  WriteFile("data/1.js", Block({Event("1")}));
  ReadDir();
  EXPECT_TRUE(node.Cards().empty());
  EXPECT_TRUE(Exists("data/9_1592826619_ABCDEFGHIJKLMNOP.json"));
  EXPECT_TRUE(Exists("data/1_1592826619_ABCDEFGHIJKLMNOP.json.pos"));
}

TEST_F(Cards, BeforeTheFirstObjectListFilesWait) {
  Node112 node;
  SetNode(1, node.port());
  StartData = false;
  const std::string name = "1_10_KKKKKKKKKKKKKKKK.json";
  ASSERT_EQ(Run(name, Block({Event("1"), Event("2")})), 0);
  EXPECT_TRUE(Exists("data/" + name));
  EXPECT_FALSE(Exists("data/" + name + ".pos"));
  StartData = true;
  ASSERT_TRUE(AddFile(name.c_str()));
  ASSERT_EQ(WorkWithFile(name.c_str(), 1), 0);
  EXPECT_TRUE(node.WaitForCards(2, 30s));
}

TEST_F(Cards, AfterAStopRequestNoEventIsHandled) {
  Node112 node;
  SetNode(1, node.port());
  const std::string name = "1_14_PPPPPPPPPPPPPPPP.json";
  terminated = true;
  EXPECT_EQ(Run(name, Block({Event("1"), Event("2")})), 0);
  // The stop empties the object map under a card that is under way: that
  // event is not counted as sent either.
  ClearTerminals();
  EVENT ev{};
  strcpy(ev.object_id, "1");
  EXPECT_NE(SendCardto112(gp.nodes[0], nullptr, &ev, 1), 0);
  terminated = false;
  EXPECT_TRUE(Exists("data/" + name));
  EXPECT_FALSE(Exists("data/" + name + ".pos"));
  EXPECT_TRUE(node.Cards().empty());
}

TEST_F(Cards, PoisonElementKeepsTheFileAfterTheEventsBeforeIt) {
  Node112 node;
  SetNode(1, node.port());
  const std::string name = "1_11_LLLLLLLLLLLLLLLL.json";
  EXPECT_EQ(Run(name, "[" + Event("1") + ",42," + Event("3") + "]"), -1);
  ASSERT_TRUE(node.WaitForCards(1, 30s));
  EXPECT_EQ(ReadFile("data/" + name + ".pos"), "1");
  EXPECT_TRUE(Exists("data/" + name));
  EXPECT_FALSE(gfiles.Contains(name));
  // A file that is no JSON stays too.
  EXPECT_EQ(Run("1_12_MMMMMMMMMMMMMMMM.json", "not json at all"), -1);
}

TEST_F(Cards, SeveralReadersSendEachEventOnce) {
  Node112 node;
  SetNode(1, node.port());
  const int files = 24;
  for (int i = 0; i < files; ++i) {
    char name[64];
    snprintf(name, sizeof name, "data/1_%d_NNNNNNNNNNNNNNNN.json", 1000 + i);
    WriteFile(name, Block({Event(std::to_string(2 * i)), Event(std::to_string(2 * i + 1))}));
  }
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    // A reader passes over a file while another takes one; scan until the
    // folder is empty (bounded), as the reader threads do.
    readers.emplace_back([] {
      auto until = std::chrono::steady_clock::now() + 60s;
      while (SpoolFileCount() > 0 && std::chrono::steady_clock::now() < until) ReadDir();
    });
  }
  for (auto& t : readers) t.join();
  ASSERT_TRUE(node.WaitForCards(2 * files, 60s));
  EXPECT_EQ(node.Cards().size(), static_cast<size_t>(2 * files));
}

TEST_F(Cards, TlsNode) {
  Node112Options o;
  o.tls = true;
  Node112 node(o);
  ASSERT_TRUE(node.ok());
  SetNode(1, node.port());
  gp.nodes[0].USESSL = true;
  strcpy(gp.nodes[0].PEMCACERTIFICATE, korda::test::Pki().ca.c_str());
  ASSERT_EQ(Run("1_13_OOOOOOOOOOOOOOOO.json", Block({Event("1")})), 0);
  ASSERT_TRUE(node.WaitForCards(1, 30s));
  EXPECT_EQ(node.Cards()[0].at("tls"), "1");
}

}  // namespace
