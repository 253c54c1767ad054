// The real eventpoll112 in a temp working folder, with testvardunserver, the
// python HTTPS event server and the test 112 nodes on 127.0.0.1.
#include "test_env.h"

#include "node112.h"
#include "poller.h"

#include <dirent.h>
#include <jansson.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using eventpoll_test::Exe;
using eventpoll_test::PyServerOptions;
using eventpoll_test::PyVardun;
using eventpoll_test::TestVardun;
using korda::test::BackgroundProcess;
using korda::test::Node112;
using korda::test::ReadFile;
using korda::test::RunProgram;
using korda::test::TempDir;
using korda::test::WaitFor;
using korda::test::WriteFile;

namespace {

struct NodeConf {
  int port;
  std::string request = "/integrationWSDL";
};

struct SenderConf {
  int number;
  int port;
  std::string creator;
  std::string extra = "";  // more key lines
  int receive_timeout = 3000;
};

class Program : public ::testing::Test {
 protected:
  void WriteSetup(const std::vector<NodeConf>& nodes, const std::string& main = "THREADCOUNT=2\n",
                  const std::string& filter = "") {
    std::string s = "[SERVICE]\nINNER_NAME=eventpoll112\n[MAIN]\nDBGLEVEL=1\nREADTIMEOUT=1000\n"
                    "READFULLOBJECTSTIMEOUT=60000\n" + main + "[FILTER]\n" + filter;
    for (size_t i = 0; i < nodes.size(); ++i) {
      s += "[NODE112_" + std::to_string(i + 1) + "]\nSERVERADDRESS=127.0.0.1\nSERVERPORT=" +
           std::to_string(nodes[i].port) + "\nREQUEST=" + nodes[i].request + "\nRECEIVETIMEOUT=5000\n";
    }
    WriteFile(dir_.File("Setup.ini"), s);
  }
  void WriteClients(const std::vector<SenderConf>& senders) {
    std::string s;
    for (const auto& c : senders) {
      s += "[SENDER" + std::to_string(c.number) + "]\nSERVERADDRESS=127.0.0.1\nSERVERPORT=" + std::to_string(c.port) +
           "\nCARDTYPE=" + std::to_string(c.number + 10) + "\nCREATOR=" + c.creator + "\nRECEIVETIMEOUT=" +
           std::to_string(c.receive_timeout) + "\n" +
           c.extra;
    }
    WriteFile(dir_.File("Clients.ini"), s);
  }
  void WriteCodes() {
    WriteFile(dir_.File("alarms.txc"), "501@@Fire ALARM\n");
    WriteFile(dir_.File("events.txc"), "101@@Door opened@@1\n");
    WriteFile(dir_.File("errors.txc"), "2@@Access denied\n");
  }
  // stdin_path: the program's standard input (default /dev/null).
  std::unique_ptr<BackgroundProcess> Start(const std::string& stdin_path = "") {
    if (!stdin_path.empty())
      return std::make_unique<BackgroundProcess>(
          "/bin/sh", std::vector<std::string>{"-c", "exec \"$0\" < \"$1\"", Exe("EVENTPOLL112"), stdin_path},
          dir_.path(), dir_.File("out.log"));
    return std::make_unique<BackgroundProcess>(Exe("EVENTPOLL112"), std::vector<std::string>{}, dir_.path(),
                                               dir_.File("out.log"));
  }
  std::vector<std::string> SpoolFiles() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir_.File("data").c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 5 && n.substr(n.size() - 5) == ".json") names.push_back(n);
      }
      closedir(d);
    }
    return names;
  }
  std::string Logs() const {
    std::string all;
    if (DIR* d = opendir(dir_.File("logs").c_str())) {
      while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') all += ReadFile(dir_.File("logs/") + e->d_name);
      }
      closedir(d);
    }
    return all;
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
  }
  TempDir dir_;
};

TEST_F(Program, StartUpFailures) {
  struct Case {
    const char* name;
    bool setup, clients, sender, dataIsFile, logsIsFile;
    int code;
    const char* message;
  } cases[] = {
      {"Setup.ini missing", false, true, true, false, false, -2, "Bad ini-file!"},
      {"Clients.ini missing", true, false, true, false, false, -4, "Bad ini-file of clients!"},
      {"no sender section", true, true, false, false, false, -5, "Bad ini-file of clients!"},
      {"data cannot be made", true, true, true, true, false, -9, "Can't create directory 'data'\n"},
      {"log folder cannot be made", true, true, true, false, true, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.setup) WriteFile(dir.File("Setup.ini"), "[MAIN]\nTHREADCOUNT=1\n");
    if (c.clients) WriteFile(dir.File("Clients.ini"), c.sender ? "[SENDER1]\nSERVERPORT=1\n" : "[OTHER]\nA=1\n");
    if (c.dataIsFile) WriteFile(dir.File("data"), "");
    if (c.logsIsFile) WriteFile(dir.File("logs"), "");
    auto r = RunProgram(Exe("EVENTPOLL112"), {}, dir.path(), 30s);
    EXPECT_EQ(r.exit_status, 255);
    // The failure text has no line end of its own: the status line follows on the same line.
    EXPECT_NE(r.out.find(std::string(c.message) + "Load params is bad ![" + std::to_string(c.code) + "]\n"),
              std::string::npos)
        << r.out;
  }
}

// A comment line of 250 characters that ends in a key after blanks, right
// after a section header: inih alone reads a line in pieces of 199
// characters and took that rest for a key. The line is malformed instead,
// said with its number, and sets nothing: Setup.ini ends the program as any
// malformed Setup.ini does; Clients.ini, whose malformed lines are
// tolerated, leaves its sender as its other lines give it.
TEST_F(Program, ALineLongerThanTheParserTakesIsMalformedAndSetsNothing) {
  auto comment = [](const std::string& tail) {
    return "; " + std::string(197, '-') + std::string(250 - 199 - tail.size(), ' ') + tail + "\n";
  };
  {
    TempDir dir;
    WriteFile(dir.File("Setup.ini"), "[MAIN]\nTHREADCOUNT=1\n[NODE112_1]\n" + comment("SERVERPORT=23456") +
                                         "SERVERADDRESS=127.0.0.1\n");
    WriteFile(dir.File("Clients.ini"), "[SENDER1]\nSERVERPORT=1\n");
    auto r = RunProgram(Exe("EVENTPOLL112"), {}, dir.path(), 30s);
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_NE(r.out.find("Settings file \"" + dir.File("Setup.ini") +
                         "\" is malformed at line 4: it is longer than 199 characters\n"
                         "Bad ini-file!Load params is bad ![-2]\n"),
              std::string::npos)
        << r.out;
  }
  // In Clients.ini the rest would switch TLS on towards a plain server.
  TestVardun vardun;
  ASSERT_TRUE(vardun.ok());
  Node112 node;
  ASSERT_TRUE(node.ok());
  WriteSetup({{node.port()}});
  WriteFile(dir_.File("Clients.ini"), "[SENDER1]\n" + comment("USESSL=yes") + "SERVERADDRESS=127.0.0.1\nSERVERPORT=" +
                                          std::to_string(vardun.port()) + "\nCARDTYPE=11\nCREATOR=Vardun-1\n");
  WriteCodes();
  auto program = Start();
  ASSERT_TRUE(node.WaitForCards(1, 60s)) << ReadFile(dir_.File("out.log"));
  EXPECT_EQ(node.Cards()[0].at("strCreator"), "Vardun-1");
  EXPECT_EQ(program->Stop(SIGTERM, 30s), 1);
  std::string out = ReadFile(dir_.File("out.log"));
  EXPECT_EQ(1u, Count(out, "Settings file \"" + dir_.File("Clients.ini") +
                               "\" is malformed at line 2: it is longer than 199 characters\n"))
      << out;
  EXPECT_EQ(1u, Count(out, "Settings file")) << out;
}

// Two event servers of Clients.ini, the second one's header a line of 230
// characters with a comment: inih took the header for no line and filed
// the second server's keys under [SENDER1] (its address became
// "127.0.0.1\n127.0.0.1"), so that neither was polled.
class TwoDepots : public Program {
 protected:
  void SetUp() override {
    PyServerOptions plain;
    plain.tls = false;
    for (auto* depot : {&first_, &second_}) {
      *depot = std::make_unique<PyVardun>(plain);
      ASSERT_TRUE((*depot)->ok());
      const std::string id = depot == &first_ ? "d-1" : "d-2";
      (*depot)->Set("GetObjects", "[{\"passport\": {\"object_id\": \"" + id +
                                      "\",\"update_date\": 7,\"object_state\": \"Active\",\"name\": \"Depot\","
                                      "\"addr\": \"Yard\"}}]");
      (*depot)->Set("GetEvents", "[{\"object_id\":\"" + id + "\",\"inc_counter\":\"900\",\"event_date\":\"" +
                                     std::to_string(time(nullptr)) + "\",\"alarm\":\"501\",\"status\":\"101\"}]");
    }
    ASSERT_TRUE(node_.ok());
    WriteSetup({{node_.port()}});
    WriteCodes();
  }
  // Clients.ini with this header line for the second server (line 8).
  void WriteClientsWith(std::string header) {
    header += std::string(230 - header.size(), '-');
    WriteFile(dir_.File("Clients.ini"),
              "; the event servers\n[SENDER1]\nSERVERADDRESS=127.0.0.1\nSERVERPORT=" + std::to_string(first_->port()) +
                  "\nCARDTYPE=11\nCREATOR=Vardun-1\nRECEIVETIMEOUT=3000\n" + header +
                  "\nSERVERADDRESS=127.0.0.1\nSERVERPORT=" + std::to_string(second_->port()) +
                  "\nAUTHUSERNAME=depot2\nAUTHUSERPASSWORD=secret2\nCARDTYPE=12\nCREATOR=Vardun-2\n"
                  "RECEIVETIMEOUT=3000\n");
  }
  size_t CardsOf(const std::string& creator) const {
    size_t n = 0;
    for (const auto& c : node_.Cards()) n += c.at("strCreator") == creator;
    return n;
  }
  // The first server polled with its own address and without the second
  // one's credentials, and its event carded.
  void ExpectTheFirstServerPolledAsItsOwn() {
    EXPECT_TRUE(WaitFor([&] { return CardsOf("Vardun-1") == 1; }, 60s)) << ReadFile(dir_.File("out.log"));
    auto requests = first_->Requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& r : requests) EXPECT_EQ(r.authorization, "") << r.path;
  }
  std::unique_ptr<PyVardun> first_, second_;
  Node112 node_;
};

TEST_F(TwoDepots, ALongSenderHeaderIsReadWholeAndEachServerPolledWithItsOwnKeys) {
  WriteClientsWith("[SENDER2] ; the second depot's event server ");
  auto program = Start();
  ExpectTheFirstServerPolledAsItsOwn();
  EXPECT_TRUE(WaitFor([&] { return CardsOf("Vardun-2") == 1; }, 60s)) << ReadFile(dir_.File("out.log"));
  auto requests = second_->Requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& r : requests) EXPECT_EQ(r.authorization, "Basic ZGVwb3QyOnNlY3JldDI=") << r.path;
  EXPECT_EQ(program->Stop(SIGTERM, 30s), 1);
  std::string out = ReadFile(dir_.File("out.log"));
  EXPECT_EQ(0u, Count(out, "Settings file")) << out;
}

// A header without its "]" names no section: its keys are left out and
// said so, and the first server goes on as it is.
TEST_F(TwoDepots, ASenderHeaderWithoutItsBracketLeavesItsKeysOutAndTheOtherServerWorking) {
  WriteClientsWith("[SENDER2 ; the second depot's event server ");
  auto program = Start();
  ExpectTheFirstServerPolledAsItsOwn();
  ASSERT_TRUE(WaitFor([&] { return first_->CountRequests("GetEvents") >= 3; }, 60s));
  EXPECT_EQ(0u, second_->Requests().size());
  EXPECT_EQ(0u, CardsOf("Vardun-2"));
  EXPECT_EQ(program->Stop(SIGTERM, 30s), 1);
  std::string out = ReadFile(dir_.File("out.log"));
  const std::string head = "Settings file \"" + dir_.File("Clients.ini") + "\" ";
  EXPECT_EQ(1u, Count(out, head + "is malformed at line 8: it is longer than 199 characters\n" + head +
                               "leaves out the keys of section \"[SENDER2\" at lines 9-15: its header at line 8 has "
                               "no \"]\"\n"))
      << out;
  EXPECT_EQ(2u, Count(out, "Settings file")) << out;
}

TEST_F(Program, EventsBecomeCardsAndSigtermEndsWithStatusOne) {
  TestVardun vardun;
  ASSERT_TRUE(vardun.ok());
  Node112 node;
  ASSERT_TRUE(node.ok());
  WriteSetup({{node.port()}});
  WriteClients({{1, vardun.port(), "Vardun-1"}});
  WriteCodes();
  auto program = Start();
  ASSERT_TRUE(node.WaitForCards(3, 60s)) << ReadFile(dir_.File("out.log"));
  auto card = node.Cards()[0];
  EXPECT_EQ(card.at("strCreator"), "Vardun-1");
  EXPECT_EQ(card.at("nCallTypeId"), "11");
  EXPECT_EQ(card.at("strDeclarantAddress"), "1");
  EXPECT_EQ(card.at("geoLatitude"), "52.477700");
  EXPECT_EQ(card.at("geoLongitude"), "34.111000");
  const std::string& d = card.at("strIncidentDescription");
  EXPECT_EQ(d.rfind("!!!!!!!!!!!!!!!!!!!!!!!!\nfire alarm\ndoor opened\n", 0), 0u) << d;
  EXPECT_NE(d.find("-------------------\n\n"), std::string::npos);
  EXPECT_EQ(ReadFile(dir_.File("1_saveinc.dat")).size(), 128u);
  struct stat st {};
  ASSERT_EQ(stat(dir_.File("data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0774u);

  EXPECT_EQ(program->Stop(SIGTERM, 30s), 1);
  EXPECT_NE(ReadFile(dir_.File("out.log")).find("quit of program is successfull"), std::string::npos);
  std::string logs = Logs();
  EXPECT_NE(logs.find("request [get events]"), std::string::npos);
  EXPECT_NE(logs.find("Service is stopped !"), std::string::npos);
}

TEST_F(Program, SeveralSendersAndBadOnesDoNotStopTheOthers) {
  TestVardun vardun;
  ASSERT_TRUE(vardun.ok());
  PyServerOptions tlsOptions;
  tlsOptions.require_client_cert = true;
  PyVardun secure(tlsOptions);
  ASSERT_TRUE(secure.ok());
  secure.Set("GetObjects", "[{\"passport\": {\"object_id\": \"py-1\",\"update_date\": 7,\"object_state\": \"Active\","
                           "\"name\": \"Warehouse\",\"addr\": \"Dock 4\"}}]");
  secure.Set("GetEvents", "[{\"object_id\":\"py-1\",\"inc_counter\":\"900\",\"event_date\":\"" +
                              std::to_string(time(nullptr)) + "\",\"alarm\":\"501\",\"status\":\"101\"}]");
  PyServerOptions plainOptions;
  plainOptions.tls = false;
  PyVardun bad(plainOptions);
  ASSERT_TRUE(bad.ok());
  bad.Set("GetObjects.status", "500");
  bad.Set("GetObjects", "<html><body>Internal Server Error</body></html>");
  bad.Set("GetEvents", "{\"reason\":\"2\"}");
  Node112 node;
  ASSERT_TRUE(node.ok());
  WriteSetup({{node.port()}});
  const auto& pki = korda::test::Pki();
  korda::test::RefusingPort dead;
  WriteClients({{1, vardun.port(), "Vardun-1"},
                {2, secure.port(), "Vardun-2",
                 "USESSL=yes\nPEMCACERTIFICATE=" + pki.ca + "\nPEMCLIENTCERTIFICATE=" + pki.client + "\n"},
                {3, bad.port(), "Vardun-3"},
                {4, dead.port(), "Vardun-4"}});
  WriteCodes();
  auto program = Start();
  auto creators = [&] {
    std::set<std::string> s;
    for (const auto& c : node.Cards()) s.insert(c.at("strCreator"));
    return s;
  };
  EXPECT_TRUE(WaitFor([&] { return creators().count("Vardun-1") && creators().count("Vardun-2"); }, 60s))
      << ReadFile(dir_.File("out.log"));
  size_t secureCards = 0;
  for (const auto& c : node.Cards()) secureCards += c.at("strCreator") == "Vardun-2";
  EXPECT_EQ(secureCards, 1u);  // one block, one card
  EXPECT_TRUE(secure.Requests().back().client_cert);
  EXPECT_TRUE(WaitFor([&] { return Logs().find("Error code = access denied.") != std::string::npos; }, 30s));
  EXPECT_EQ(creators().count("Vardun-3"), 0u);
  EXPECT_EQ(program->Stop(SIGTERM, 30s), 1);
}

// One event server answers GetEvents with a body that never ends: each of its
// transfers ends at the answer limit, its counter stays and nothing of it is
// spooled, the program's memory stays bounded, and the other sender's events
// still become cards.
TEST_F(Program, AnEndlessAnswerLeavesTheOtherSendersTheirCards) {
  TestVardun vardun;
  ASSERT_TRUE(vardun.ok());
  PyServerOptions plain;
  plain.tls = false;
  PyVardun endless(plain);
  ASSERT_TRUE(endless.ok());
  endless.Set("GetObjects", "[{\"passport\": {\"object_id\": \"py-1\",\"update_date\": 7,\"object_state\": "
                            "\"Active\",\"name\": \"Warehouse\",\"addr\": \"Dock 4\"}}]");
  endless.Set("GetEvents.endless", "");
  Node112 node;
  ASSERT_TRUE(node.ok());
  WriteSetup({{node.port()}});
  // A transfer time-out long enough that only the size limit ends the answers.
  WriteClients({{1, vardun.port(), "Vardun-1"}, {2, endless.port(), "Vardun-2", "", 60000}});
  WriteCodes();
  auto program = Start();
  const std::string dropped = "2) The answer of [";
  ASSERT_TRUE(WaitFor([&] { return Count(Logs(), dropped) >= 2; }, 120s)) << ReadFile(dir_.File("out.log"));
  ASSERT_TRUE(node.WaitForCards(3, 60s)) << ReadFile(dir_.File("out.log"));
  for (const auto& card : node.Cards()) EXPECT_EQ(card.at("strCreator"), "Vardun-1");
  EXPECT_NE(Logs().find("is larger than " + std::to_string(kMaxAnswerBytes) + " bytes"), std::string::npos);
  for (const auto& name : SpoolFiles()) EXPECT_NE(name.rfind("2_", 0), 0u) << name;
  EXPECT_NE(access(dir_.File("2_saveinc.dat").c_str(), F_OK), 0);
  // The program's memory: its peak a few answers' worth (the buffer grows by
  // copies up to the limit), and the dropped answers given back.
  std::string status = ReadFile("/proc/" + std::to_string(program->pid()) + "/status");
  auto kb = [&](const char* field) {
    size_t at = status.find(field);
    return at == std::string::npos ? -1L : std::atol(status.c_str() + at + std::strlen(field));
  };
  const long limitKb = static_cast<long>(kMaxAnswerBytes / 1024);
  EXPECT_GT(kb("VmHWM:"), 0);
  EXPECT_LT(kb("VmHWM:"), 4 * limitKb) << status;
  EXPECT_LT(kb("VmRSS:"), 2 * limitKb) << status;
  EXPECT_EQ(program->Stop(SIGTERM, 30s), 1);
}

// One event server gives answers that are small beside a tree of them: one
// event holding millions of empty objects, an answer as large that is no
// array, one event holding a 50 MB string, a passport of millions of empty
// persons. The program lives, uses each as it uses any answer (the passport
// is refused with a line), and the other sender's events still become cards.
TEST_F(Program, AnswersLargeAsATreeLeaveTheOtherSendersTheirCards) {
  TestVardun witness;
  ASSERT_TRUE(witness.ok());
  PyServerOptions plain;
  plain.tls = false;
  PyVardun odd(plain);
  ASSERT_TRUE(odd.ok());
  odd.Set("GetObjects", "[{\"passport\": {\"object_id\": \"py-1\",\"update_date\": 7,\"object_state\": "
                        "\"Active\",\"name\": \"Warehouse\",\"addr\": \"Dock 4\"}}]");
  odd.Set("GetEvents", "[]");
  Node112 node;
  ASSERT_TRUE(node.ok());
  WriteSetup({{node.port()}});
  WriteClients({{1, witness.port(), "Vardun-1"}, {2, odd.port(), "Vardun-2", "", 60000}});
  WriteCodes();
  auto program = Start();
  auto cardsOf = [&](const std::string& creator) {
    size_t n = 0;
    for (const auto& c : node.Cards()) n += c.at("strCreator") == creator;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return cardsOf("Vardun-1") > 0; }, 60s)) << ReadFile(dir_.File("out.log"));

  std::string objects = "[";
  for (int i = 0; i < 3000000; ++i) objects += i ? ",{}" : "{}";
  objects += "]";
  const long long now = static_cast<long long>(time(nullptr));
  auto event = [&](int counter, const std::string& extra) {
    return "[{\"object_id\":\"py-1\",\"inc_counter\":\"" + std::to_string(counter) + "\",\"event_date\":\"" +
           std::to_string(now + counter) + "\",\"alarm\":\"501\",\"status\":\"101\",\"x\":" + extra + "}]";
  };
  // A passport of as many empty persons: each would be a record of its own.
  std::string persons = event(903, "1");
  persons.pop_back();
  persons += ",{\"passport\": {\"object_id\": \"py-2\",\"update_date\": 7,\"object_state\": \"Active\","
             "\"name\": \"Block\",\"addr\": \"Dock 5\",\"resp_persons\": " + objects + "}}]";
  struct Case {
    const char* name;
    std::string answer;
    int counter;       // the card of this event comes; 0: none, this line is logged
    const char* line;
  } cases[] = {
      {"one event holding 3,000,000 empty objects", event(901, objects), 901, nullptr},
      {"an answer as large that is no array", "{\"reason\":\"2\",\"x\":" + objects + "}", 0,
       "Error code = access denied."},
      {"one event holding a 50 MB string", event(902, "\"" + std::string(50 * 1000 * 1000, 's') + "\""), 902, nullptr},
      {"an event and a passport of 3,000,000 empty persons", persons, 0,
       "2) The passport of object [py-2] holds 3000000 resp_persons, more than 256: refused!"},
  };
  std::string().swap(persons);
  std::string().swap(objects);
  std::string counter;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t polls = odd.CountRequests("GetEvents");
    odd.Set("GetEvents", c.answer);
    ASSERT_TRUE(WaitFor([&] { return odd.CountRequests("GetEvents") >= polls + 3; }, 120s));
    const size_t witnessCards = cardsOf("Vardun-1");
    if (c.counter) {
      const std::string date = std::to_string(now + c.counter);
      EXPECT_TRUE(WaitFor(
          [&] {
            for (const auto& card : node.Cards())
              if (card.at("strCreator") == "Vardun-2" && card.at("dtCreate") == date) return true;
            return false;
          },
          60s))
          << ReadFile(dir_.File("out.log"));
      counter = std::to_string(c.counter);
    } else {
      EXPECT_TRUE(WaitFor([&] { return Logs().find(c.line) != std::string::npos; }, 30s)) << Logs();
    }
    // The counter follows the events spooled; an answer refused leaves it.
    EXPECT_EQ(std::string(ReadFile(dir_.File("2_saveinc.dat")).c_str()), counter);
    EXPECT_TRUE(WaitFor([&] { return cardsOf("Vardun-1") > witnessCards; }, 60s)) << ReadFile(dir_.File("out.log"));
    ASSERT_TRUE(program->Running());
  }
  EXPECT_EQ(program->Stop(SIGTERM, 30s), 1);
}

TEST_F(Program, NoEventIsLostOverNodeFailuresAndKill9) {
  // Phase 1: no node answers; the events pile up in the spool.
  auto vardun = std::make_unique<TestVardun>();
  ASSERT_TRUE(vardun->ok());
  korda::test::RefusingPort dead;
  const int deadPort = dead.port();
  WriteSetup({{deadPort}, {deadPort}});
  WriteClients({{1, vardun->port(), "Vardun-1"}});
  WriteCodes();
  auto program = Start();
  ASSERT_TRUE(WaitFor([&] { return SpoolFiles().size() >= 4; }, 60s));
  program->Stop(SIGKILL, 30s);
  vardun->Stop();
  // Every spooled event by its time (the card's dtCreate): none may be missing
  // at the end, whatever the kills did in between.
  std::multiset<std::string> spooled;
  for (const auto& name : SpoolFiles()) {
    json_t* block = json_loads(ReadFile(dir_.File("data/" + name)).c_str(), 0, nullptr);
    ASSERT_TRUE(json_is_array(block)) << name;
    for (size_t i = 0; i < json_array_size(block); ++i)
      spooled.insert(json_string_value(json_object_get(json_array_get(block, i), "event_date")));
    json_decref(block);
  }
  ASSERT_GE(spooled.size(), 4u);

  // The event server now knows the object but has no new events.
  PyServerOptions o;
  o.tls = false;
  PyVardun quiet(o);
  ASSERT_TRUE(quiet.ok());
  quiet.Set("GetEvents", "[]");
  quiet.Set("GetObjects", "[{\"passport\": {\"object_id\": \"1\",\"update_date\": 1,\"object_state\": \"Active\","
                          "\"name\": \"n\",\"addr\": \"a\"}}]");
  WriteClients({{1, quiet.port(), "Vardun-1"}});

  // Phase 2: a node comes up; killed while the cards go out.
  Node112 node;
  ASSERT_TRUE(node.ok());
  WriteSetup({{deadPort}, {node.port()}}, "THREADCOUNT=1\n");
  program = Start();
  ASSERT_TRUE(node.WaitForCards(1, 60s)) << ReadFile(dir_.File("out.log"));
  program->Stop(SIGKILL, 30s);

  // Phase 3: restarted, it goes on where it stopped. Phase 2 may have sent
  // every card already, so wait for this start-up (the logs of the earlier
  // runs are in the same folder) before asking it to stop.
  const size_t startsBefore = Count(Logs(), "Service is started !");
  program = Start();
  ASSERT_TRUE(WaitFor([&] { return Count(Logs(), "Service is started !") > startsBefore; }, 60s))
      << ReadFile(dir_.File("out.log"));
  EXPECT_TRUE(WaitFor([&] { return SpoolFiles().empty(); }, 120s)) << ReadFile(dir_.File("out.log"));
  std::multiset<std::string> sent;
  for (const auto& card : node.Cards()) sent.insert(card.at("dtCreate"));
  for (const auto& date : std::set<std::string>(spooled.begin(), spooled.end())) {
    EXPECT_GE(sent.count(date), spooled.count(date)) << "events of " << date << " lost";
  }
  EXPECT_EQ(program->Stop(SIGTERM, 30s), 1);
}

TEST_F(Program, NodesWithoutAddressOrPortAreNeverCalled) {
  // Node 1 down at first; node 2 without a section, node 3 without a port,
  // node 4 without an address. Standard input open and silent, as a terminal.
  TestVardun vardun;
  ASSERT_TRUE(vardun.ok());
  korda::test::RefusingPort laterPort{korda::test::RefusingPort::kForServerUnderTest};
  const int later = laterPort.port();
  WriteSetup({{later}}, "THREADCOUNT=1\n");
  WriteFile(dir_.File("Setup.ini"), ReadFile(dir_.File("Setup.ini")) +
                                        "[NODE112_3]\nSERVERADDRESS=127.0.0.1\nREQUEST=/integrationWSDL\n"
                                        "[NODE112_4]\nSERVERPORT=" + std::to_string(later) +
                                        "\nREQUEST=/integrationWSDL\n");
  WriteClients({{1, vardun.port(), "Vardun-1"}});
  WriteCodes();
  korda::test::SilentPipe input;
  auto program = Start(input.path());
  ASSERT_TRUE(WaitFor([&] { return Logs().find("The card to 112 [4 server] is not sent!") != std::string::npos; },
                      60s))
      << ReadFile(dir_.File("out.log"));
  std::string logs = Logs();
  EXPECT_NE(logs.find("The card to 112 [1 server] is not sent! ErrorCode = -5"), std::string::npos) << logs;
  for (int n = 2; n <= 4; ++n)
    EXPECT_NE(logs.find("The card to 112 [" + std::to_string(n) + " server] is not sent! ErrorCode = -6"),
              std::string::npos)
        << n;
  korda::test::Node112Options options;
  options.port = later;
  Node112 node(options);
  ASSERT_TRUE(node.ok());
  ASSERT_TRUE(node.WaitForCards(1, 60s)) << ReadFile(dir_.File("out.log"));
  for (const char* part : {"POST", "cardServiceChanged", "Envelope", "fire alarm"})
    EXPECT_EQ(ReadFile(dir_.File("out.log")).find(part), std::string::npos) << part;
  EXPECT_EQ(program->Stop(SIGTERM, 30s), 1);
}

TEST_F(Program, AnObjectListedAfterItsFirstEventIsPolledAtOnce) {
  PyServerOptions plain;
  plain.tls = false;
  PyVardun vardun(plain);
  ASSERT_TRUE(vardun.ok());
  auto passport = [](const std::string& id) {
    return "{\"passport\": {\"object_id\": \"" + id +
           "\",\"update_date\": 1,\"object_state\": \"Active\",\"name\": \"n\",\"addr\": \"a\"}}";
  };
  vardun.Set("GetObjects", "[" + passport("A") + "]");
  vardun.Set("GetEvents", "[]");
  Node112 node;
  ASSERT_TRUE(node.ok());
  // The object list's own period is far beyond the test.
  WriteSetup({{node.port()}}, "THREADCOUNT=1\nREADFULLOBJECTSTIMEOUT=3600000\n");
  WriteClients({{1, vardun.port(), "Vardun-1"}});
  WriteCodes();
  auto program = Start();
  // The first object list is in (events are polled after it in a pass).
  ASSERT_TRUE(WaitFor([&] { return vardun.CountRequests("GetEvents") >= 2; }, 60s));
  ASSERT_EQ(vardun.CountRequests("GetObjects"), 1u);
  // B is new on the server; C it never lists. A's event comes behind both.
  vardun.Set("GetObjects", "[" + passport("A") + "," + passport("B") + "]");
  const std::string now = std::to_string(time(nullptr));
  auto event = [&](const std::string& object, const std::string& counter) {
    return "{\"object_id\":\"" + object + "\",\"inc_counter\":\"" + counter + "\",\"event_date\":\"" + now +
           "\",\"alarm\":\"501\",\"status\":\"101\"}";
  };
  vardun.Set("GetEvents", "[" + event("B", "1") + "," + event("C", "2") + "," + event("A", "3") + "]");
  auto cardsOf = [&](const std::string& object) {
    size_t n = 0;
    for (const auto& c : node.Cards()) n += c.at("strDeclarantAddress") == object;
    return n;
  };
  // A is not held by the others' wait; B goes once the poll lists it.
  ASSERT_TRUE(WaitFor([&] { return cardsOf("A") > 0 && cardsOf("B") > 0; }, 60s)) << Logs();
  ASSERT_TRUE(WaitFor([&] { return Logs().find("Object [C] is not found!") != std::string::npos; }, 60s)) << Logs();
  EXPECT_EQ(cardsOf("A"), 1u);
  EXPECT_EQ(cardsOf("B"), 1u);
  EXPECT_EQ(cardsOf("C"), 0u);
  EXPECT_EQ(node.Cards().size(), 2u);
  EXPECT_EQ(Logs().find("Object [B] is not found!"), std::string::npos);
  EXPECT_TRUE(WaitFor([&] { return SpoolFiles().empty(); }, 30s));
  EXPECT_EQ(program->Stop(SIGTERM, 30s), 1);
}

// The event server of the object tests: GetObjects lists the objects given,
// GetEvents gives what the test sets; the object list's own period is far
// beyond the tests, so objects are polled only when an event asks.
class ObjectWaits : public Program {
 protected:
  static std::string Passport(const std::string& id) {
    return "{\"passport\": {\"object_id\": \"" + id +
           "\",\"update_date\": 1,\"object_state\": \"Active\",\"name\": \"n\",\"addr\": \"a\"}}";
  }
  static std::string List(const std::vector<std::string>& ids) {
    std::string s = "[";
    for (size_t i = 0; i < ids.size(); ++i) s += (i ? "," : "") + Passport(ids[i]);
    return s + "]";
  }
  static std::string Event(const std::string& object, int counter) {
    return "{\"object_id\":\"" + object + "\",\"inc_counter\":\"" + std::to_string(counter) +
           "\",\"event_date\":\"" + std::to_string(time(nullptr)) + "\",\"alarm\":\"501\",\"status\":\"101\"}";
  }
  void SetUp() override {
    PyServerOptions plain;
    plain.tls = false;
    vardun_ = std::make_unique<PyVardun>(plain);
    ASSERT_TRUE(vardun_->ok());
    vardun_->Set("GetObjects", List({"41"}));
    vardun_->Set("GetEvents", "[]");
    ASSERT_TRUE(node_.ok());
    WriteSetup({{node_.port()}}, "THREADCOUNT=1\nREADFULLOBJECTSTIMEOUT=3600000\n");
    WriteClients({{1, vardun_->port(), "Vardun-1"}});
    WriteCodes();
    program_ = Start();
    // The first object list is in (events are polled after it in a pass).
    ASSERT_TRUE(WaitFor([&] { return vardun_->CountRequests("GetEvents") >= 2; }, 60s));
  }
  void TearDown() override {
    if (program_ && program_->Running()) {
      EXPECT_EQ(program_->Stop(SIGTERM, 30s), 1);
    }
  }
  size_t CardsOf(const std::string& object) const {
    size_t n = 0;
    for (const auto& c : node_.Cards()) n += c.at("strDeclarantAddress") == object;
    return n;
  }
  static std::string WaitLine(const std::string& object) {
    return "1) Object [" + object + "] is not listed and the object poll gave no list: its events wait since ";
  }
  std::string Position() const {
    for (const auto& name : SpoolFiles()) return ReadFile(dir_.File("data/" + name + ".pos"));
    return "";
  }

  std::unique_ptr<PyVardun> vardun_;
  Node112 node_;
  std::unique_ptr<BackgroundProcess> program_;
};

// An object poll that brings no object list tells nothing of the object:
// its event waits, and goes once a poll lists the object.
TEST_F(ObjectWaits, AnObjectPollThatGivesNoListLeavesTheEventWaiting) {
  struct Case {
    const char* name;
    const char* status;
    const char* body;
  } cases[] = {
      {"HTTP 503 text/html", "503", "<html><body>Service Unavailable</body></html>"},
      {"200 that is no JSON", "200", "Service is starting"},
      {"200 an error reply", "200", "{\"reason\":\"2\"}"},
  };
  std::vector<std::string> listed = {"41"};
  int counter = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string object = std::to_string(++counter);
    vardun_->Set("GetObjects.status", c.status);
    vardun_->Set("GetObjects", c.body);
    vardun_->Set("GetEvents", "[" + Event(object, counter) + "]");
    // A failed object poll has come back (the old code dropped the event here).
    ASSERT_TRUE(WaitFor(
        [&] {
          std::string logs = Logs();
          return logs.find(WaitLine(object)) != std::string::npos ||
                 logs.find("Object [" + object + "] is not found!") != std::string::npos;
        },
        60s))
        << Logs();
    vardun_->Remove("GetObjects.status");
    listed.push_back(object);
    vardun_->Set("GetObjects", List(listed));
    EXPECT_TRUE(WaitFor([&] { return CardsOf(object) > 0; }, 60s)) << Logs();
    EXPECT_TRUE(WaitFor([&] { return SpoolFiles().empty(); }, 30s));
    EXPECT_EQ(CardsOf(object), 1u);
    EXPECT_EQ(Logs().find("Object [" + object + "] is not found!"), std::string::npos);
  }
  EXPECT_EQ(node_.Cards().size(), 3u);
}

// While the object polls fail, the alarm of a known object behind an object
// never listed goes at once; the other one waits, survives a kill, is said
// once and goes once its object is listed. No card goes twice.
TEST_F(ObjectWaits, AKnownObjectsAlarmIsNotHeldBehindAnUnknownOne) {
  vardun_->Set("GetObjects.close", "");
  vardun_->Set("GetEvents", "[" + Event("43", 1) + "," + Event("41", 2) + "]");
  ASSERT_TRUE(WaitFor([&] { return CardsOf("41") > 0; }, 60s)) << Logs();
  EXPECT_EQ(CardsOf("43"), 0u);
  // Well into the failing polls: the wait is said once, not at every poll.
  const size_t polls = vardun_->CountRequests("GetObjects");
  ASSERT_TRUE(WaitFor([&] { return vardun_->CountRequests("GetObjects") >= polls + 5; }, 60s));
  ASSERT_TRUE(WaitFor([&] { return Count(Logs(), "Empty reply from server") >= 5; }, 60s)) << Logs();
  EXPECT_EQ(Count(Logs(), WaitLine("43")), 1u) << Logs();
  EXPECT_EQ(Count(Logs(), WaitLine("41")), 0u);
  ASSERT_EQ(SpoolFiles().size(), 1u);
  EXPECT_TRUE(WaitFor([&] { return Position() == "1"; }, 30s)) << Position();

  program_->Stop(SIGKILL, 30s);
  program_ = Start();
  ASSERT_TRUE(WaitFor([&] { return Count(Logs(), "Service is started !") >= 2; }, 60s));
  const size_t restartPolls = vardun_->CountRequests("GetObjects");
  ASSERT_TRUE(WaitFor([&] { return vardun_->CountRequests("GetObjects") >= restartPolls + 3; }, 60s));
  vardun_->Remove("GetObjects.close");
  vardun_->Set("GetObjects", List({"41", "43"}));
  EXPECT_TRUE(WaitFor([&] { return CardsOf("43") > 0; }, 60s)) << Logs();
  EXPECT_TRUE(WaitFor([&] { return SpoolFiles().empty(); }, 30s));
  EXPECT_EQ(CardsOf("43"), 1u);
  EXPECT_EQ(CardsOf("41"), 1u);
  EXPECT_EQ(Count(Logs(), "is not found!"), 0u);
}

// Sixty events of an object the server does not list cost one object poll,
// not sixty: the known object's alarm behind them goes at once, and theirs
// are dropped with the line of an unknown object.
TEST_F(ObjectWaits, EveryEventOfAnUnlistedObjectIsSettledByOnePoll) {
  const size_t polls = vardun_->CountRequests("GetObjects");
  std::string block = "[";
  for (int i = 1; i <= 60; ++i) block += Event("43", i) + ",";
  vardun_->Set("GetEvents", block + Event("41", 61) + "]");
  ASSERT_TRUE(WaitFor([&] { return CardsOf("41") > 0; }, 60s)) << Logs();
  EXPECT_TRUE(WaitFor([&] { return Count(Logs(), "Object [43] is not found!") == 60; }, 60s)) << Logs();
  EXPECT_TRUE(WaitFor([&] { return SpoolFiles().empty(); }, 30s));
  EXPECT_LE(vardun_->CountRequests("GetObjects"), polls + 3);
  EXPECT_EQ(CardsOf("43"), 0u);
  EXPECT_EQ(CardsOf("41"), 1u);
  // The poll answered: nothing waited that the log must tell of.
  EXPECT_EQ(Count(Logs(), WaitLine("43")), 0u);
}

TEST_F(Program, NegativeThreadCountSpoolsButSendsNothingAndSaysSo) {
  TestVardun vardun;
  ASSERT_TRUE(vardun.ok());
  Node112 node;
  ASSERT_TRUE(node.ok());
  WriteSetup({{node.port()}}, "THREADCOUNT=-1\n");
  WriteClients({{1, vardun.port(), "Vardun-1"}});
  WriteCodes();
  auto program = Start();
  EXPECT_TRUE(WaitFor([&] { return SpoolFiles().size() >= 2; }, 30s));
  EXPECT_NE(Logs().find("no spool reader runs"), std::string::npos);
  EXPECT_TRUE(node.Cards().empty());
  EXPECT_EQ(program->Stop(SIGTERM, 30s), 1);
}

// With the probe on, the event server and the 112 node written as host
// names are probed, polled and sent to like addresses.
TEST_F(Program, ServerAndNodeByHostNameWithTheProbeOn) {
  TestVardun vardun;
  ASSERT_TRUE(vardun.ok());
  Node112 node;
  ASSERT_TRUE(node.ok());
  WriteSetup({{node.port()}}, "THREADCOUNT=2\nCHECKHOSTINSECONDS=5\n");
  WriteClients({{1, vardun.port(), "Vardun-1"}});
  for (const char* name : {"Setup.ini", "Clients.ini"}) {
    std::string text = ReadFile(dir_.File(name));
    const std::string address = "SERVERADDRESS=127.0.0.1\n";
    for (size_t at; (at = text.find(address)) != std::string::npos;)
      text.replace(at, address.size(), "SERVERADDRESS=localhost\n");
    WriteFile(dir_.File(name), text);
  }
  WriteCodes();
  auto program = Start();
  ASSERT_TRUE(node.WaitForCards(1, 60s)) << ReadFile(dir_.File("out.log")) << Logs();
  EXPECT_EQ(node.Cards()[0].at("strCreator"), "Vardun-1");
  EXPECT_EQ(program->Stop(SIGTERM, 30s), 1);
  EXPECT_EQ(Count(ReadFile(dir_.File("out.log")) + Logs(), "Not connect to server"), 0u);
}

}  // namespace
