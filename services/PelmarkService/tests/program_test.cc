// PelmarkService in "/app" mode in a folder of the test's own, with the fake
// school server and the fixture's PostgreSQL; its start-up codes; and its
// life cycle under the stand-in service manager.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cp1251.h"
#include "installed_service.h"
#include "school_server.h"
#include "services/PelmarkService/tests/school_db.h"
#include "strict_xml.h"
#include "testsupport.h"

namespace {

using korda::test::BackgroundProcess;
using korda::test::ProcessResult;
using korda::test::ReadFile;
using korda::test::RunProgram;
using korda::test::SchoolRequest;
using korda::test::SchoolServer;
using korda::test::SchoolServerOptions;
using korda::test::TempDir;
using korda::test::WaitFor;
using korda::test::WriteFile;
using korda::test::ToCp1251;
using pelmark_test::SchoolDatabase;

const auto kLimit = std::chrono::seconds(90);

std::string Program() {
  const char* path = std::getenv("PELMARK_PROGRAM");
  return path ? path : "";
}

struct Options {
  std::string dbglevel = "2";
  std::string read_timeout = "200";
  std::string receive_timeout = "1500";
  std::string skip_key;  // a key left out of Setup.ini
};

std::string SchoolScenario(const std::string& stations, const std::string& overrides = "{}") {
  return "{\"stations\": " + stations +
         R"(, "schools": {"5": {"amount": "2", "persons": ["Иванов Иван:Ученик:5А:19-05-14 08:15:30",
                                                          "Петров Петр:Ученик:5А"]},
                          "7": {"amount": "1", "persons": ["Жуков Олег:Учитель:Физика"]},
                          "9": {"amount": "0"}},
             "overrides": )" + overrides + "}";
}
const char kThreeStations[] = R"(["Школа 5:5", "Гимназия:7", "Лицей:9"])";

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("no_proxy", "127.0.0.1,localhost", 1); }
  void TearDown() override {
    if (process_) process_->Stop(SIGKILL, std::chrono::seconds(30));
  }
  std::string SetupIni(const Options& o, int school_port) {
    std::string text =
        "[SERVICE]\r\nINNER_NAME=PelmarkTest\r\nDISPLAY_NAME=Pelmark test\r\nEVENT_SOURCE=PelmarkTest\r\n"
        "[MAIN]\r\nDBGLEVEL=" + o.dbglevel + "\r\nREADTIMEOUT=" + o.read_timeout +
        "\r\nSCHOOLSERVER=127.0.0.1\r\nSCHOOLPORT=" + std::to_string(school_port) +
        "\r\nLISTSCHOOLPATH=/stations\r\nINFOSCHOOLPATH=/school/\r\nUSERNAME=reader\r\nUSERPASSWORD=s3cret"
        "\r\nUSELOADFILE=1\r\nRECEIVETIMEOUT=" + o.receive_timeout +
        "\r\nCONNECTTIMEOUT=2000\r\nSENDTIMEOUT=2000\r\nLOADFILE=schools.txt\r\n" +
        (db_ ? db_->SenderSection()
             : "[SENDER]\r\nKDSERVER=127.0.0.1\r\nKDPORT=1\r\nTYPE=1\r\nKDDATABASE=none\r\nLAYERID=3\r\n");
    if (!o.skip_key.empty()) {
      size_t at = text.find("\n" + o.skip_key + "=");
      if (at != std::string::npos) text.erase(at + 1, text.find('\n', at + 1) - at);
    }
    return text;
  }
  void Start(const Options& o) {
    WriteFile(dir_.File("Setup.ini"), SetupIni(o, server_->port()));
    chmod(dir_.File("Setup.ini").c_str(), 0600);  // it holds passwords
    process_ = std::make_unique<BackgroundProcess>(
        Program(), std::vector<std::string>{"/app"}, dir_.path(), dir_.File("console.log"),
        std::vector<std::string>{"PGCLIENTENCODING=WIN1251", "KORDA_WINPORT_ROOT=" + root_.path(),
                                 "no_proxy=127.0.0.1,localhost"});
  }
  std::string Console() { return ReadFile(dir_.File("console.log")); }
  // Ends the run and its console, so that a case's next run starts afresh.
  void EndRun() {
    process_->Stop(SIGKILL, std::chrono::seconds(30));
    process_.reset();
    std::filesystem::remove(dir_.File("console.log"));
  }
  // Runs the program against one school, 5, whose reply is `reply`, until
  // its geo-object (*school) holds a document.
  void ServeOneSchool(const std::string& reply, int* school) {
    std::string json;
    for (char c : reply) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
      json += (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') ? escaped : std::string(1, c);
    }
    SchoolServerOptions options;
    options.scenario = SchoolScenario(R"(["School 5:5"])", R"({"/school/5": {"status": 200, "content_type": )"
                                      R"("text/xml; charset=utf-8", "body": ")" + json + "\"}}");
    server_ = std::make_unique<SchoolServer>(options);
    ASSERT_TRUE(server_->ok());
    *school = db_->AddGeoObject("SCH-5");
    WriteFile(dir_.File("schools.txt"), "5<=>SCH-5<=>first\r\n");
    Start(Options());
    ASSERT_TRUE(WaitFor([&] { return db_->Data(*school).has_value(); }, kLimit)) << Console();
  }
  // Requests for target logged so far.
  size_t Count(const std::string& target) {
    size_t n = 0;
    for (const SchoolRequest& r : server_->Requests()) n += r.target == target;
    return n;
  }
  bool WaitForRequests(const std::string& target, size_t count) {
    return WaitFor([&] { return Count(target) >= count; }, kLimit);
  }

  std::unique_ptr<SchoolDatabase> db_;
  std::unique_ptr<SchoolServer> server_;
  TempDir dir_, root_;
  std::unique_ptr<BackgroundProcess> process_;
};

TEST_F(ProgramTest, StartUpCodes) {
  server_ = std::make_unique<SchoolServer>();
  struct Case {
    const char* skip;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"LAYERID", "error code = -14\nerror code = -14\n"},
      {"USELOADFILE", "error code = -9\nerror code = -9\n"},
      {"SCHOOLSERVER", "error code = -6\nerror code = -6\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skip);
    Options o;
    o.skip_key = c.skip;
    WriteFile(dir_.File("Setup.ini"), SetupIni(o, server_->port()));
    ProcessResult r = RunProgram(Program(), {"/nothing"}, dir_.path(), std::chrono::seconds(60),
                                 {"KORDA_WINPORT_ROOT=" + root_.path()});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out.substr(0, std::strlen(c.expected)), c.expected) << r.out;
    if (!*c.expected) {
      EXPECT_EQ(r.out.find("error code"), std::string::npos) << r.out;
    }
  }
}

TEST_F(ProgramTest, SchoolsBecomeDocumentsAndAFailedSchoolKeepsItsOwn) {
  db_ = std::make_unique<SchoolDatabase>();
  SchoolServerOptions options;
  options.scenario = SchoolScenario(kThreeStations);
  server_ = std::make_unique<SchoolServer>(options);
  ASSERT_TRUE(server_->ok());
  int school5 = db_->AddGeoObject("SCH-5"), school7 = db_->AddGeoObject("SCH-7"), school9 = db_->AddGeoObject("SCH-9");
  WriteFile(dir_.File("schools.txt"), "5<=>SCH-5<=>first\r\n7<=>SCH-7<=>second\r\n9<=>SCH-9<=>third\r\n");
  Start(Options());
  ASSERT_TRUE(WaitFor([&] { return db_->Data(school5) && db_->Data(school7) && db_->Data(school9); }, kLimit))
      << Console();
  std::string doc5 = *db_->Data(school5);
  EXPECT_NE(doc5.find(ToCp1251("code=\"People_count\">2<")), std::string::npos) << doc5;
  EXPECT_NE(doc5.find(ToCp1251("lastutc=\"1970-01-01 00:00:00\">ПЕТРОВ ПЕТР<")), std::string::npos) << doc5;
  EXPECT_NE(db_->Data(school7)->find(ToCp1251("name=\"УЧИТЕЛЬ_ФИЗИКА_1\"")), std::string::npos);

  // School 7 now fails in several ways, one after the other: its document
  // stays as it was while school 5's is rewritten, and the console says so.
  // An error status fails the request whatever its body holds, a body that
  // reads as a who-is-inside reply of nobody included. A school has one
  // thread at a time, so once two more requests of it came, no thread of the
  // time before the change is left to write.
  const std::string kept = "no reply for school [7]: its document is not changed";
  for (const char* fault : {R"({"status": 500, "body": "<html><body>500</body></html>"})",
                            R"({"status": 500, "content_type": "text/xml; charset=utf-8", "body": )"
                            R"("<?xml version=\"1.0\"?><response><error>internal</error></response>"})",
                            R"({"status": 500, "body": ""})", R"({"delay_head": 4})", R"({"close_early": true})"}) {
    SCOPED_TRACE(fault);
    server_->SetScenario(SchoolScenario(kThreeStations, std::string(R"({"/school/7": )") + fault + "}"));
    ASSERT_TRUE(WaitForRequests("/school/7", Count("/school/7") + 2));
    std::string before7 = db_->Data(school7).value_or(""), updated5 = db_->Updated(school5).value_or("");
    const size_t said = korda::test::Count(Console(), kept);
    ASSERT_TRUE(WaitForRequests("/school/7", Count("/school/7") + 2));
    ASSERT_TRUE(WaitFor([&] { return db_->Updated(school5).value_or("") != updated5; }, kLimit));
    EXPECT_EQ(db_->Data(school7), before7);
    EXPECT_NE(before7.find(ToCp1251("name=\"УЧИТЕЛЬ_ФИЗИКА_1\"")), std::string::npos) << before7;
    EXPECT_TRUE(WaitFor([&] { return korda::test::Count(Console(), kept) >= said + 1; }, kLimit)) << Console();
  }

  // School 9 is dropped from the stations list: its document stays.
  server_->SetScenario(SchoolScenario(R"(["Школа 5:5", "Гимназия:7"])"));
  ASSERT_TRUE(WaitForRequests("/stations", Count("/stations") + 2));
  ASSERT_TRUE(WaitForRequests("/school/5", Count("/school/5") + 2));
  std::string before9 = db_->Data(school9).value_or(""), updated5 = db_->Updated(school5).value_or("");
  ASSERT_TRUE(WaitFor([&] { return db_->Updated(school5).value_or("") != updated5; }, kLimit));
  EXPECT_EQ(db_->Data(school9), before9);
  EXPECT_NE(before9.find("code=\"People_count\">0<"), std::string::npos) << before9;

  // The heartbeat stamps both rows within 40 s of the first request.
  EXPECT_TRUE(WaitFor([&] { return db_->Operation("getStations").second && db_->Operation("getWhoIsInWP").second; },
                      std::chrono::seconds(45)));
  EXPECT_EQ(Console().find("bug in program"), std::string::npos);
}

TEST_F(ProgramTest, CharactersXmlForbidsInTheReplyLeaveTheDocumentReadableAndNoPersonOut) {
  db_ = std::make_unique<SchoolDatabase>();
  // One pupil for each character XML forbids, written as a reference
  // (decimal and hexadecimal in turn) and, for the control characters, once
  // more as the raw byte; one whose tab, LF and CR stay. "&#0;" once cut a
  // person's text: the person was dropped while the count stayed.
  std::vector<int> codes;
  for (int c = 0; c < 0x20; ++c)
    if (c != '\t' && c != '\n' && c != '\r') codes.push_back(c);
  codes.push_back(0xFFFE);
  codes.push_back(0xFFFF);
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response><amount>AMOUNT</amount><childs>";
  std::vector<std::string> expected;
  char reference[32];
  for (size_t i = 0; i < codes.size(); ++i) {
    std::snprintf(reference, sizeof reference, i % 2 ? "&#x%X;" : "&#%d;", codes[i]);
    std::string n = std::to_string(expected.size() + 1);
    body += "<child>P" + std::string(reference) + n + ":PUPIL:5A</child>";
    expected.push_back("P" + n);
    if (codes[i] > 0 && codes[i] < 0x20) {
      n = std::to_string(expected.size() + 1);
      body += "<child>R" + std::string(1, static_cast<char>(codes[i])) + n + ":PUPIL:5A</child>";
      expected.push_back("R" + n);
    }
  }
  // A name that is nothing but such a character: counted and written empty.
  body += "<child>&#0;:PUPIL:5A</child>";
  expected.push_back("");
  // Names are upper-cased; the document holds the CR as it is, which a
  // parser reads as a line end.
  body += "<child>T&#9;a&#10;b&#13;c:PUPIL:5A</child></childs></response>";
  expected.push_back("T\tA\nB\nC");
  size_t amount_at = body.find("AMOUNT");
  body.replace(amount_at, 6, std::to_string(expected.size()));
  int school5 = 0;
  ASSERT_NO_FATAL_FAILURE(ServeOneSchool(body, &school5));

  std::string document = *db_->Data(school5);
  korda::test::StrictXml xml = korda::test::ParseStrictXml(document);
  ASSERT_TRUE(xml.ok) << xml.error << "\n" << document;
  std::map<std::string, std::string> keys = xml.TextsBy("key", "code");
  EXPECT_EQ(std::to_string(expected.size()), keys["People_count"]);
  for (size_t i = 0; i < expected.size(); ++i) {
    std::string code = "p_1_1_" + std::to_string(i + 1);
    ASSERT_TRUE(keys.count(code)) << code << "\n" << document;
    EXPECT_EQ(expected[i], keys[code]) << code;
  }
  EXPECT_FALSE(keys.count("p_1_1_" + std::to_string(expected.size() + 1))) << document;
}

// The reply is UTF-8: a character reference is stored as the letter its raw
// character gives (it was once stored as the windows-1251 reading of its
// UTF-8 bytes), "?" for a letter windows-1251 lacks; references to
// surrogates and beyond U+10FFFF go. Read back as UTF-8 through psql, and
// the document as the program reads it by a strict parser.
TEST_F(ProgramTest, CharacterReferencesInTheReplyAreStoredAsTheirLetters) {
  db_ = std::make_unique<SchoolDatabase>();
  struct Person {
    std::string sent;      // the name in the reply (UTF-8)
    std::string expected;  // as stored, upper case (UTF-8)
  };
  const Person people[] = {
      {"A&#1040;B", "A\u0410B"},
      {"A\u0410B", "A\u0410B"},
      {"&#x436;&#1078;\u0436", "\u0416\u0416\u0416"},
      {"&#xE9;x\u00E9", "?X?"},
      {"\u4E2Dy&#x4E2D;", "?Y?"},
      {"s&#xD800;u&#55296;r&#xDFFF;", "SUR"},
      {"b&#x110000;i&#1114112;g", "BIG"},
  };
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><response><amount>7</amount><childs>";
  for (const Person& p : people) body += "<child>" + p.sent + ":PUPIL:5A</child>";
  body += "</childs></response>";
  int school5 = 0;
  ASSERT_NO_FATAL_FAILURE(ServeOneSchool(body, &school5));

  std::string utf8 = db_->DataAsUtf8(school5);
  std::string document = *db_->Data(school5);
  korda::test::StrictXml xml = korda::test::ParseStrictXml(document);
  ASSERT_TRUE(xml.ok) << xml.error << "\n" << document;
  std::map<std::string, std::string> keys = xml.TextsBy("key", "code");
  for (size_t i = 0; i < sizeof people / sizeof people[0]; ++i) {
    SCOPED_TRACE(people[i].sent);
    std::string code = "p_1_1_" + std::to_string(i + 1);
    // The key's text in the UTF-8 reading: from the end of its start tag.
    size_t at = utf8.find("code=\"" + code + "\"");
    ASSERT_NE(at, std::string::npos) << utf8;
    size_t from = utf8.find('>', at) + 1;
    EXPECT_EQ(people[i].expected, utf8.substr(from, utf8.find('<', from) - from)) << utf8;
    EXPECT_EQ(people[i].expected, keys[code]) << code;
  }
}

// A school server that fails: one line at every debug level naming it and
// the reason, however many passes fail so; "Parse - FALSE" only for a reply
// that came and did not parse.
TEST_F(ProgramTest, AFailingSchoolServerIsSaidOnceWithItsReason) {
  struct Case {
    const char* name;
    bool refused;  // nothing listens; else the stations list fails with 500
    const char* dbglevel;
    std::string reason;
    size_t parse_false_min;  // "Parse - FALSE" lines at least (0: none at all)
  };
  const Case cases[] = {
      {"refused, level 0", true, "0", "failed: send [12029 cannot connect]", 0},
      {"refused, level 2", true, "2", "failed: send [12029 cannot connect]", 0},
      {"server error, level 2", false, "2", "failed: HTTP status 500", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    korda::test::RefusingPort refusing;
    SchoolServerOptions options;
    options.scenario = SchoolScenario(kThreeStations, R"({"/stations": {"status": 500, "body": "down"}})");
    server_ = std::make_unique<SchoolServer>(options);
    ASSERT_TRUE(server_->ok());
    const int port = c.refused ? refusing.port() : server_->port();
    Options o;
    o.dbglevel = c.dbglevel;
    WriteFile(dir_.File("Setup.ini"), SetupIni(o, port));
    WriteFile(dir_.File("schools.txt"), "");
    process_ = std::make_unique<BackgroundProcess>(
        Program(), std::vector<std::string>{"/app"}, dir_.path(), dir_.File("console.log"),
        std::vector<std::string>{"KORDA_WINPORT_ROOT=" + root_.path(), "no_proxy=127.0.0.1,localhost"});
    ASSERT_TRUE(WaitFor([&] { return korda::test::Count(Console(), "server new request") >= 5; }, kLimit))
        << Console();
    const std::string log = Console();
    const std::string peer = "school server 127.0.0.1:" + std::to_string(port) + ": request [/stations] ";
    EXPECT_EQ(1u, korda::test::Count(log, "school server 127.0.0.1:")) << log;
    EXPECT_NE(std::string::npos, log.find(peer + c.reason)) << log;
    if (c.parse_false_min == 0) {
      EXPECT_EQ(0u, korda::test::Count(log, "Parse - FALSE")) << log;
    } else {
      EXPECT_LE(c.parse_false_min, korda::test::Count(log, "Parse - FALSE")) << log;
    }
    EXPECT_EQ(std::string::npos, log.find("s3cret")) << log;
    EndRun();
  }
}

TEST_F(ProgramTest, ASchoolServerThatAnswersAgainIsSaidOnceAndAWorkingOneNever) {
  db_ = std::make_unique<SchoolDatabase>();
  SchoolServerOptions options;
  options.scenario = SchoolScenario(kThreeStations, R"({"*": {"status": 503, "body": "busy"}})");
  server_ = std::make_unique<SchoolServer>(options);
  ASSERT_TRUE(server_->ok());
  int school = db_->AddGeoObject("SCH-5");
  WriteFile(dir_.File("schools.txt"), "5<=>SCH-5<=>first\r\n");
  Start(Options());
  ASSERT_TRUE(WaitFor([&] { return Console().find("failed: HTTP status 503") != std::string::npos; }, kLimit))
      << Console();
  server_->SetScenario(SchoolScenario(kThreeStations));
  ASSERT_TRUE(WaitFor([&] { return db_->Data(school).has_value(); }, kLimit)) << Console();
  // More passes that work: nothing more about the server or the database.
  const size_t passes = korda::test::Count(Console(), "server new request");
  ASSERT_TRUE(
      WaitFor([&] { return korda::test::Count(Console(), "server new request") >= passes + 5; }, kLimit))
      << Console();
  const std::string log = Console();
  const std::string peer = "school server 127.0.0.1:" + std::to_string(server_->port()) + ": request [";
  EXPECT_EQ(1u, korda::test::Count(log, peer + "/stations] failed: HTTP status 503")) << log;
  EXPECT_EQ(1u, korda::test::Count(log, "] failed: ")) << log;
  EXPECT_EQ(1u, korda::test::Count(log, peer + "/stations] answers again")) << log;
  EXPECT_EQ(1u, korda::test::Count(log, "answers again")) << log;
  EXPECT_EQ(0u, korda::test::Count(log, "connect failed")) << log;
}

// One school that fails pass after pass while the stations list and the
// other schools work: its failure stays on the console (once), and the one
// "answers again" comes when that school's request works, naming it.
TEST_F(ProgramTest, AFailingSchoolIsNotSaidToAnswerWhileOtherRequestsWork) {
  db_ = std::make_unique<SchoolDatabase>();
  server_ = std::make_unique<SchoolServer>(SchoolServerOptions{});
  ASSERT_TRUE(server_->ok());
  server_->SetScenario(SchoolScenario(kThreeStations, R"({"/school/5": {"status": 500, "body": "down"}})"));
  int school = db_->AddGeoObject("SCH-5");
  int other = db_->AddGeoObject("SCH-7");
  WriteFile(dir_.File("schools.txt"), "5<=>SCH-5<=>first\r\n7<=>SCH-7<=>second\r\n");
  Start(Options());
  const std::string peer = "school server 127.0.0.1:" + std::to_string(server_->port()) + ": request [";
  // Passes of failure, the stations request and schools 7 and 9 working
  // between any two of them.
  ASSERT_TRUE(WaitFor([&] { return Count("/school/5") >= 6 && Count("/school/7") >= 6; }, kLimit)) << Console();
  ASSERT_TRUE(db_->Data(other).has_value()) << Console();
  std::string log = Console();
  EXPECT_EQ(1u, korda::test::Count(log, peer + "/school/5] failed: HTTP status 500")) << log;
  EXPECT_EQ(1u, korda::test::Count(log, peer)) << log;
  EXPECT_EQ(0u, korda::test::Count(log, "answers again")) << log;
  EXPECT_FALSE(db_->Data(school).has_value()) << log;

  const size_t failed = Count("/school/5");
  server_->SetScenario(SchoolScenario(kThreeStations));
  ASSERT_TRUE(WaitFor([&] { return db_->Data(school).has_value(); }, kLimit)) << Console();
  ASSERT_TRUE(WaitFor([&] { return Count("/school/5") >= failed + 4; }, kLimit)) << Console();
  log = Console();
  EXPECT_EQ(1u, korda::test::Count(log, peer + "/school/5] answers again")) << log;
  EXPECT_EQ(1u, korda::test::Count(log, "answers again")) << log;
  EXPECT_EQ(2u, korda::test::Count(log, peer)) << log;
  EXPECT_LT(log.find("/school/5] failed"), log.find("/school/5] answers again")) << log;
}

// A success status alone is no answer: after a 500, a 2xx that brings
// nothing asked for (an HTML page, a 204, an empty body) gives no "answers
// again" and is said once, at DBGLEVEL 0 too; the reply that fills the
// school, one of nobody inside included, or the stations list, gives the
// one "answers again".
TEST_F(ProgramTest, OnlyAReplyThatBringsItsDataAnswersAgain) {
  struct Case {
    const char* target;
    const char* no_data;  // the line of a 2xx without data
    std::string reply;    // the override that answers ("": the scenario's own reply)
  };
  const Case cases[] = {
      {"/school/5", "gives no who-is-inside reply", ""},
      {"/school/9", "gives no who-is-inside reply",
       R"({"status": 200, "content_type": "text/xml; charset=utf-8", "body": "<response/>"})"},
      {"/stations", "gives no stations list", ""},
  };
  const char* const no_data_replies[] = {
      R"({"status": 200, "body": "<html><body><h1>It works</h1></body></html>"})",
      R"({"status": 204, "body": ""})",
      R"({"status": 200, "content_type": "text/xml; charset=utf-8", "body": ""})",
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string target = c.target;
    auto overriding = [&](const std::string& reply) {
      return SchoolScenario(kThreeStations, reply.empty() ? "{}" : "{\"" + target + "\": " + reply + "}");
    };
    server_ = std::make_unique<SchoolServer>(SchoolServerOptions{});
    ASSERT_TRUE(server_->ok());
    server_->SetScenario(overriding(R"({"status": 500, "body": "down"})"));
    WriteFile(dir_.File("schools.txt"), "");
    Options o;
    o.dbglevel = "0";
    Start(o);
    const std::string peer =
        "school server 127.0.0.1:" + std::to_string(server_->port()) + ": request [" + target + "] ";
    ASSERT_TRUE(
        WaitFor([&] { return Console().find(peer + "failed: HTTP status 500") != std::string::npos; }, kLimit))
        << Console();
    for (const char* reply : no_data_replies) {
      SCOPED_TRACE(reply);
      server_->SetScenario(overriding(reply));
      // The first request after the change may have read the scenario
      // before it; the next one's reply is in hand once a third is sent (a
      // school has one thread at a time, the stations request one pass).
      ASSERT_TRUE(WaitForRequests(target, Count(target) + 3)) << Console();
      EXPECT_EQ(0u, korda::test::Count(Console(), "answers again")) << Console();
    }
    std::string log = Console();
    EXPECT_EQ(1u, korda::test::Count(log, peer + "failed: HTTP status 500")) << log;
    EXPECT_EQ(1u, korda::test::Count(log, peer + c.no_data)) << log;

    server_->SetScenario(overriding(c.reply));
    ASSERT_TRUE(WaitFor([&] { return Console().find(peer + "answers again") != std::string::npos; }, kLimit))
        << Console();
    ASSERT_TRUE(WaitForRequests(target, Count(target) + 3)) << Console();
    log = Console();
    EXPECT_EQ(1u, korda::test::Count(log, peer + "answers again")) << log;
    EXPECT_EQ(1u, korda::test::Count(log, "answers again")) << log;
    EXPECT_EQ(3u, korda::test::Count(log, "school server 127.0.0.1:")) << log;
    EndRun();
  }
}

// The whole server fails after a pass that listed twenty schools: each
// school is asked again and fails as the stations request does, and that
// request's one line (and its one "answers again") stands for them all, also
// when the server answers every request with a page that is no reply.
// The server changes between passes: a school asked after it fails in a
// pass whose stations request worked is said on its own.
TEST_F(ProgramTest, AServerThatFailsEveryRequestIsSaidOnceForAllItsSchools) {
  constexpr size_t kSchools = 20;
  std::string stations = "[";
  for (size_t id = 1; id <= kSchools; ++id)
    stations += std::string(id > 1 ? "," : "") + "\"S" + std::to_string(id) + ":" + std::to_string(id) + "\"";
  stations += "]";
  server_ = std::make_unique<SchoolServer>(SchoolServerOptions{});
  ASSERT_TRUE(server_->ok());
  server_->SetScenario(SchoolScenario(stations));
  WriteFile(dir_.File("schools.txt"), "");
  Options o;
  o.read_timeout = "3000";
  Start(o);
  auto passes = [&] { return korda::test::Count(Console(), "server new request"); };
  // Every school thread of the passes begun has finished: the pause between two passes.
  auto between_passes = [&](size_t at_least) {
    return WaitFor(
        [&] {
          const std::string log = Console();
          const size_t begun = korda::test::Count(log, "server new request");
          return begun >= at_least && korda::test::Count(log, "finish analyse [") == kSchools * begun;
        },
        kLimit);
  };
  ASSERT_TRUE(between_passes(1)) << Console();
  server_->SetScenario(SchoolScenario(stations, R"({"*": {"status": 500, "body": "down"}})"));
  // Several passes of it, each asking every school of the last list.
  ASSERT_TRUE(between_passes(passes() + 4)) << Console();
  std::string log = Console();
  const std::string peer = "school server 127.0.0.1:" + std::to_string(server_->port()) + ": request [";
  EXPECT_EQ(1u, korda::test::Count(log, peer + "/stations] failed: HTTP status 500")) << log;
  EXPECT_EQ(1u, korda::test::Count(log, "] failed: ")) << log;
  EXPECT_EQ(0u, korda::test::Count(log, "answers again")) << log;

  server_->SetScenario(SchoolScenario(stations));
  ASSERT_TRUE(between_passes(passes() + 3)) << Console();
  log = Console();
  EXPECT_EQ(1u, korda::test::Count(log, peer + "/stations] answers again")) << log;
  EXPECT_EQ(1u, korda::test::Count(log, "answers again")) << log;
  EXPECT_EQ(1u, korda::test::Count(log, "] failed: ")) << log;

  server_->SetScenario(SchoolScenario(stations, R"({"*": {"status": 200, "body": "<html>Maintenance</html>"}})"));
  ASSERT_TRUE(between_passes(passes() + 4)) << Console();
  log = Console();
  EXPECT_EQ(1u, korda::test::Count(log, peer + "/stations] gives no stations list")) << log;
  EXPECT_EQ(1u, korda::test::Count(log, "] gives no ")) << log;
  EXPECT_EQ(1u, korda::test::Count(log, "answers again")) << log;
  server_->SetScenario(SchoolScenario(stations));
  ASSERT_TRUE(between_passes(passes() + 3)) << Console();
  log = Console();
  EXPECT_EQ(2u, korda::test::Count(log, peer + "/stations] answers again")) << log;
  EXPECT_EQ(2u, korda::test::Count(log, "answers again")) << log;
  EXPECT_EQ(4u, korda::test::Count(log, peer)) << log;
}

// The stations request fails for some passes while school 5 keeps failing
// and school 7 is about to answer again: the schools of the last list and
// what the console was told of each stay, whether the failed reply is an
// error page that reads as XML or a reply that is no stations list. So
// school 5's failure is said once for the whole episode and school 7 gets
// its "answers again".
TEST_F(ProgramTest, AFailedStationsRequestKeepsTheSchoolsAndWhatWasSaidOfThem) {
  struct Case {
    const char* name;
    std::string stations;      // the override of the stations request
    const char* stations_line;  // its failure line
  };
  const Case cases[] = {
      {"HTML page with 500", R"({"status": 500, "body": "<html><body><h1>500 Internal Server Error</h1></body></html>"})",
       "/stations] failed: HTTP status 500"},
      {"XML error with 500",
       R"({"status": 500, "content_type": "text/xml; charset=utf-8", "body": "<response><error>internal</error></response>"})",
       "/stations] failed: HTTP status 500"},
      {"200 that is no stations list",
       R"({"status": 200, "content_type": "text/xml; charset=utf-8", "body": "<response><error>internal</error></response>"})",
       "/stations] gives no stations list"},
  };
  const std::string school5_fails = R"("/school/5": {"status": 503, "body": "busy"})";
  const std::string school7_fails = R"("/school/7": {"status": 503, "body": "busy"})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_ = std::make_unique<SchoolServer>(SchoolServerOptions{});
    ASSERT_TRUE(server_->ok());
    server_->SetScenario(SchoolScenario(kThreeStations, "{" + school5_fails + ", " + school7_fails + "}"));
    WriteFile(dir_.File("schools.txt"), "");
    Start(Options());
    const std::string peer = "school server 127.0.0.1:" + std::to_string(server_->port()) + ": request [";
    ASSERT_TRUE(WaitFor(
        [&] {
          const std::string log = Console();
          return log.find(peer + "/school/5] failed") != std::string::npos &&
                 log.find(peer + "/school/7] failed") != std::string::npos;
        },
        kLimit))
        << Console();

    // Two passes and more of the failed stations request, both schools
    // still failing.
    size_t stations = Count("/stations"), school5 = Count("/school/5");
    server_->SetScenario(SchoolScenario(
        kThreeStations, "{\"/stations\": " + c.stations + ", " + school5_fails + ", " + school7_fails + "}"));
    ASSERT_TRUE(WaitForRequests("/stations", stations + 3)) << Console();
    // The schools of the last list are still asked.
    EXPECT_TRUE(WaitForRequests("/school/5", school5 + 2)) << Console();

    // The stations request works again; school 7 answers, school 5 still fails.
    school5 = Count("/school/5");
    size_t school7 = Count("/school/7");
    server_->SetScenario(SchoolScenario(kThreeStations, "{" + school5_fails + "}"));
    ASSERT_TRUE(WaitFor([&] { return Count("/school/5") >= school5 + 3 && Count("/school/7") >= school7 + 3; },
                        kLimit))
        << Console();
    ASSERT_TRUE(WaitFor([&] { return Console().find(peer + "/school/7] answers again") != std::string::npos; },
                        kLimit))
        << Console();
    const std::string log = Console();
    EXPECT_EQ(1u, korda::test::Count(log, peer + "/school/5] failed: HTTP status 503")) << log;
    EXPECT_EQ(1u, korda::test::Count(log, peer + "/school/7] failed: HTTP status 503")) << log;
    EXPECT_EQ(1u, korda::test::Count(log, peer + "/school/7] answers again")) << log;
    EXPECT_EQ(0u, korda::test::Count(log, peer + "/school/5] answers again")) << log;
    EXPECT_EQ(1u, korda::test::Count(log, peer + c.stations_line)) << log;
    EXPECT_EQ(1u, korda::test::Count(log, peer + "/stations] answers again")) << log;
    EXPECT_EQ(3u, korda::test::Count(log, "] failed: ") + korda::test::Count(log, "] gives no ")) << log;
    EndRun();
  }
}

// A product database that refuses: the program's line as before, the
// driver's reason once, never the password.
TEST_F(ProgramTest, ARefusingDatabaseIsSaidOnceWithTheDriversReason) {
  db_ = std::make_unique<SchoolDatabase>();
  server_ = std::make_unique<SchoolServer>(SchoolServerOptions{});
  ASSERT_TRUE(server_->ok());
  server_->SetScenario(SchoolScenario(kThreeStations));
  db_->AddGeoObject("SCH-5");
  WriteFile(dir_.File("schools.txt"), "5<=>SCH-5<=>first\r\n");
  std::string ini = SetupIni(Options(), server_->port());
  const std::string wrong = "Wrong-Pw-" + std::to_string(getpid());
  size_t at = ini.find("KDAUTHUSERPASSWORD=");
  ASSERT_NE(std::string::npos, at);
  ini.replace(at, ini.find('\r', at) - at, "KDAUTHUSERPASSWORD=" + wrong);
  WriteFile(dir_.File("Setup.ini"), ini);
  process_ = std::make_unique<BackgroundProcess>(
      Program(), std::vector<std::string>{"/app"}, dir_.path(), dir_.File("console.log"),
      std::vector<std::string>{"PGCLIENTENCODING=WIN1251", "KORDA_WINPORT_ROOT=" + root_.path(),
                               "no_proxy=127.0.0.1,localhost"});
  ASSERT_TRUE(
      WaitFor([&] { return korda::test::Count(Console(), "Not connect with database !") >= 4; }, kLimit))
      << Console();
  const std::string log = Console();
  EXPECT_EQ(1u, korda::test::Count(log, ": connect failed: SQLSTATE 08001: ")) << log;
  EXPECT_NE(std::string::npos, log.find("password authentication failed")) << log;
  EXPECT_EQ(std::string::npos, log.find(wrong)) << log;
  EXPECT_LT(log.find("Not connect with database !"), log.find("connect failed")) << log;
}

TEST_F(ProgramTest, ZeroReadTimeoutPollsAgainAndAgain) {
  server_ = std::make_unique<SchoolServer>();
  WriteFile(dir_.File("schools.txt"), "");
  Options o;
  o.read_timeout = "0";
  o.dbglevel = "0";
  Start(o);
  // Pass after pass: the pause of 0 is no stop (a busy machine makes each
  // pass slow, so the count is a few, not a rate).
  EXPECT_TRUE(WaitForRequests("/stations", 5)) << Count("/stations") << " requests\n" << Console();
  EXPECT_NE(Console().find("server new request\n"), std::string::npos);  // printed at every level
}

TEST_F(ProgramTest, ASlowServerWithManySchoolsGetsBoundedThreads) {
  std::string stations = "[";
  for (int id = 1; id <= 1000; ++id) stations += std::string(id > 1 ? "," : "") + "\"S" + std::to_string(id) + ":" +
                                                 std::to_string(id) + "\"";
  stations += "]";
  SchoolServerOptions options;
  options.scenario = SchoolScenario(stations, R"({"*": {"delay_head": 0.3}, "/stations": {}})");
  server_ = std::make_unique<SchoolServer>(options);
  WriteFile(dir_.File("schools.txt"), "");
  Options o;
  o.read_timeout = "0";
  o.dbglevel = "1";
  o.receive_timeout = "5000";
  Start(o);
  int peak_threads = 0;
  std::string status = "/proc/" + std::to_string(process_->pid()) + "/status";
  // Until every school was asked once, and a second stations pass ran.
  ASSERT_TRUE(WaitFor(
      [&] {
        std::ifstream in(status);
        std::string line;
        while (std::getline(in, line))
          if (line.rfind("Threads:", 0) == 0) peak_threads = std::max(peak_threads, std::stoi(line.substr(8)));
        std::set<std::string> schools;
        for (const SchoolRequest& r : server_->Requests())
          if (r.target != "/stations") schools.insert(r.target);
        return schools.size() >= 1000 && Count("/stations") >= 2;
      },
      std::chrono::minutes(5)));
  int in_flight = 0, schools = 0, same = 0;
  for (const SchoolRequest& r : server_->Requests()) {
    if (r.target == "/stations") continue;
    in_flight = std::max(in_flight, r.in_flight);
    schools = std::max(schools, r.same_kind);
    same = std::max(same, r.same_target);
  }
  EXPECT_LE(schools, 64);        // school requests unanswered at once
  EXPECT_LE(in_flight, 64 + 1);  // the school threads and one stations request
  EXPECT_GE(in_flight, 8);       // they do run side by side
  EXPECT_EQ(same, 1);
  // The program's own four (main, keep-alive, poll, current operations; no
  // statement watchdog, as no statement time-out is set; no resolver thread,
  // as the server is an address), the school threads that hold a slot, and
  // no more, but for school threads that gave back their slot and have not
  // ended yet: a new one may start in that moment, which a busy machine
  // draws out.
  const int fixed = 4, ending = 8;
  EXPECT_LE(peak_threads, fixed + 64 + ending) << "peak " << peak_threads << " threads";
}

// Started by the service manager in another folder, the service reads the
// Setup.ini beside its executable from its first line on: a whole one gives
// no error code, one without SENDTIMEOUT its own code and no other.
TEST_F(ProgramTest, AServiceReadsTheSettingsBesideItsExecutable) {
  server_ = std::make_unique<SchoolServer>();
  ASSERT_TRUE(server_->ok());
  struct Case {
    const char* left_out;  // "": the whole file
    const char* code;
  } cases[] = {{"", nullptr}, {"SENDTIMEOUT", "-12"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.left_out ? c.left_out : "whole file");
    korda::test::InstalledService service(Program(), "PelmarkTest", {"no_proxy=127.0.0.1,localhost"});
    Options o;
    o.skip_key = c.left_out;
    WriteFile(service.folder() + "/Setup.ini", SetupIni(o, server_->port()));
    chmod((service.folder() + "/Setup.ini").c_str(), 0600);  // it holds passwords
    WriteFile(service.folder() + "/schools.txt", "");
    ProcessResult install = service.Install();
    ASSERT_EQ(install.exit_status, 0) << install.out << install.err;
    // The run goes on after a missing key too.
    ASSERT_TRUE(
        WaitFor([&] { return service.Log().find("Service is started\n") != std::string::npos; }, kLimit))
        << service.Log();
    EXPECT_TRUE(korda::test::OnlyErrorCode(service.Log(), c.code)) << service.Log();
    EXPECT_EQ(service.State(), "4 RUNNING");
  }
}

TEST_F(ProgramTest, LifeCycleUnderTheServiceManager) {
  server_ = std::make_unique<SchoolServer>();
  std::string folder = dir_.path() + "/service folder";
  std::filesystem::create_directories(folder);
  std::string exe = folder + "/PelmarkService";
  std::filesystem::copy_file(Program(), exe);
  WriteFile(folder + "/Setup.ini", SetupIni(Options(), server_->port()));
  WriteFile(folder + "/schools.txt", "");
  std::vector<std::string> env = {"KORDA_WINPORT_ROOT=" + root_.path(), "no_proxy=127.0.0.1,localhost"};
  korda::test::ServiceEnd end(exe, folder, "PelmarkTest", env);
  auto sc = [&](const std::string& command) {
    return RunProgram(std::getenv("KORDA_SC"), {command, "PelmarkTest"}, folder, std::chrono::seconds(60), env);
  };
  auto state = [&] { return korda::test::ScState(sc("query")); };
  ProcessResult installed = RunProgram(exe, {"/install"}, folder, std::chrono::seconds(60), env);
  EXPECT_NE(installed.out.find("[Service created.] Pelmark test"), std::string::npos) << installed.out;
  ASSERT_TRUE(WaitFor([&] { return state() == "4 RUNNING"; }, kLimit)) << state();
  ASSERT_TRUE(WaitForRequests("/stations", 1));
  sc("pause");
  EXPECT_TRUE(WaitFor([&] { return state() == "7 PAUSED"; }, kLimit)) << state();
  sc("continue");
  EXPECT_TRUE(WaitFor([&] { return state() == "4 RUNNING"; }, kLimit)) << state();
  size_t seen = Count("/stations");
  EXPECT_TRUE(WaitForRequests("/stations", seen + 1));  // polling again
  auto stop_asked = std::chrono::steady_clock::now();
  sc("stop");
  EXPECT_TRUE(WaitFor([&] { return state() == "1 STOPPED"; }, kLimit)) << state();
  EXPECT_LT(std::chrono::steady_clock::now() - stop_asked, std::chrono::seconds(30));
  ProcessResult removed = RunProgram(exe, {"/uninstall"}, folder, std::chrono::seconds(60), env);
  EXPECT_NE(removed.out.find("[Service deleted.] Pelmark test"), std::string::npos) << removed.out;
}

}  // namespace
