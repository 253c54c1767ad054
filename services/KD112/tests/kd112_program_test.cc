// KD112 end to end: KD112_pgtest in "/app" mode in a folder of its own, the
// alarm database stood in by PostgreSQL, the product database on the same
// cluster, and the test 112 node.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "installed_service.h"
#include "node112.h"
#include "service_history.h"
#include "strict_xml.h"
#include "test_sql.h"
#include "testsupport.h"

using korda::test::BackgroundProcess;
using korda::test::FaultNode;
using korda::test::Node112;
using korda::test::Node112Options;
using korda::test::PgRoleSchema;
using korda::test::ProcessResult;
using korda::test::RunProgram;
using korda::test::TempDir;
using korda::test::WaitFor;
using korda::test::WriteFile;
using std::chrono::seconds;
namespace fs = std::filesystem;

namespace {

std::string Env(const char* name) { return std::getenv(name) ? std::getenv(name) : ""; }

// UTF-8 of the fixed windows-1251 texts.
const std::string kCreatorUtf8 = "\xD0\xA2\xD1\x80\xD0\xB5\xD0\xB2\xD0\xB8\xD0\xBD-ZIZ";
const std::string kPrefixUtf8 =
    "\xD0\xA1\xD1\x80\xD0\xB0\xD0\xB1\xD0\xBE\xD1\x82\xD0\xB0\xD0\xBB\xD0\xB0 "
    "\xD1\x81\xD0\xB8\xD0\xB3\xD0\xBD\xD0\xB0\xD0\xBB\xD0\xB8\xD0\xB7\xD0\xB0\xD1\x86\xD0\xB8\xD1\x8F "
    "\xD0\xBD\xD0\xB0 \xD0\xBE\xD0\xB1\xD1\x8A\xD0\xB5\xD0\xBA\xD1\x82\xD0\xB5: ";
const std::string kPortWordUtf8 = "\xD0\xBF\xD0\xBE \xD0\xBF\xD0\xBE\xD1\x80\xD1\x82\xD0\xB0\xD0\xBC";

size_t FilesIn(const fs::path& folder) {
  size_t count = 0;
  std::error_code ignored;
  if (!fs::exists(folder, ignored)) return 0;
  for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) count++;
  return count;
}

std::vector<fs::path> FilesUnder(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ignored;
  if (!fs::exists(folder, ignored)) return files;
  for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) files.push_back(it->path());
  return files;
}


// An alarm file as the poller writes it.
std::string AlarmText(int pid, const std::string& jid) {
  return "[MAIN]\nPID=" + std::to_string(pid) + "\nJID=" + jid + "\nNAME=N" + std::to_string(pid) +
         "\nDESCR=1\nDTREG=2016-03-01 09:30:45\nLNG=0.00000\nLAT=0.00000\n";
}

// Sets a file's creation (= modification) time seconds into the past.
void BackDate(const fs::path& file, int seconds) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
}

using korda::test::Count;

// The most workers at once by the log: a worker logs "Work with [" after it
// took its slot and "Released from [" before it gives it back, so the count
// never exceeds the slots held.
size_t PeakWorkersInLog(const std::string& log) {
  size_t running = 0, peak = 0;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("Work with [") != std::string::npos) peak = std::max(peak, ++running);
    if (line.find("Released from [") != std::string::npos && running > 0) --running;
  }
  return peak;
}

// The object ids of the cards a node received, with how often each came.
std::map<std::string, int> CardsByObject(const Node112& node) {
  std::map<std::string, int> objects;
  for (auto& card : node.Cards()) objects[card["nObjectId"]]++;
  return objects;
}

int Threads(pid_t pid) {
  std::string status = korda::test::ReadFile("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("Threads:");
  return at == std::string::npos ? 0 : std::atoi(status.c_str() + at + 8);
}

class KD112Test : public testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    pg_ = korda::test::Postgres();
    db_.reset(new PgRoleSchema("kd112", pg_.database1251));
    ASSERT_TRUE(db_->ok());
    const std::string& s = db_->name();
    Sql("CREATE TABLE " + s +
        ".objects (id integer, jid varchar(1024), descr varchar(1024), dtreg timestamp(3), "
        "fireportsprot varchar(1024), lat varchar(64), lon varchar(64), alarm integer);"
        "CREATE TABLE " + s +
        ".\"GeoObjects\" (\"Id\" integer, \"OriginId\" varchar(255), \"LayerId\" integer, "
        "\"UTCLastUpdate\" timestamp(3), \"OriginData\" text, \"Description\" text, \"Latitude\" double precision, "
        "\"Longitude\" double precision);"
        "CREATE TABLE " + s +
        ".\"CurrentOperations\" (\"Operation\" varchar(255), \"ReceiveTimeUTC\" timestamp(3), "
        "\"SavedTimeUTC\" timestamp(3));"
        "INSERT INTO " + s + ".\"CurrentOperations\" VALUES ('cardKDChanged', NULL, NULL);"
        "ALTER TABLE " + s + ".objects OWNER TO " + s + "; ALTER TABLE " + s + ".\"GeoObjects\" OWNER TO " + s +
        "; ALTER TABLE " + s + ".\"CurrentOperations\" OWNER TO " + s + ";");
  }

  void TearDown() override {
    if (program_) program_->Stop(SIGKILL, seconds(10));
  }

  std::string Sql(const std::string& sql) {
    bool ok = false;
    std::string out = db_->Admin("SET search_path TO " + db_->name() + "; " + sql, &ok);
    EXPECT_TRUE(ok) << sql << "\n" << out;
    return out;
  }

  std::map<std::string, std::string> Settings() {
    return {
        {"SERVICE/INNER_NAME", "KD112"}, {"SERVICE/DISPLAY_NAME", "KD112 test"}, {"SERVICE/EVENT_SOURCE", "KD112"},
        {"MAIN/DBGLEVEL", "1"}, {"MAIN/READTIMEOUT", "500"}, {"MAIN/TREVINMCHSSERVER", pg_.host},
        {"MAIN/TREVINMCHSPORT", pg_.port}, {"MAIN/TREVINMCHSDATABASE", pg_.database1251},
        {"MAIN/AUTHUSERNAME", db_->name()}, {"MAIN/AUTHUSERPASSWORD", db_->password()},
        {"MAIN/JDOMAIN", "city_"}, {"MAIN/ALARMFIELD", "alarm"}, {"SENDER/ENDPOINT", endpoint_},
        {"SENDER/RECEIVETIMEOUT", "30000"}, {"SENDER/CONNECTTIMEOUT", "5000"}, {"SENDER/SENDTIMEOUT", "30000"},
        {"SENDER/CARDTYPE", "3"}, {"KordaDB/KDSERVER", pg_.host}, {"KordaDB/KDPORT", pg_.port},
        {"KordaDB/TYPE", "1"}, {"KordaDB/KDDATABASE", pg_.database1251},
        {"KordaDB/KDAUTHUSERNAME", db_->name()}, {"KordaDB/KDAUTHUSERPASSWORD", db_->password()},
        {"KordaDB/KDSCHEMA", db_->name()}, {"KordaDB/LAYERID", "7"},
    };
  }

  // Setup.ini in the test's folder, or in folder.
  void WriteSetup(const std::map<std::string, std::string>& settings, const std::string& folder = "") {
    std::map<std::string, std::string> sections;
    for (const auto& [key, value] : settings) {
      size_t slash = key.find('/');
      sections[key.substr(0, slash)] += key.substr(slash + 1) + "=" + value + "\n";
    }
    std::string text;
    for (const auto& [section, lines] : sections) text += "[" + section + "]\n" + lines;
    WriteFile((folder.empty() ? dir_.path() : folder) + "/Setup.ini", text);
  }

  void Start(std::map<std::string, std::string> settings) {
    WriteSetup(settings);
    program_.reset(new BackgroundProcess(Env("KD112_PGTEST"), {"/app"}, dir_.path(), dir_.File("kd112.log"),
                                         {"TZ=Europe/Moscow", "PGCLIENTENCODING=WIN1251"}));
  }

  std::string Log() { return korda::test::ReadFile(dir_.File("kd112.log")); }

  // Waits until the three fixed threads run (the files of workalarms were
  // moved back before they started).
  bool Running(seconds limit) {
    return WaitFor([&] { return Log().find("KD112 thread is create!") != std::string::npos; }, limit);
  }

  // Puts an alarm file, age seconds old, into savealarms or workalarms: whole,
  // as the program's own writes appear.
  fs::path Spool(const char* folder, const std::string& name, int pid, const std::string& jid, int age = 0) {
    fs::create_directories(dir_.File(folder));
    fs::path file = fs::path(dir_.File(folder)) / name;
    std::string staged = dir_.File(name + ".staged");
    WriteFile(staged, AlarmText(pid, jid));
    if (age > 0) BackDate(staged, age);
    fs::rename(staged, file);
    return file;
  }

  // Waits until the spool holds no alarm (no file in savealarms or workalarms).
  bool SpoolEmpty(seconds limit) {
    return WaitFor(
        [&] { return FilesIn(dir_.File("savealarms")) == 0 && FilesIn(dir_.File("workalarms")) == 0; }, limit);
  }

  bool FlagsReset(seconds limit) {
    return WaitFor([&] { return Sql("SELECT count(*) FROM objects WHERE alarm = 1;") == "0\n"; }, limit);
  }

  // The fault node answering cardKDChanged in the binding's namespace.
  static korda::test::FaultNodeOptions CardFaultNode() {
    korda::test::FaultNodeOptions options;
    options.operation = "cardKDChanged";
    options.ns2 = "http://" + Env("KD112_NS_HOST") + "/emergency/integration";
    return options;
  }

  // Starts the program with one flagged alarm (and its geo-object) for
  // endpoint, with RECEIVETIMEOUT receive_timeout.
  void StartWithOneAlarmFor(const std::string& endpoint, const std::string& receive_timeout) {
    endpoint_ = endpoint;
    Sql("INSERT INTO objects VALUES (85, 'mute', 'Mute', '2016-03-01 12:30:45', '1', '0', '0', 1);"
        "INSERT INTO \"GeoObjects\" VALUES (185, 'mute', 7, NULL, NULL, 'd', 1, 1);");
    auto settings = Settings();
    settings["SENDER/RECEIVETIMEOUT"] = receive_timeout;
    Start(settings);
  }

  static Node112Options NodeOptions(std::vector<std::string> args = {}) {
    Node112Options options;
    options.program = Env("KD112_TEST_NODE");
    options.extra_args = std::move(args);
    return options;
  }

  // Installs the service with the test's settings and waits until it runs.
  void InstallAndStart(korda::test::InstalledService& service) {
    WriteSetup(Settings(), service.folder());
    ProcessResult install = service.Install();
    ASSERT_EQ(0, install.exit_status) << install.out << install.err;
    if (service.State() != "4 RUNNING") service.Control("start");
    ASSERT_TRUE(WaitFor([&] { return service.State() == "4 RUNNING"; }, seconds(60))) << install.out;
  }

  // Starts the stopped service again with one more alarm (its origin id
  // origin, its geo-object geo_id) and waits until the node holds `objects`
  // objects' cards and nothing is left to send: each object must have come
  // once, the earlier ones not again.
  void ExpectEachObjectOnceAfterARestartWithOneMore(korda::test::InstalledService& service, const Node112& node,
                                                    const std::string& origin, int geo_id, size_t objects) {
    const fs::path folder = service.folder();
    Sql("INSERT INTO objects VALUES (99, '" + origin + "', 'X99', '2016-03-01 12:30:45', '1', '0', '0', 1);"
        "INSERT INTO \"GeoObjects\" VALUES (" + std::to_string(geo_id) + ", '" + origin + "', 7, NULL, NULL, 'd', 0, 0);");
    ASSERT_EQ(0, service.Control("start").exit_status) << service.Log();
    ASSERT_TRUE(node.WaitForCards(static_cast<int>(objects), seconds(120))) << service.Log();
    ASSERT_TRUE(WaitFor([&] {
      return Sql("SELECT count(*) FROM objects WHERE alarm = 1;") == "0\n" &&
             FilesIn(folder / "savealarms") + FilesIn(folder / "workalarms") == 0 &&
             FilesIn(folder / "archive") >= objects;
    }, seconds(120))) << service.Log();
    std::map<std::string, int> cards = CardsByObject(node);
    EXPECT_EQ(objects, cards.size());
    for (const auto& [object, count] : cards) EXPECT_EQ(1, count) << "object " << object;
    EXPECT_EQ(objects, FilesIn(folder / "archive"));
  }

  korda::test::PgSettings pg_;
  std::unique_ptr<PgRoleSchema> db_;
  TempDir dir_;
  std::string endpoint_;
  std::unique_ptr<BackgroundProcess> program_;
};

TEST_F(KD112Test, FlaggedRowsBecomeCardsArchiveCopiesAndStamps) {
  Node112 node(NodeOptions());
  ASSERT_TRUE(node.ok()) << node.Log();
  endpoint_ = node.Endpoint();
  Sql("INSERT INTO objects VALUES (5, 'city_1234', '  School: 5  ', '2016-03-01 12:30:45.123', '1,2', '5575.12345', "
      "'3761.5', 1), (6, 'nolayer', 'Other', '2016-03-01 12:31:00', '3', '0', '0', 1), "
      "(8, 'city_1234', 'Quiet', '2016-03-01 12:31:00', '4', '0', '0', 0);"
      "INSERT INTO \"GeoObjects\" VALUES (42, '1234', 7, NULL, '<old/>', ' Corps/A: store! ', 55.75, 37.61),"
      " (43, 'nolayer', 8, NULL, NULL, 'elsewhere', 1, 1);");
  Start(Settings());

  ASSERT_TRUE(node.WaitForCards(1, seconds(120))) << Log();
  ASSERT_TRUE(FlagsReset(seconds(60))) << Log();
  ASSERT_TRUE(SpoolEmpty(seconds(120))) << Log();
  auto cards = node.Cards();
  ASSERT_EQ(1u, cards.size()) << Log();
  auto& card = cards[0];
  EXPECT_EQ("2016-03-01T09:30:45Z", card["dtCreate"]);
  EXPECT_EQ(kCreatorUtf8, card["strCreator"]);
  EXPECT_EQ("3", card["nCallTypeId"]);
  EXPECT_EQ("5", card["nObjectId"]);
  EXPECT_EQ("School 5", card["strAdditionalLocationInfo"]);
  EXPECT_EQ(kPrefixUtf8 + "School 5" + kPortWordUtf8 + "1,2\nCorpsA store", card["strIncidentDescription"]);
  // The coordinates are the geo-object's.
  EXPECT_EQ("55.75000", card["geoLatitude"]);
  EXPECT_EQ("37.61000", card["geoLongitude"]);
  EXPECT_EQ(8u, card.size());

  auto archived = FilesUnder(dir_.File("archive"));
  ASSERT_EQ(1u, archived.size());
  EXPECT_EQ(fs::path(dir_.File("archive/2016/3/1")), archived[0].parent_path());
  EXPECT_TRUE(std::regex_match(archived[0].filename().string(), std::regex("[0-9a-f]{32}\\.alm1001")))
      << archived[0];
  std::string copy = korda::test::ReadFile(archived[0].string());
  EXPECT_NE(std::string::npos, copy.find("CARDID=1001\nLNG=37.61000\nLAT=55.75000\n")) << copy;

  EXPECT_EQ("2016-03-01 09:30:45|t\n",
            Sql("SELECT \"UTCLastUpdate\", \"OriginData\" LIKE '%>2016-03-01 09:30:45</key>%' FROM \"GeoObjects\" "
                "WHERE \"Id\" = 42;"));
  EXPECT_EQ("2016-03-01 09:30:45|t\n",
            Sql("SELECT \"ReceiveTimeUTC\", \"SavedTimeUTC\" IS NOT NULL FROM \"CurrentOperations\";"));
  EXPECT_EQ("0\n", Sql("SELECT count(*) FROM \"GeoObjects\" WHERE \"Id\" = 43 AND \"OriginData\" IS NOT NULL;"));
}

TEST_F(KD112Test, HundredAndFiftyRowsGoOutInTwoPassesOneCardEach) {
  Node112 node(NodeOptions());
  ASSERT_TRUE(node.ok()) << node.Log();
  endpoint_ = node.Endpoint();
  Sql("INSERT INTO objects SELECT g, 'o' || g, 'D' || lpad(g::text, 3, '0'), '2016-03-01 12:30:45', '1', '0', '0', 1 "
      "FROM generate_series(1, 150) g;"
      "INSERT INTO \"GeoObjects\" SELECT 1000 + g, 'o' || g, 7, NULL, NULL, 'd', 0, 0 FROM generate_series(1, 150) g;");
  auto settings = Settings();
  settings["MAIN/READTIMEOUT"] = "2000";
  Start(settings);
  ASSERT_TRUE(node.WaitForCards(150, seconds(240))) << Log();
  ASSERT_TRUE(SpoolEmpty(seconds(120))) << Log();
  std::set<std::string> objects;
  for (auto& card : node.Cards()) objects.insert(card["nObjectId"]);
  EXPECT_EQ(150u, objects.size());
  EXPECT_EQ(150u, node.Cards().size());
  // Two reset statements: 100 ids, then 50.
  std::string log = Log();
  size_t resets = 0;
  for (size_t at = log.find("Update OBJECTS SET alarm = 0"); at != std::string::npos;
       at = log.find("Update OBJECTS SET alarm = 0", at + 1))
    resets++;
  EXPECT_EQ(2u, resets) << log;
}

// Rows flagged in waves while the program runs: the poller writes alarm files
// (every 100 ms) while the scan (every second) and the workers take them. No
// file is taken half-written (nothing in "damaged"), and every row gives
// exactly one card.
TEST_F(KD112Test, ThePollerWritesWhileTheScanTakesAndEveryRowGivesOneCard) {
  Node112 node(NodeOptions());
  ASSERT_TRUE(node.ok()) << node.Log();
  endpoint_ = node.Endpoint();
  const int waves = 3, rows = 40;
  Sql("INSERT INTO \"GeoObjects\" SELECT 3000 + g, 'w' || g, 7, NULL, NULL, 'd', 0, 0 FROM generate_series(1, " +
      std::to_string(waves * rows) + ") g;");
  auto settings = Settings();
  settings["MAIN/READTIMEOUT"] = "100";
  Start(settings);
  ASSERT_TRUE(Running(seconds(60))) << Log();
  for (int wave = 0; wave < waves; ++wave) {
    int first = wave * rows + 1;
    Sql("INSERT INTO objects SELECT g, 'w' || g, 'W' || lpad(g::text, 3, '0'), '2016-03-01 12:30:45', '1', '0', "
        "'0', 1 FROM generate_series(" + std::to_string(first) + ", " + std::to_string(first + rows - 1) + ") g;");
    // The next wave comes while this one's files are still being taken.
    ASSERT_TRUE(FlagsReset(seconds(60))) << Log();
  }
  ASSERT_TRUE(node.WaitForCards(waves * rows, seconds(240))) << Log();
  ASSERT_TRUE(SpoolEmpty(seconds(120))) << Log();
  std::map<std::string, int> cards = CardsByObject(node);
  EXPECT_EQ(static_cast<size_t>(waves * rows), cards.size());
  for (const auto& [object, count] : cards) EXPECT_EQ(1, count) << object;
  EXPECT_EQ(0u, FilesIn(dir_.File("damaged")));
  EXPECT_EQ(0u, Count(Log(), "No alarm in ["));
}

TEST_F(KD112Test, LossAndDuplicateCases) {
  // Rows without an ID, without DTREG, and with texts that try to add keys;
  // card ids with path characters.
  Node112 node(NodeOptions({"--card-id", "../x"}));
  ASSERT_TRUE(node.ok()) << node.Log();
  endpoint_ = node.Endpoint();
  Sql("INSERT INTO objects VALUES (NULL, 'noid', 'No id', '2016-03-01 12:30:45', '1', '0', '0', 1),"
      " (21, 'nodate', 'No date', NULL, '1', '0', '0', 1),"
      " (22, 'lf', E'Name\\nDTREG=1999-01-01 00:00:00', '2016-03-01 12:30:45', E'x\\nDTREG=2000-01-01 00:00:00', "
      "'0', '0', 1);"
      "INSERT INTO \"GeoObjects\" VALUES (51, 'noid', 7, NULL, NULL, 'd', 1, 1), (52, 'nodate', 7, NULL, NULL, 'd', 1, 1),"
      " (53, 'lf', 7, NULL, NULL, 'd', 1, 1);");
  // A spool file without PID cannot be sent either.
  fs::create_directories(dir_.File("savealarms"));
  WriteFile(dir_.File("savealarms/cccccccccccccccccccccccccccccccc.alm"),
            "[MAIN]\nJID=nodate\nNAME=x\nDESCR=1\nDTREG=2016-03-01 09:30:45\nLNG=0\nLAT=0\n");
  Start(Settings());
  ASSERT_TRUE(node.WaitForCards(2, seconds(120))) << Log();
  ASSERT_TRUE(WaitFor([&] { return FilesIn(dir_.File("damaged")) == 2; }, seconds(60))) << Log();
  // Several more passes: the row without an ID keeps its flag but is not
  // spooled again.
  ASSERT_TRUE(WaitFor([&] {
    std::string log = Log();
    size_t passes = 0;
    for (size_t at = log.find("Connection with database Trevin MCHS is good!"); at != std::string::npos;
         at = log.find("Connection with database Trevin MCHS is good!", at + 1))
      passes++;
    return passes >= 5;
  }, seconds(120))) << Log();
  ASSERT_TRUE(SpoolEmpty(seconds(60))) << Log();
  auto cards = node.Cards();
  ASSERT_EQ(2u, cards.size()) << Log();
  for (auto& card : cards) {
    EXPECT_EQ("2016-03-01T09:30:45Z", card["dtCreate"]) << card["strAdditionalLocationInfo"];
  }
  EXPECT_EQ("1\n", Sql("SELECT alarm FROM objects WHERE id IS NULL;"));
  // The card id "../x" is not part of any name: both copies in the archive's
  // day folder, nothing written beside it.
  auto archived = FilesUnder(dir_.File("archive"));
  ASSERT_EQ(2u, archived.size());
  for (auto& file : archived) {
    EXPECT_EQ(fs::path(dir_.File("archive/2016/3/1")), file.parent_path());
    EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex("[0-9a-f]{32}\\.alm"))) << file;
  }
  // Nothing else anywhere: the two copies, the two damaged files, the
  // settings and the log.
  EXPECT_EQ(6u, FilesUnder(dir_.path()).size());
}

TEST_F(KD112Test, TheNodeDownLongerThanTheAgeLimitMovesAlarmsToExpired) {
  korda::test::RefusingPort down;
  endpoint_ = "http://127.0.0.1:" + std::to_string(down.port()) + "/integrationWSDL";
  Sql("INSERT INTO objects VALUES (31, 'down', 'Down', '2016-03-01 12:30:45', '1', '0', '0', 1);"
      "INSERT INTO \"GeoObjects\" VALUES (61, 'down', 7, NULL, NULL, 'd', 1, 1);");
  auto settings = Settings();
  settings["SENDER/SENDTIMEOUT"] = "1000";  // tried for 10 s
  Start(settings);
  ASSERT_TRUE(WaitFor([&] { return FilesIn(dir_.File("expired")) == 1; }, seconds(180))) << Log();
  EXPECT_EQ(0u, FilesIn(dir_.File("savealarms")));
  EXPECT_EQ(0u, FilesIn(dir_.File("workalarms")));
  // Tried more than once before it expired, each attempt archived without id.
  std::string log = Log();
  EXPECT_LT(log.find("Work with"), log.rfind("Work with")) << log;
}

// A node that does not take cards is said once, at every debug level, with
// the reason the call gave, however often the alarm is tried.
TEST_F(KD112Test, ANodeThatDoesNotTakeCardsIsSaidOnceWithItsReason) {
  struct Case {
    const char* name;
    std::vector<std::string> node_args;  // none: nothing listens
    const char* dbglevel;
    std::string reason;
  };
  const Case cases[] = {
      {"refused", {}, "0", "does not take cards: call failed [28]: "},
      {"no card id",
       {"--answer", "no-id"},
       "1",
       "does not take cards: the answer carries no nEmergencyCardId (errorCode 0)"},
      {"server fault",
       {"--answer", "fault-server"},
       "0",
       "does not take cards: call failed [2]: card store is down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    korda::test::RefusingPort down;
    std::unique_ptr<Node112> node;
    if (c.node_args.empty()) {
      endpoint_ = "http://127.0.0.1:" + std::to_string(down.port()) + "/integrationWSDL";
    } else {
      node.reset(new Node112(NodeOptions(c.node_args)));
      ASSERT_TRUE(node->ok()) << node->Log();
      endpoint_ = node->Endpoint();
    }
    Sql("DELETE FROM objects; DELETE FROM \"GeoObjects\";"
        "INSERT INTO objects VALUES (91, 'nottaken', 'N', '2016-03-01 12:30:45', '1', '0', '0', 1);"
        "INSERT INTO \"GeoObjects\" VALUES (191, 'nottaken', 7, NULL, NULL, 'd', 1, 1);");
    auto settings = Settings();
    settings["MAIN/DBGLEVEL"] = c.dbglevel;
    Start(settings);
    // The lookup's row line comes with every attempt, whatever the level.
    ASSERT_TRUE(WaitFor([&] { return Count(Log(), "child: ") >= 4; }, seconds(180))) << Log();
    const std::string log = Log();
    EXPECT_EQ(1u, Count(log, "112 node " + endpoint_ + " does not take cards")) << log;
    EXPECT_NE(std::string::npos, log.find("112 node " + endpoint_ + " " + c.reason)) << log;
    EXPECT_EQ(0u, Count(log, "takes cards again")) << log;
    program_->Stop(SIGKILL, seconds(10));
    program_.reset();
    fs::remove_all(dir_.File("savealarms"));
    fs::remove_all(dir_.File("workalarms"));
    fs::remove(dir_.File("kd112.log"));
  }
}

TEST_F(KD112Test, ANodeThatTakesCardsAgainIsSaidOnceAndAWorkingNodeNever) {
  korda::test::RefusingPort down(korda::test::RefusingPort::kForServerUnderTest);
  endpoint_ = "http://127.0.0.1:" + std::to_string(down.port()) + "/integrationWSDL";
  Sql("INSERT INTO objects VALUES (93, 'again1', 'A', '2016-03-01 12:30:45', '1', '0', '0', 1);"
      "INSERT INTO \"GeoObjects\" VALUES (193, 'again1', 7, NULL, NULL, 'd', 1, 1);");
  Start(Settings());
  ASSERT_TRUE(WaitFor([&] { return Log().find("does not take cards") != std::string::npos; }, seconds(120)))
      << Log();
  Node112Options options = NodeOptions();
  options.port = down.port();  // takes the held port over
  Node112 node(options);
  ASSERT_TRUE(node.ok()) << node.Log();
  ASSERT_TRUE(node.WaitForCards(1, seconds(120))) << Log();
  ASSERT_TRUE(WaitFor([&] { return Log().find("takes cards again") != std::string::npos; }, seconds(60)))
      << Log();
  // More cards to a node that takes them: no further line.
  Sql("INSERT INTO objects VALUES (94, 'again2', 'B', '2016-03-01 12:30:45', '1', '0', '0', 1);"
      "INSERT INTO \"GeoObjects\" VALUES (194, 'again2', 7, NULL, NULL, 'd', 1, 1);");
  ASSERT_TRUE(node.WaitForCards(2, seconds(120))) << Log();
  ASSERT_TRUE(SpoolEmpty(seconds(60))) << Log();
  const std::string log = Log();
  EXPECT_EQ(1u, Count(log, "does not take cards")) << log;
  EXPECT_EQ(1u, Count(log, "112 node " + endpoint_ + " takes cards again")) << log;
  EXPECT_EQ(0u, Count(log, "connect failed")) << log;
}

// Whether any 5 characters in a row of secret stand in text.
bool ShowsPartOf(const std::string& text, const std::string& secret) {
  for (size_t i = 0; i + 5 <= secret.size(); ++i)
    if (text.find(secret.substr(i, 5)) != std::string::npos) return true;
  return false;
}

// A user and password in ENDPOINT, with the characters that end a URL's
// parts, or a password so long that the setting is cut before its end (so
// the cut text holds no '@'): the node's line shows where the card goes, or
// a placeholder, and never 5 characters in a row of the user or the
// password; the cut is said by the key and the length.
TEST_F(KD112Test, TheNodesLineShowsNoPartOfTheEndpointsUserAndPassword) {
  korda::test::RefusingPort down;
  const std::string node = "127.0.0.1:" + std::to_string(down.port()) + "/integrationWSDL";
  std::string long_password;  // 250 letters, no run of 5 of them a word the console may hold
  for (unsigned i = 0, x = 12345; i < 250; ++i, x = x * 1103515245u + 12345u)
    long_password += static_cast<char>((x >> 16) % 2 ? 'A' + (x >> 17) % 26 : 'a' + (x >> 17) % 26);
  struct Case {
    std::string password;  // as written in ENDPOINT
    std::string shown;     // the node as the line shows it
  } cases[] = {
      {"Pw@rdSecret", "(ENDPOINT withheld: its host cannot be told from its user and password; write \"@\" in them "
                      "as %40)"},
      {"Pw/rdSecret", "http://" + node},
      {"Pw:rdSecret", "http://" + node},
      {"Pw%40rdSecret", "http://" + node},
      {long_password, "(ENDPOINT withheld: it is longer than the 254 characters read of it)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    Sql("DELETE FROM objects; DELETE FROM \"GeoObjects\";"
        "INSERT INTO objects VALUES (92, 'secret', 'S', '2016-03-01 12:30:45', '1', '0', '0', 1);"
        "INSERT INTO \"GeoObjects\" VALUES (192, 'secret', 7, NULL, NULL, 'd', 1, 1);");
    endpoint_ = "http://kduser:" + c.password + "@" + node;
    auto settings = Settings();
    settings["MAIN/DBGLEVEL"] = "5";  // every line there is
    Start(settings);
    ASSERT_TRUE(WaitFor([&] { return Count(Log(), "child: ") >= 3; }, seconds(180))) << Log();
    const std::string log = Log();
    EXPECT_EQ(1u, Count(log, "112 node " + c.shown + " does not take cards: call failed [")) << log;
    for (const std::string& secret : {std::string("kduser"), c.password, std::string("Pw@rdSecret")})
      EXPECT_FALSE(ShowsPartOf(log, secret)) << secret << "\n" << log;
    const std::string cut = "  Service:  Setting [SENDER] ENDPOINT is " + std::to_string(endpoint_.size()) +
                            " characters long: only its first 254 are read\n";
    // Read by the entry and again by the run: said once.
    EXPECT_EQ(endpoint_.size() > 254 ? 1u : 0u, Count(log, cut)) << log;
    EXPECT_EQ(endpoint_.size() > 254 ? 1u : 0u, Count(log, "characters long")) << log;
    program_->Stop(SIGKILL, seconds(10));
    program_.reset();
    fs::remove_all(dir_.File("savealarms"));
    fs::remove_all(dir_.File("workalarms"));
    fs::remove(dir_.File("kd112.log"));
  }
}

// A database that refuses: the program's line every pass, the driver's
// reason once, never the password.
TEST_F(KD112Test, ARefusingDatabaseIsSaidOnceWithTheDriversReason) {
  struct Case {
    const char* name;
    const char* password_key;
    std::string part_line;
  };
  const Case cases[] = {
      {"alarm database", "MAIN/AUTHUSERPASSWORD", "Not connect with database Trevin MCHS!"},
      {"product database", "KordaDB/KDAUTHUSERPASSWORD", "Not connect with database Korda DB ["},
  };
  const std::string wrong = "Wrong-Pw-" + std::to_string(getpid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM objects; DELETE FROM \"GeoObjects\";"
        "INSERT INTO objects VALUES (95, 'refusing', 'R', '2016-03-01 12:30:45', '1', '0', '0', 1);"
        "INSERT INTO \"GeoObjects\" VALUES (195, 'refusing', 7, NULL, NULL, 'd', 1, 1);");
    if (std::string(c.password_key) == "KordaDB/KDAUTHUSERPASSWORD") {
      // The poller has read the alarm and written its file.
      Spool("savealarms", "refusing.alm", 95, "refusing");
    }
    auto settings = Settings();
    settings[c.password_key] = wrong;
    Start(settings);
    ASSERT_TRUE(WaitFor([&] { return Count(Log(), c.part_line) >= 4; }, seconds(180))) << Log();
    const std::string log = Log();
    const std::string peer = "database '" + pg_.database1251 + "' at " + pg_.host + ":" + pg_.port;
    EXPECT_EQ(1u, Count(log, peer + ": connect failed: SQLSTATE 08001: ")) << log;
    EXPECT_NE(std::string::npos, log.find("password authentication failed")) << log;
    EXPECT_EQ(std::string::npos, log.find(wrong)) << log;
    EXPECT_LT(log.find(c.part_line), log.find("connect failed")) << log;
    program_->Stop(SIGKILL, seconds(10));
    program_.reset();
    fs::remove_all(dir_.File("savealarms"));
    fs::remove_all(dir_.File("workalarms"));
    fs::remove(dir_.File("kd112.log"));
  }
}

// Nothing listens on the database's port: the probe before the connect
// fails, and that is said as the connect's failure, once, with the port.
TEST_F(KD112Test, ADatabaseWhosePortIsClosedIsSaidOnce) {
  struct Case {
    const char* name;
    const char* port_key;
    std::string part_line;
  };
  korda::test::RefusingPort closed;
  const std::string at = pg_.host + ":" + std::to_string(closed.port());
  const Case cases[] = {
      {"alarm database", "MAIN/TREVINMCHSPORT", "Not connect with Server MCHS [" + at + "]!"},
      {"product database", "KordaDB/KDPORT", "Not connect with server [" + at + "]!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM objects; DELETE FROM \"GeoObjects\";"
        "INSERT INTO objects VALUES (96, 'closed', 'C', '2016-03-01 12:30:45', '1', '0', '0', 1);"
        "INSERT INTO \"GeoObjects\" VALUES (196, 'closed', 7, NULL, NULL, 'd', 1, 1);");
    auto settings = Settings();
    settings[c.port_key] = std::to_string(closed.port());
    Start(settings);
    ASSERT_TRUE(WaitFor([&] { return Count(Log(), c.part_line) >= 4; }, seconds(180))) << Log();
    const std::string log = Log();
    const std::string peer = "database '" + pg_.database1251 + "' at " + at;
    EXPECT_EQ(1u, Count(log, peer + ": connect failed: " + at + " does not answer\n")) << log;
    EXPECT_EQ(1u, Count(log, "connect failed")) << log;
    EXPECT_LT(log.find(c.part_line), log.find("connect failed")) << log;
    program_->Stop(SIGKILL, seconds(10));
    program_.reset();
    fs::remove_all(dir_.File("savealarms"));
    fs::remove_all(dir_.File("workalarms"));
    fs::remove(dir_.File("kd112.log"));
  }
}

TEST_F(KD112Test, AFailedLookupIsRetriedUntilTheTableIsBack) {
  Node112 node(NodeOptions());
  ASSERT_TRUE(node.ok()) << node.Log();
  endpoint_ = node.Endpoint();
  Sql("INSERT INTO objects VALUES (41, 'back', 'Back', '2016-03-01 12:30:45', '1', '0', '0', 1);"
      "INSERT INTO \"GeoObjects\" VALUES (71, 'back', 7, NULL, NULL, 'd', 1, 1);"
      "ALTER TABLE \"GeoObjects\" RENAME TO \"GeoObjectsAway\";");
  Start(Settings());
  ASSERT_TRUE(WaitFor([&] { return Log().find("Lookup of [back] failed") != std::string::npos; }, seconds(120)))
      << Log();
  EXPECT_EQ(0u, node.Cards().size());
  Sql("ALTER TABLE \"GeoObjectsAway\" RENAME TO \"GeoObjects\";");
  ASSERT_TRUE(node.WaitForCards(1, seconds(120))) << Log();
  ASSERT_TRUE(SpoolEmpty(seconds(60))) << Log();
  EXPECT_EQ(1u, node.Cards().size());
}

// The node answers one request at a time, half a second each: the kill comes
// with most of the twenty sends still waiting, and the node still answers
// the killed program's requests before those of its restart.
TEST_F(KD112Test, KilledInTheMiddleOfSendsEveryAlarmStillArrives) {
  Node112 node(NodeOptions({"--delay", "0.5"}));
  ASSERT_TRUE(node.ok()) << node.Log();
  endpoint_ = node.Endpoint();
  Sql("INSERT INTO objects SELECT g, 'k' || g, 'K' || g, '2016-03-01 12:30:45', '1', '0', '0', 1 "
      "FROM generate_series(1, 20) g;"
      "INSERT INTO \"GeoObjects\" SELECT 2000 + g, 'k' || g, 7, NULL, NULL, 'd', 0, 0 FROM generate_series(1, 20) g;");
  Start(Settings());
  ASSERT_TRUE(node.WaitForCards(2, seconds(120))) << Log();
  ASSERT_TRUE(FlagsReset(seconds(60))) << Log();
  program_->Stop(SIGKILL, seconds(10));
  program_.reset();
  Start(Settings());
  ASSERT_TRUE(WaitFor([&] {
    std::set<std::string> objects;
    for (auto& card : node.Cards()) objects.insert(card["nObjectId"]);
    return objects.size() == 20;
  }, seconds(240))) << Log();
  ASSERT_TRUE(SpoolEmpty(seconds(120))) << Log();
}

TEST_F(KD112Test, ASendTimeOutBelowASecondStillRetriesUntilTheNodeIsBack) {
  korda::test::RefusingPort down(korda::test::RefusingPort::kForServerUnderTest);
  endpoint_ = "http://127.0.0.1:" + std::to_string(down.port()) + "/integrationWSDL";
  Sql("INSERT INTO objects VALUES (81, 'short', 'Short', '2016-03-01 12:30:45', '1', '0', '0', 1);"
      "INSERT INTO \"GeoObjects\" VALUES (181, 'short', 7, NULL, NULL, 'd', 1, 1);");
  auto settings = Settings();
  settings["SENDER/SENDTIMEOUT"] = "500";
  Start(settings);
  // Taken as 30 s for the age limit (300 s): eight attempts (about one a
  // second) and several clean-up passes later the alarm is still in the spool.
  ASSERT_TRUE(WaitFor([&] { return Count(Log(), "Work with [") >= 8; }, seconds(180))) << Log();
  std::string log = Log();
  EXPECT_NE(std::string::npos, log.find("SENDTIMEOUT 500 is below 1000: alarms are tried for 300 s")) << log;
  EXPECT_EQ(0u, FilesIn(dir_.File("expired")));
  EXPECT_EQ(1u, FilesIn(dir_.File("savealarms")) + FilesIn(dir_.File("workalarms")));
  Node112Options options = NodeOptions();
  options.port = down.port();  // takes the held port over
  Node112 node(options);
  ASSERT_TRUE(node.ok()) << node.Log();
  ASSERT_TRUE(node.WaitForCards(1, seconds(120))) << Log();
  ASSERT_TRUE(SpoolEmpty(seconds(60))) << Log();
  EXPECT_EQ("81", node.Cards()[0]["nObjectId"]);
}

// Names that a worker holds, or that lie in workalarms already: one worker per
// name, the other copy renamed and sent later. A slow node answers after the
// clean-up's next pass, which must not start a second worker for files it
// restarted (back-dated past the restart age) or that a worker holds.
TEST_F(KD112Test, ABusyNameNeverGetsASecondWorker) {
  Node112 node(NodeOptions({"--delay", "7"}));
  ASSERT_TRUE(node.ok()) << node.Log();
  endpoint_ = node.Endpoint();
  Sql("INSERT INTO \"GeoObjects\" SELECT 190 + g, 'b' || g, 7, NULL, NULL, 'd', 1, 1 FROM generate_series(1, 4) g;");
  auto settings = Settings();
  settings["SENDER/RECEIVETIMEOUT"] = "120000";
  Start(settings);
  ASSERT_TRUE(Running(seconds(60))) << Log();
  const std::string held = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.alm";
  const std::string lying = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.alm";
  // In work without a worker: restarted by the clean-up (200 s old), or only
  // after a while (118 s: restarted once it passes 120 s).
  Spool("workalarms", held, 1, "b1", 200);
  Spool("workalarms", lying, 3, "b3", 118);
  // The same name as a file lying in work: the scan cannot move it there.
  Spool("savealarms", lying, 4, "b4");
  // The same name as a file a worker sends.
  ASSERT_TRUE(WaitFor([&] { return Log().find("workalarms\\" + held + "]") != std::string::npos; },
                      seconds(60)))
      << Log();
  Spool("savealarms", held, 2, "b2");
  ASSERT_TRUE(node.WaitForCards(4, seconds(240))) << Log();
  ASSERT_TRUE(SpoolEmpty(seconds(120))) << Log();
  // One worker per file: a second one would have logged its start too.
  EXPECT_EQ(4u, Count(Log(), "Work with [")) << Log();
  std::map<std::string, int> expected = {{"1", 1}, {"2", 1}, {"3", 1}, {"4", 1}};
  EXPECT_EQ(expected, CardsByObject(node)) << Log();
  EXPECT_EQ(0u, FilesIn(dir_.File("expired")) + FilesIn(dir_.File("damaged")));
}

TEST_F(KD112Test, ANodeThatNeverAnswersEndsTheAttemptAfterThirtySecondsAndItIsRetried) {
  korda::test::FaultNode node(CardFaultNode());
  ASSERT_TRUE(node.ok());
  StartWithOneAlarmFor(node.Endpoint("/never-answer"), "0");
  ASSERT_TRUE(WaitFor([&] { return Count(node.Requests(), "POST ") >= 1; }, seconds(120))) << Log();
  auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return Count(node.Requests(), "POST ") >= 2; }, seconds(120))) << Log();
  // The first attempt waited for its answer the whole 30 s before it ended.
  EXPECT_GE(std::chrono::steady_clock::now() - first, seconds(25));
  EXPECT_EQ(0u, FilesIn(dir_.File("expired")));
  EXPECT_EQ(1u, FilesIn(dir_.File("savealarms")) + FilesIn(dir_.File("workalarms")));
}

// A node that sends its answer's head and then a byte a second: the attempt
// ends RECEIVETIMEOUT after the send (not when the trickle would end, minutes
// later), fails as a time-out does and is tried again.
TEST_F(KD112Test, ATricklingAnswerEndsTheAttemptAtTheReceiveTimeOut) {
  korda::test::FaultNode node(CardFaultNode());
  ASSERT_TRUE(node.ok());
  StartWithOneAlarmFor(node.Endpoint("/trickle/1"), "5000");
  auto held = [&] {
    std::string seen = node.Requests();
    size_t at = seen.find("TRICKLE-END seconds=");
    return at == std::string::npos ? -1.0 : std::atof(seen.c_str() + at + 20);
  };
  ASSERT_TRUE(WaitFor([&] { return held() >= 0; }, seconds(120))) << Log();
  EXPECT_GE(held(), 4.0) << node.Requests();
  EXPECT_LE(held(), 5.0 + 20) << node.Requests();  // a margin for a loaded machine
  ASSERT_TRUE(WaitFor([&] { return Count(node.Requests(), "POST ") >= 2; }, seconds(120))) << Log();
  EXPECT_EQ(0u, FilesIn(dir_.File("expired")));
  EXPECT_EQ(1u, FilesIn(dir_.File("savealarms")) + FilesIn(dir_.File("workalarms")));
}

TEST_F(KD112Test, AThousandAlarmsWhileTheNodeIsDownRunAtMostSixtyFourWorkers) {
  // Every attempt fails at once (neither the node nor the product database
  // answers), and each failed worker waits 5 s before it ends.
  korda::test::RefusingPort down;
  endpoint_ = "http://127.0.0.1:" + std::to_string(down.port()) + "/integrationWSDL";
  auto settings = Settings();
  settings["KordaDB/KDPORT"] = std::to_string(down.port());
  // The fixed threads are counted before the alarms come, so that the
  // first workers are not taken for fixed threads.
  Start(settings);
  ASSERT_TRUE(Running(seconds(60))) << Log();
  int base = Threads(program_->pid());
  WaitFor([&] {  // until the fixed threads have all started
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int now = Threads(program_->pid());
    bool same = now == base;
    base = now;
    return same;
  }, seconds(30));
  const int alarms = 1000;
  for (int i = 0; i < alarms; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "%032d.alm", i);
    Spool("savealarms", name, 3000 + i, "t" + std::to_string(i));
  }
  int peak = 0;
  WaitFor([&] {
    peak = std::max(peak, Threads(program_->pid()));
    return Count(Log(), "Work with [") >= 300;
  }, seconds(120));
  EXPECT_GE(Count(Log(), "Work with ["), 300u) << Log();
  // At most 64 workers hold a slot at once, and far more than one does.
  size_t workers = PeakWorkersInLog(Log());
  EXPECT_LE(workers, 64u);
  EXPECT_GE(workers, 32u);
  // The fixed threads, the workers, and no more, but for workers that gave
  // back their slot and have not ended yet: a new worker may start in that
  // moment, which a busy machine draws out.
  const int ending = 8;
  EXPECT_LE(peak, base + 64 + ending) << "fixed threads " << base;
  EXPECT_GE(peak, base + 32) << "fixed threads " << base;
  program_->Stop(SIGKILL, seconds(10));
  program_.reset();
  EXPECT_EQ(static_cast<size_t>(alarms), FilesIn(dir_.File("savealarms")) + FilesIn(dir_.File("workalarms")));
  EXPECT_EQ(0u, FilesIn(dir_.File("expired")) + FilesIn(dir_.File("damaged")));
}

// Card ids with path characters stay out of every file name; the id goes
// into the archived copy without its control characters.
TEST_F(KD112Test, CardIdsWithPathCharactersStayOutOfNames) {
  struct Case {
    const char* id;
    const char* in_copy;  // the id's line of the copy
  } cases[] = {{"a\\b", "\nCARDID=a\\\\b\n"},
               // The line feed reaches the program as a blank or not at all.
               {"12\n13", "\nCARDID=12 ?13\n"}};
  int pid = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Node112 node(NodeOptions({"--card-id", c.id}));
    ASSERT_TRUE(node.ok()) << node.Log();
    endpoint_ = node.Endpoint();
    pid++;
    Sql("INSERT INTO objects VALUES (" + std::to_string(pid) + ", 'path" + std::to_string(pid) +
        "', 'Path', '2016-03-01 12:30:45', '1', '0', '0', 1);"
        "INSERT INTO \"GeoObjects\" VALUES (" + std::to_string(pid + 1000) + ", 'path" + std::to_string(pid) +
        "', 7, NULL, NULL, 'd', 1, 1);");
    fs::remove_all(dir_.File("archive"));
    Start(Settings());
    ASSERT_TRUE(node.WaitForCards(1, seconds(120))) << Log();
    ASSERT_TRUE(SpoolEmpty(seconds(60))) << Log();
    ASSERT_TRUE(WaitFor([&] { return FilesIn(dir_.File("archive")) == 1; }, seconds(60))) << Log();
    program_->Stop(SIGKILL, seconds(10));
    program_.reset();
    auto archived = FilesUnder(dir_.File("archive"));
    ASSERT_EQ(1u, archived.size());
    EXPECT_EQ(fs::path(dir_.File("archive/2016/3/1")), archived[0].parent_path());
    EXPECT_TRUE(std::regex_match(archived[0].filename().string(), std::regex("[0-9a-f]{32}\\.alm"))) << archived[0];
    std::string copy = korda::test::ReadFile(archived[0].string());
    EXPECT_TRUE(std::regex_search(copy, std::regex(c.in_copy))) << copy;
    // The copy, the settings and the log: nothing beside them.
    EXPECT_EQ(3u, FilesUnder(dir_.path()).size());
  }
}

// Pause holds the three fixed threads: no alarm is taken from the spool until
// continue. KD112_pgtest runs as a service of the stand-in service manager,
// from a folder holding its copy and its Setup.ini.
TEST_F(KD112Test, PauseHoldsTheAlarmsUntilContinue) {
  Node112 node(NodeOptions());
  ASSERT_TRUE(node.ok()) << node.Log();
  endpoint_ = node.Endpoint();
  Sql("INSERT INTO \"GeoObjects\" VALUES (201, 'p1', 7, NULL, NULL, 'd', 1, 1), (202, 'p2', 7, NULL, NULL, 'd', 1, 1);");
  TempDir root;
  std::string exe = dir_.File("KD112_pgtest");
  fs::copy_file(Env("KD112_PGTEST"), exe);
  WriteSetup(Settings());
  std::vector<std::string> env = {"KORDA_WINPORT_ROOT=" + root.path(), "TZ=Europe/Moscow", "PGCLIENTENCODING=WIN1251"};
  auto state = [&](const std::string& command) {
    return korda::test::ScState(RunProgram(Env("KORDA_SC"), {command, "KD112"}, dir_.path(), seconds(60), env));
  };
  // Whatever the test's end, the service ends with it.
  korda::test::ServiceEnd end(exe, dir_.path(), "KD112", env);
  ProcessResult install = RunProgram(exe, {"/install"}, dir_.path(), seconds(60), env);
  ASSERT_EQ(0, install.exit_status) << install.out << install.err;
  if (state("query") != "4 RUNNING") state("start");
  ASSERT_TRUE(WaitFor([&] { return state("query") == "4 RUNNING"; }, seconds(60))) << install.out;

  Sql("INSERT INTO objects VALUES (1, 'p1', 'P1', '2016-03-01 12:30:45', '1', '0', '0', 1);");
  ASSERT_TRUE(node.WaitForCards(1, seconds(120)));
  ASSERT_TRUE(SpoolEmpty(seconds(60)));

  ASSERT_EQ("7 PAUSED", state("pause"));
  Sql("INSERT INTO objects VALUES (2, 'p2', 'P2', '2016-03-01 12:30:45', '1', '0', '0', 1);");
  // Held for as long as the pause lasts (a running program sends within a
  // second or two, as above).
  EXPECT_FALSE(node.WaitForCards(2, seconds(8)));
  ASSERT_EQ("4 RUNNING", state("continue"));
  ASSERT_TRUE(node.WaitForCards(2, seconds(120)));
  EXPECT_EQ("2", node.Cards()[1]["nObjectId"]);
  // The card's stamp may still be in hand: the stop waits for it.
  state("stop");
  EXPECT_TRUE(WaitFor([&] { return state("query") == "1 STOPPED"; }, seconds(120)));
}

// The check points of the stop-pending reports in a service's history
// (korda_sc history), in order.
std::vector<int> StopPendingCheckpoints(const std::string& history) {
  std::vector<int> checkpoints;
  std::istringstream lines(history);
  for (std::string line; std::getline(lines, line);) {
    size_t at = line.find(" state=3 checkpoint=");
    if (at != std::string::npos) checkpoints.push_back(std::atoi(line.c_str() + at + 20));
  }
  return checkpoints;
}

// An orderly stop of the installed service while its cards are at a slow
// node (each answered 10 s after it came, longer than the stop's wait hint):
// the service reports stop-pending, its check point moving, until every card
// being sent has its answer, archive copy and stamp, and only then stopped;
// the start after it sends none of them again. One card through the service
// manager's stop, a burst of 30 through "/stop", which waits as long as the
// check point moves.
TEST_F(KD112Test, AStopLetsTheCardsBeingSentFinishAndTheNextStartSendsNoneAgain) {
  struct Case {
    int alarms;
    bool by_command;  // "/stop", else korda_sc stop
  } cases[] = {{1, false}, {30, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.alarms) + (c.by_command ? " by /stop" : " by korda_sc stop"));
    Node112 node(NodeOptions({"--delay", "10", "--concurrent", "1"}));
    ASSERT_TRUE(node.ok()) << node.Log();
    endpoint_ = node.Endpoint();
    const std::string n = std::to_string(c.alarms);
    Sql("DELETE FROM objects; DELETE FROM \"GeoObjects\";"
        "INSERT INTO objects SELECT g, 's' || g, 'S' || g, '2016-03-01 12:30:45', '1', '0', '0', 1 "
        "FROM generate_series(1, " + n + ") g;"
        "INSERT INTO \"GeoObjects\" SELECT 4000 + g, 's' || g, 7, NULL, NULL, 'd', 0, 0 FROM generate_series(1, " +
        n + ") g;");
    korda::test::InstalledService service(Env("KD112_PGTEST"), "KD112",
                                          {"TZ=Europe/Moscow", "PGCLIENTENCODING=WIN1251"});
    const fs::path folder = service.folder();
    ASSERT_NO_FATAL_FAILURE(InstallAndStart(service));

    // Every card at the node, none answered yet.
    ASSERT_TRUE(node.WaitForCards(c.alarms, seconds(120))) << service.Log();
    if (c.by_command) {
      ProcessResult stop = service.Run({"/stop"});
      EXPECT_EQ(0, stop.exit_status) << stop.out;
      EXPECT_NE(std::string::npos, stop.out.find("  Service:  Service is stopped!\n")) << stop.out;
    } else {
      EXPECT_EQ("3 STOP_PENDING", korda::test::ScState(service.Control("stop"))) << service.Log();
    }
    ASSERT_TRUE(WaitFor([&] { return service.State() == "1 STOPPED"; }, seconds(120))) << service.Log();
    // Stop-pending until then, its check point raised as the cards were
    // waited for.
    std::vector<int> checkpoints = StopPendingCheckpoints(service.Control("history").out);
    EXPECT_GE(checkpoints.size(), 3u) << service.Control("history").out;
    for (size_t i = 0; i + 1 < checkpoints.size(); ++i) EXPECT_LT(checkpoints[i], checkpoints[i + 1]);
    // Every card answered, archived with its id and stamped; nothing left to
    // send again.
    const std::string log = service.Log();
    EXPECT_EQ(0u, FilesIn(folder / "savealarms") + FilesIn(folder / "workalarms")) << log;
    std::vector<fs::path> archived = FilesUnder(folder / "archive");
    EXPECT_EQ(static_cast<size_t>(c.alarms), archived.size()) << log;
    for (const fs::path& copy : archived)
      EXPECT_TRUE(std::regex_match(copy.filename().string(), std::regex("[0-9a-f]{32}\\.alm10[0-9]{2}"))) << copy;
    EXPECT_EQ("0\n", Sql("SELECT count(*) FROM \"GeoObjects\" WHERE \"UTCLastUpdate\" IS NULL;"));
    EXPECT_EQ(1u, Count(log, "Service:  Waiting for ")) << log;
    EXPECT_EQ(0u, Count(log, "still in work")) << log;
    EXPECT_EQ(1u, Count(log, "Service is stopped!")) << log;
    EXPECT_LT(log.find("Service:  Waiting for "), log.find("Service is stopped!")) << log;

    // Started again, with one more alarm: its card comes, and no other again.
    ExpectEachObjectOnceAfterARestartWithOneMore(service, node, "s99", 4099, static_cast<size_t>(c.alarms + 1));
  }
}

// A node that takes the card and never answers: the stop waits for the
// attempt only until its answer time-out (RECEIVETIMEOUT), then the service
// stops, the alarm back in savealarms for the next start.
TEST_F(KD112Test, AStopWhileTheNodeNeverAnswersEndsAtTheReceiveTimeOut) {
  korda::test::FaultNode node(CardFaultNode());
  ASSERT_TRUE(node.ok());
  endpoint_ = node.Endpoint("/never-answer");
  Sql("INSERT INTO objects VALUES (86, 'silent', 'Silent', '2016-03-01 12:30:45', '1', '0', '0', 1);"
      "INSERT INTO \"GeoObjects\" VALUES (186, 'silent', 7, NULL, NULL, 'd', 1, 1);");
  korda::test::InstalledService service(Env("KD112_PGTEST"), "KD112",
                                        {"TZ=Europe/Moscow", "PGCLIENTENCODING=WIN1251"});
  const fs::path folder = service.folder();
  auto settings = Settings();
  settings["SENDER/RECEIVETIMEOUT"] = "4000";
  WriteSetup(settings, service.folder());
  ProcessResult install = service.Install();
  ASSERT_EQ(0, install.exit_status) << install.out << install.err;
  ASSERT_TRUE(WaitFor([&] { return Count(node.Requests(), "POST ") >= 1; }, seconds(120))) << service.Log();
  EXPECT_EQ("3 STOP_PENDING", korda::test::ScState(service.Control("stop"))) << service.Log();
  ASSERT_TRUE(WaitFor([&] { return service.State() == "1 STOPPED"; }, seconds(120))) << service.Log();
  const std::string log = service.Log();
  EXPECT_EQ(1u, Count(log, "does not take cards: call failed [")) << log;
  EXPECT_EQ(0u, Count(log, "still in work")) << log;
  EXPECT_EQ(1u, FilesIn(folder / "savealarms")) << log;
  EXPECT_EQ(0u, FilesIn(folder / "workalarms") + FilesIn(folder / "expired")) << log;
  EXPECT_EQ(1u, Count(node.Requests(), "POST ")) << log;  // none after the stop
}

// The poll pass in progress at a stop ends before the service reports
// stopped: its flag reset, held back by another session's lock on the
// table, goes through once the lock is let go, and the next start sends no
// alarm of it again. Paused, the stop resumes the poller for that.
TEST_F(KD112Test, AStopLetsThePollPassInProgressResetItsFlags) {
  for (bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "stopped while paused" : "stopped while running");
    Node112 node(NodeOptions());
    ASSERT_TRUE(node.ok()) << node.Log();
    endpoint_ = node.Endpoint();
    Sql("DELETE FROM objects; DELETE FROM \"GeoObjects\";"
        "INSERT INTO objects SELECT g, 'h' || g, 'H' || g, '2016-03-01 12:30:45', '1', '0', '0', 1 "
        "FROM generate_series(1, 3) g;"
        "INSERT INTO \"GeoObjects\" SELECT 5000 + g, 'h' || g, 7, NULL, NULL, 'd', 0, 0 FROM generate_series(1, 3) g;");
    // Reads go on under this lock; the poller's UPDATE waits for it.
    korda::test::Sql lock("DRIVER={PostgreSQL ANSI};SERVER=" + pg_.host + ";PORT=" + pg_.port +
                          ";DATABASE=" + pg_.database1251 + ";UID=" + db_->name() + ";PWD=" + db_->password() + ";");
    lock.Exec("BEGIN");
    lock.Exec("LOCK TABLE " + db_->name() + ".objects IN EXCLUSIVE MODE");
    auto reset_waits = [&] {
      return Sql("SELECT count(*) FROM pg_locks WHERE NOT granted AND relation = '" + db_->name() +
                 ".objects'::regclass;") != "0\n";
    };

    korda::test::InstalledService service(Env("KD112_PGTEST"), "KD112",
                                          {"TZ=Europe/Moscow", "PGCLIENTENCODING=WIN1251"});
    const fs::path folder = service.folder();
    ASSERT_NO_FATAL_FAILURE(InstallAndStart(service));

    // The pass has spooled the three and waits in its reset; the cards are
    // sent meanwhile, and none is in work any more.
    ASSERT_TRUE(WaitFor(reset_waits, seconds(120))) << service.Log();
    ASSERT_TRUE(node.WaitForCards(3, seconds(120))) << service.Log();
    ASSERT_TRUE(WaitFor([&] {
      return FilesIn(folder / "savealarms") + FilesIn(folder / "workalarms") == 0 && FilesIn(folder / "archive") == 3;
    }, seconds(120))) << service.Log();
    if (paused) {
      ASSERT_EQ("7 PAUSED", korda::test::ScState(service.Control("pause"))) << service.Log();
    }

    EXPECT_EQ("3 STOP_PENDING", korda::test::ScState(service.Control("stop"))) << service.Log();
    ASSERT_TRUE(WaitFor([&] { return Count(service.Log(), "Letting the poll pass in progress end") == 1; },
                        seconds(60))) << service.Log();
    // The reset still waits: so does the stop.
    EXPECT_TRUE(reset_waits());
    EXPECT_EQ("3 STOP_PENDING", service.State()) << service.Log();
    EXPECT_EQ("3\n", Sql("SELECT count(*) FROM objects WHERE alarm = 1;"));
    lock.Exec("COMMIT");
    ASSERT_TRUE(WaitFor([&] { return service.State() == "1 STOPPED"; }, seconds(120))) << service.Log();
    const std::string log = service.Log();
    EXPECT_EQ("0\n", Sql("SELECT count(*) FROM objects WHERE alarm = 1;")) << log;
    EXPECT_EQ(1u, Count(log, "Update is good!")) << log;
    EXPECT_EQ(0u, Count(log, "still runs")) << log;
    EXPECT_LT(log.find("Update is good!"), log.find("Service is stopped!")) << log;

    // Started again with one more alarm: its card comes, and none of the
    // three again.
    ExpectEachObjectOnceAfterARestartWithOneMore(service, node, "h99", 5099, 4);
  }
}

// A stop as the first file of a pass of 100 alarms appears in savealarms:
// the pass ends first, every flag reset, and after the next start each
// alarm reaches the node once.
TEST_F(KD112Test, AStopAsAPassOfAHundredBeginsSendsEachAlarmOnce) {
  Node112 node(NodeOptions({"--concurrent", "1"}));
  ASSERT_TRUE(node.ok()) << node.Log();
  endpoint_ = node.Endpoint();
  korda::test::InstalledService service(Env("KD112_PGTEST"), "KD112",
                                        {"TZ=Europe/Moscow", "PGCLIENTENCODING=WIN1251"});
  const fs::path folder = service.folder();
  const fs::path save = folder / "savealarms";
  ASSERT_NO_FATAL_FAILURE(InstallAndStart(service));
  ASSERT_TRUE(WaitFor([&] { return Count(service.Log(), "Connection with database Trevin MCHS is good!") > 0; },
                      seconds(60))) << service.Log();

  Sql("INSERT INTO \"GeoObjects\" SELECT 6000 + g, 'b' || g, 7, NULL, NULL, 'd', 0, 0 FROM generate_series(1, 100) g;"
      "INSERT INTO objects SELECT g, 'b' || g, 'B' || g, '2016-03-01 12:30:45', '1', '0', '0', 1 "
      "FROM generate_series(1, 100) g;");
  // Looked at every 2 ms (a pass of 100 takes far longer to write): the stop
  // must come while the pass writes, and a spin would take a core from the
  // service on a machine of two.
  auto first_file = [&] {
    std::error_code ignored;
    for (auto it = fs::directory_iterator(save, ignored); it != fs::directory_iterator(); ++it)
      if (it->path().extension() == ".alm") return true;
    return false;
  };
  const auto limit = std::chrono::steady_clock::now() + seconds(60);
  while (!first_file() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(first_file()) << service.Log();
  service.Control("stop");
  ASSERT_TRUE(WaitFor([&] { return service.State() == "1 STOPPED"; }, seconds(120))) << service.Log();
  EXPECT_EQ("0\n", Sql("SELECT count(*) FROM objects WHERE alarm = 1;")) << service.Log();
  EXPECT_EQ(0u, Count(service.Log(), "still runs")) << service.Log();

  ASSERT_EQ(0, service.Control("start").exit_status) << service.Log();
  ASSERT_TRUE(WaitFor([&] {
    return CardsByObject(node).size() == 100 && Sql("SELECT count(*) FROM objects WHERE alarm = 1;") == "0\n" &&
           FilesIn(save) + FilesIn(folder / "workalarms") == 0;
  }, seconds(240))) << service.Log();
  std::map<std::string, int> cards = CardsByObject(node);
  for (const auto& [object, count] : cards) EXPECT_EQ(1, count) << "object " << object;
  EXPECT_EQ(100u, FilesIn(folder / "archive"));
}

// "/stop" asks the service manager to stop the installed service and says
// what came of it: an error with the service left running, a stop (a paused
// service too) after which no process of it is left, a service already
// stopped, none installed. A console run ("/app") is no service: it goes on.
TEST_F(KD112Test, StopStopsTheInstalledServiceAndSaysWhatCameOfIt) {
  endpoint_ = "http://127.0.0.1:1/x";
  TempDir root;
  std::string exe = dir_.File("KD112_pgtest");
  fs::copy_file(Env("KD112_PGTEST"), exe);
  WriteSetup(Settings());
  std::vector<std::string> env = {"KORDA_WINPORT_ROOT=" + root.path(), "TZ=Europe/Moscow", "PGCLIENTENCODING=WIN1251"};
  auto state = [&](const std::string& command) {
    return korda::test::ScState(RunProgram(Env("KORDA_SC"), {command, "KD112"}, dir_.path(), seconds(60), env));
  };
  auto stop = [&](std::vector<std::string> more_env = {}) {
    more_env.insert(more_env.end(), env.begin(), env.end());
    return RunProgram(exe, {"/stop"}, dir_.path(), seconds(60), more_env);
  };
  const std::string console_line =
      "  Service:  A console run (\"/app\") is not stopped by \"/stop\": end it with Ctrl-C\n";
  korda::test::ServiceEnd end(exe, dir_.path(), "KD112", env);
  ProcessResult install = RunProgram(exe, {"/install"}, dir_.path(), seconds(60), env);
  ASSERT_EQ(0, install.exit_status) << install.out << install.err;
  if (state("query") != "4 RUNNING") state("start");
  ASSERT_TRUE(WaitFor([&] { return state("query") == "4 RUNNING"; }, seconds(60))) << install.out;

  ProcessResult refused = stop({"KORDA_WINPORT_FAULTS=OpenServiceA=5"});
  EXPECT_EQ(1, refused.exit_status) << refused.out;
  EXPECT_NE(std::string::npos,
            refused.out.find("  Service:  Service [KD112] is not stopped: error 5 (access denied)\n"))
      << refused.out;
  EXPECT_EQ(std::string::npos, refused.out.find("Service is stopped!")) << refused.out;
  EXPECT_EQ("4 RUNNING", state("query"));

  ASSERT_EQ("7 PAUSED", state("pause"));
  ProcessResult stopped = stop();
  EXPECT_EQ(0, stopped.exit_status) << stopped.out;
  EXPECT_NE(std::string::npos, stopped.out.find("  Service:  Service is stopped!\n")) << stopped.out;
  EXPECT_EQ(std::string::npos, stopped.out.find(console_line)) << stopped.out;
  EXPECT_EQ("1 STOPPED", state("query"));
  EXPECT_TRUE(WaitFor([&] { return korda::test::StandInProcesses(root.path()).empty(); }, seconds(60)));

  ProcessResult again = stop();
  EXPECT_EQ(0, again.exit_status) << again.out;
  EXPECT_NE(std::string::npos, again.out.find("  Service:  Service [KD112] is not running\n")) << again.out;
  EXPECT_NE(std::string::npos, again.out.find(console_line)) << again.out;
  EXPECT_EQ(std::string::npos, again.out.find("Service is stopped!")) << again.out;

  ASSERT_EQ(0, RunProgram(exe, {"/uninstall"}, dir_.path(), seconds(60), env).exit_status);
  Start(Settings());
  ASSERT_TRUE(Running(seconds(60))) << Log();
  ProcessResult none = stop();
  EXPECT_EQ(0, none.exit_status) << none.out;
  EXPECT_NE(std::string::npos, none.out.find("  Service:  Service [KD112] is not installed\n")) << none.out;
  EXPECT_NE(std::string::npos, none.out.find(console_line)) << none.out;
  EXPECT_EQ(std::string::npos, none.out.find("Service is stopped!")) << none.out;
  EXPECT_TRUE(program_->Running());
  EXPECT_EQ(std::string::npos, Log().find("Stopping service")) << Log();
}

// Started by the service manager in another folder, the service reads the
// Setup.ini beside its executable from its first line on: a whole one gives
// no error code, one without LAYERID its own code and no other.
TEST_F(KD112Test, AServiceReadsTheSettingsBesideItsExecutable) {
  endpoint_ = "http://127.0.0.1:1/x";
  struct Case {
    const char* left_out;  // nullptr: the whole file
    const char* code;
    const char* after_reading;  // a line the run prints after its own reading
  } cases[] = {{nullptr, nullptr, "KD112 thread is create!"}, {"KordaDB/LAYERID", "-24", "False!"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left_out ? c.left_out : "whole file");
    korda::test::InstalledService service(Env("KD112_PGTEST"), "KD112",
                                          {"TZ=Europe/Moscow", "PGCLIENTENCODING=WIN1251"});
    auto settings = Settings();
    if (c.left_out) settings.erase(c.left_out);
    WriteSetup(settings, service.folder());
    ProcessResult install = service.Install();
    ASSERT_EQ(0, install.exit_status) << install.out << install.err;
    ASSERT_TRUE(
        WaitFor([&] { return service.Log().find(c.after_reading) != std::string::npos; }, seconds(60)))
        << service.Log();
    EXPECT_TRUE(korda::test::OnlyErrorCode(service.Log(), c.code)) << service.Log();
    if (!c.code) {
      EXPECT_EQ("4 RUNNING", service.State());
    }
  }
}

// A service whose Setup.ini lacks a required key stops once, with the key's
// code in its status and its console log, and stays stopped: every look at
// it for 10 s finds it so, and a stop request is answered.
TEST_F(KD112Test, AServiceWithoutARequiredSettingStopsOnceWithItsCode) {
  endpoint_ = "http://127.0.0.1:1/x";
  korda::test::InstalledService service(Env("KD112_PGTEST"), "KD112",
                                        {"TZ=Europe/Moscow", "PGCLIENTENCODING=WIN1251"});
  auto settings = Settings();
  settings.erase("SENDER/SENDTIMEOUT");
  WriteSetup(settings, service.folder());
  ProcessResult install = service.Install();
  ASSERT_EQ(0, install.exit_status) << install.out << install.err;
  ASSERT_TRUE(WaitFor([&] { return service.State() == "1 STOPPED"; }, seconds(60))) << service.Log();
  // Each look at a failed service would start its restart.
  for (auto end = std::chrono::steady_clock::now() + seconds(10); std::chrono::steady_clock::now() < end;)
    service.State();
  korda::test::ServiceHistory history = korda::test::ReadServiceHistory(service.Control("history").out);
  EXPECT_LE(history.restarts, 3);
  // -19 as the 32-bit service-specific exit code.
  EXPECT_EQ(std::vector<std::string>({"win32=1066 specific=4294967277"}), history.stopped)
      << service.Control("history").out;
  EXPECT_EQ("1 STOPPED", service.State());
  EXPECT_NE(service.Control("query").out.find("  specific    4294967277 (-19)\n"), std::string::npos)
      << service.Control("query").out;
  EXPECT_NE(service.Log().find("Error code [-19]"), std::string::npos) << service.Log();
  ProcessResult stop = service.Control("stop");
  EXPECT_NE(stop.out.find("  state       1 STOPPED\n"), std::string::npos) << stop.out << stop.err;
  EXPECT_NE(stop.err.find("error 1062"), std::string::npos) << stop.err;  // not active; never 1061
}

// The settings table: every required key, one at a time.
TEST_F(KD112Test, EveryRequiredSettingHasItsCode) {
  struct Case {
    const char* key;
    const char* value;  // nullptr: left out
    int code;
  } cases[] = {
      {"SERVICE/INNER_NAME", nullptr, -1},      {"SERVICE/DISPLAY_NAME", nullptr, -2},
      {"SERVICE/EVENT_SOURCE", "", -3},         {"MAIN/DBGLEVEL", nullptr, -4},
      {"MAIN/READTIMEOUT", "", -5},             {"MAIN/TREVINMCHSSERVER", nullptr, -6},
      {"MAIN/TREVINMCHSPORT", nullptr, -7},     {"MAIN/TREVINMCHSDATABASE", nullptr, -8},
      {"SENDER/RECEIVETIMEOUT", nullptr, -17},  {"SENDER/CONNECTTIMEOUT", nullptr, -18},
      {"SENDER/SENDTIMEOUT", nullptr, -19},     {"KordaDB/KDSERVER", nullptr, -20},
      {"KordaDB/KDPORT", nullptr, -21},         {"KordaDB/TYPE", nullptr, -22},
      {"KordaDB/TYPE", "2", -22},               {"KordaDB/KDDATABASE", nullptr, -23},
      {"KordaDB/LAYERID", nullptr, -24},
  };
  endpoint_ = "http://127.0.0.1:1/x";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.value ? "=" + std::string(c.value) : " missing"));
    auto settings = Settings();
    if (c.value)
      settings[c.key] = c.value;
    else
      settings.erase(c.key);
    WriteSetup(settings);
    ProcessResult run = RunProgram(Env("KD112"), {"/app"}, dir_.path(), seconds(60));
    EXPECT_EQ(1, run.exit_status) << run.out << run.err;  // it could not start
    EXPECT_NE(std::string::npos, run.out.find("Error code [" + std::to_string(c.code) + "]\r\n")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("  Service:  False!\n")) << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("thread is create")) << run.out;
  }
}

TEST_F(KD112Test, DebugLevelZeroShowsOnlyTheAlwaysLinesAndFiveMakesDump) {
  endpoint_ = "http://127.0.0.1:1/x";
  auto settings = Settings();
  settings["MAIN/DBGLEVEL"] = "0";
  settings["MAIN/ALARMFIELD"] = "alarm;drop";
  Start(settings);
  ASSERT_TRUE(WaitFor(
      [&] {
        std::string log = Log();
        return log.find("ALARMFIELD [alarm;drop]") != std::string::npos &&
               log.find("KD112 thread is create!") != std::string::npos;
      },
      seconds(60)))
      << Log();
  std::string log = Log();
  EXPECT_NE(std::string::npos, log.find("  Service:  OK!\n"));
  EXPECT_NE(std::string::npos, log.find("  Service:  Trevin-mchs thread is create!\n"));
  EXPECT_NE(std::string::npos, log.find("  Service:  KD112 thread is create!\n"));
  EXPECT_EQ(std::string::npos, log.find("Starting service")) << log;
  EXPECT_EQ(std::string::npos, log.find("Connection with database")) << log;
  EXPECT_FALSE(fs::exists(dir_.File("dump")));
  program_->Stop(SIGKILL, seconds(10));
  program_.reset();

  settings["MAIN/DBGLEVEL"] = "5";
  WriteSetup(settings);
  ProcessResult run = RunProgram(Env("KD112"), {"/stop"}, dir_.path(), seconds(60));
  EXPECT_EQ(0, run.exit_status);
  EXPECT_TRUE(fs::is_directory(dir_.File("dump")));
  EXPECT_NE(std::string::npos, run.out.find("Stopping service ...")) << run.out;
}

// The SOAP bodies a FaultNode recorded, in order.
std::vector<std::string> RequestBodies(const std::string& recorded) {
  std::vector<std::string> bodies;
  size_t at = recorded.find("POST ");
  while (at != std::string::npos) {
    size_t next = recorded.find("\nPOST ", at);
    std::string request = recorded.substr(at, next == std::string::npos ? std::string::npos : next - at);
    size_t head_end = request.find("\r\n\r\n");
    if (head_end != std::string::npos) bodies.push_back(request.substr(head_end + 4));
    at = next == std::string::npos ? next : next + 1;
  }
  return bodies;
}

// Every control character that XML forbids (U+0000 cannot stand in a
// database text; the windows-1251 database has no U+FFFE or U+FFFF).
std::vector<int> ForbiddenInDatabaseTexts() {
  std::vector<int> codes;
  for (int c = 1; c < 0x20; ++c)
    if (c != '\t' && c != '\n' && c != '\r') codes.push_back(c);
  return codes;
}

TEST_F(KD112Test, TextsWithCharactersXmlForbidsReachTheNodeAsAStrictParserReadsThem) {
  FaultNode node(CardFaultNode());
  ASSERT_TRUE(node.ok());
  endpoint_ = node.Endpoint("ok");
  // One row for each forbidden character, in the name, the fire ports and
  // the geo-object's description; one with tab, LF and CR, which stay.
  std::map<std::string, std::pair<std::string, std::string>> expected;  // nObjectId -> location, incident
  std::string rows, objects;
  for (int c : ForbiddenInDatabaseTexts()) {
    std::string n = std::to_string(c), id = std::to_string(100 + c);
    rows += std::string(rows.empty() ? "" : ",") + "(" + id + ", 'city_j" + n + "', 'Na' || chr(" + n +
            ") || 'me" + n + "', '2016-03-01 12:30:45', 'p' || chr(" + n + ") || '" + n + "', '0', '0', 1)";
    objects += std::string(objects.empty() ? "" : ",") + "(" + std::to_string(1000 + c) + ", 'j" + n +
               "', 7, NULL, NULL, 'D' || chr(" + n + ") || 'x', 1, 1)";
    expected[id] = {"Name" + n, kPrefixUtf8 + "Name" + n + kPortWordUtf8 + "p" + n + "\nDx"};
  }
  rows += ", (200, 'city_tab', 'Ta' || chr(9) || 'b', '2016-03-01 12:30:45', 'p' || chr(9) || 'q', '0', '0', 1)";
  objects += ", (2000, 'tab', 7, NULL, NULL, 'x' || chr(9) || 'y' || chr(10) || 'z' || chr(13) || 'w', 1, 1)";
  expected["200"] = {"Ta\tb", kPrefixUtf8 + "Ta\tb" + kPortWordUtf8 + "p\tq\nx\ty\nz\rw"};
  Sql("INSERT INTO objects VALUES " + rows + "; INSERT INTO \"GeoObjects\" VALUES " + objects + ";");
  Start(Settings());

  ASSERT_TRUE(FlagsReset(seconds(60))) << Log();
  ASSERT_TRUE(SpoolEmpty(seconds(180))) << Log();
  std::vector<std::string> bodies = RequestBodies(node.Requests());
  ASSERT_EQ(expected.size(), bodies.size()) << Log();
  std::set<std::string> seen;
  for (const std::string& body : bodies) {
    korda::test::StrictXml xml = korda::test::ParseStrictXml(body);
    ASSERT_TRUE(xml.ok) << xml.error << "\n" << body;
    std::string id = xml.First("nObjectId");
    SCOPED_TRACE(id);
    ASSERT_TRUE(expected.count(id)) << body;
    EXPECT_EQ(expected[id].first, xml.First("strAdditionalLocationInfo"));
    EXPECT_EQ(expected[id].second, xml.First("strIncidentDescription"));
    seen.insert(id);
  }
  EXPECT_EQ(expected.size(), seen.size());
  // Every object was stamped: the card went out and was answered.
  EXPECT_EQ(std::to_string(expected.size()) + "\n",
            Sql("SELECT count(*) FROM \"GeoObjects\" WHERE \"UTCLastUpdate\" IS NOT NULL;"));
}

TEST_F(KD112Test, AKeyAndTextsAsLongAsTheirColumnsAreCardedWhole) {
  Node112 node(NodeOptions());
  ASSERT_TRUE(node.ok()) << node.Log();
  endpoint_ = node.Endpoint();
  // OriginId is varchar(255); NAME and DESCR come from columns as wide as
  // the poller reads (1023 characters).
  const std::string jid = std::string(250, 'J') + "12345";
  const std::string name = std::string(1020, 'n') + "END";
  const std::string descr = std::string(1020, 'd') + "END";
  Sql("ALTER TABLE objects ALTER descr TYPE varchar(1023), ALTER fireportsprot TYPE varchar(1023);"
      "INSERT INTO objects VALUES (5, 'city_" + jid + "', '" + name + "', '2016-03-01 12:30:45', '" + descr +
      "', '0', '0', 1), (6, 'city_short', 'Short', '2016-03-01 12:30:45', '2', '0', '0', 1);"
      "INSERT INTO \"GeoObjects\" VALUES (42, '" + jid + "', 7, NULL, NULL, 'long', 1, 1),"
      " (43, 'short', 7, NULL, NULL, 'short', 1, 1);");
  Start(Settings());

  ASSERT_TRUE(node.WaitForCards(2, seconds(120))) << Log();
  ASSERT_TRUE(FlagsReset(seconds(60))) << Log();
  ASSERT_TRUE(SpoolEmpty(seconds(120))) << Log();
  std::map<std::string, int> objects = CardsByObject(node);
  EXPECT_EQ((std::map<std::string, int>{{"5", 1}, {"6", 1}}), objects) << Log();
  for (auto& card : node.Cards()) {
    if (card["nObjectId"] != "5") continue;
    EXPECT_EQ(name, card["strAdditionalLocationInfo"]);
    EXPECT_EQ(kPrefixUtf8 + name + kPortWordUtf8 + descr + "\nlong", card["strIncidentDescription"]);
  }
  EXPECT_EQ("2\n", Sql("SELECT count(*) FROM \"GeoObjects\" WHERE \"UTCLastUpdate\" = '2016-03-01 09:30:45';"));
  EXPECT_EQ(0u, FilesIn(dir_.File("damaged")));
}

TEST_F(KD112Test, AJidCutInTheFileThatFindsNoObjectGoesToDamaged) {
  Node112 node(NodeOptions());
  ASSERT_TRUE(node.ok()) << node.Log();
  endpoint_ = node.Endpoint();
  // Longer than any column the poller reads: written by something else.
  fs::path file = Spool("savealarms", "dddddddddddddddddddddddddddddddd.alm", 9, std::string(1100, 'k'));
  Start(Settings());
  ASSERT_TRUE(WaitFor([&] { return FilesIn(dir_.File("damaged")) == 1; }, seconds(120))) << Log();
  EXPECT_TRUE(fs::exists(dir_.File("damaged/dddddddddddddddddddddddddddddddd.alm")));
  EXPECT_NE(std::string::npos, Log().find("No object of the cut JID [")) << Log();
  ASSERT_TRUE(SpoolEmpty(seconds(60))) << Log();
  EXPECT_EQ(0u, node.Cards().size());
}

TEST_F(KD112Test, ARefusedStampPrintsOneLineAtDebugLevelOne) {
  Node112 node(NodeOptions());
  ASSERT_TRUE(node.ok()) << node.Log();
  endpoint_ = node.Endpoint();
  Sql("ALTER TABLE \"GeoObjects\" ADD CONSTRAINT no_stamp CHECK (\"UTCLastUpdate\" IS NULL);"
      "INSERT INTO objects VALUES (5, 'city_refused', 'R', '2016-03-01 12:30:45', '1', '0', '0', 1);"
      "INSERT INTO \"GeoObjects\" VALUES (42, 'refused', 7, NULL, NULL, 'd', 1, 1);");
  Start(Settings());  // DBGLEVEL 1
  ASSERT_TRUE(node.WaitForCards(1, seconds(120))) << Log();
  ASSERT_TRUE(WaitFor([&] { return Log().find("update of geo-object [refused] failed: SQLSTATE 23514") !=
                                   std::string::npos; },
                      seconds(60)))
      << Log();
  // The full diagnostics (the server's message) stay at level 5.
  EXPECT_EQ(std::string::npos, Log().find("no_stamp")) << Log();
}

}  // namespace
