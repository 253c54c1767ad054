// KD112's parts that need no database or 112 node: statements as text (the
// alarm database's Firebird forms included), alarm files, text cleaning,
// the card's texts and limits, the directory walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frame/service_hooks.h"
#include "services/KD112/alarm_file.h"
#include "services/KD112/alarm_text.h"
#include "services/KD112/card_sender.h"
#include "services/KD112/geo_stamp.h"
#include "services/KD112/integration_proxy.h"
#include "services/KD112/poller.h"
#include "services/KD112/settings.h"
#include "services/KD112/spool.h"
#include "services/KD112/trevin_dialect.h"
#include "services/KD112/walk_directory.h"
#include "testsupport.h"

using korda::test::ReadFile;
using korda::test::TempDir;
using korda::test::WriteFile;

namespace {

class Environment : public ::testing::Environment {
 public:
  void SetUp() override { InitializeCriticalSectionAndSpinCount(&TraceLock, 1000); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

// Runs in folder as the working directory, restoring the old one after.
class InFolder {
 public:
  explicit InFolder(const std::string& folder) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

TEST(AlarmStatements, TheAlarmDatabaseGetsItsOwnDialect) {
  EXPECT_EQ(2, kTrevinConnectionKind);
  EXPECT_EQ(
      "Select ID,JID,DESCR,DTREG,FIREPORTSPROT,LAT,LON from OBJECTS where JID is not NULL and ALARM = 1 "
      "order by DESCR ROWS 100",
      AlarmSelectStatement("ALARM", kTrevinRowLimit, 100));
  EXPECT_EQ("Update OBJECTS SET ALARM = 0 where ID in (5\n)", AlarmResetStatement("ALARM", {5}));
  EXPECT_EQ("Update OBJECTS SET ALARM = 0 where ID in (5\n, 6\n, 70\n)", AlarmResetStatement("ALARM", {5, 6, 70}));
  EXPECT_EQ(3000, PollPause(0));
  EXPECT_EQ(3000, PollPause(-5));
  EXPECT_EQ(500, PollPause(500));
}

TEST(ProductStatements, BothKindsWithAndWithoutSchema) {
  EXPECT_EQ(
      "Select \"UTCLastUpdate\" as dd,\"Id\",\"Description\",\"Latitude\",\"Longitude\" from dbo.\"GeoObjects\" "
      "where \"OriginId\" = CAST(? as varchar(255)) and \"LayerId\" = 7",
      GeoObjectLookupStatement(0, "dbo", 7));
  EXPECT_EQ(
      "Select \"UTCLastUpdate\" as dd,\"Id\",\"Description\",\"Latitude\",\"Longitude\" from \"GeoObjects\" "
      "where \"OriginId\" = CAST(? as text) and \"LayerId\" = -3",
      GeoObjectLookupStatement(1, "", -3));
  EXPECT_EQ("", GeoObjectLookupStatement(2, "dbo", 7));
  EXPECT_EQ("set dateformat YMD UPDATE dbo.\"GeoObjects\" SET \"UTCLastUpdate\"=?,\"OriginData\"=? where \"Id\"=?",
            GeoObjectUpdateStatement(0, "dbo"));
  EXPECT_EQ("UPDATE \"s 1\".\"GeoObjects\" SET \"UTCLastUpdate\"=?,\"OriginData\"=? where \"Id\"=?",
            GeoObjectUpdateStatement(1, "\"s 1\""));
  EXPECT_EQ(
      "Select \"ReceiveTimeUTC\",\"SavedTimeUTC\"  from dbo.\"CurrentOperations\" where \"Operation\" = "
      "CAST(? as varchar(255))",
      HeartbeatSelectStatement(0, "dbo"));
  EXPECT_EQ(
      "set dateformat YMD UPDATE dbo.\"CurrentOperations\" SET \"ReceiveTimeUTC\"=?,\"SavedTimeUTC\"=? where "
      "\"Operation\" = CAST(? as varchar(255))",
      HeartbeatUpdateStatement(0, "dbo"));
  EXPECT_EQ(
      "UPDATE \"CurrentOperations\" SET \"ReceiveTimeUTC\"=?,\"SavedTimeUTC\"=? where \"Operation\" = "
      "CAST(? as text)",
      HeartbeatUpdateStatement(1, ""));
}

TEST(SettingForms, ColumnAndSchemaNamesThatMayGoIntoStatements) {
  struct Case {
    const char* text;
    bool column, schema;
  } cases[] = {
      {"ALARM", true, true},         {"_flag2", true, true},      {"", false, true},
      {"2flag", false, false},       {"a b", false, false},       {"x;drop", false, false},
      {"A = 1 or 1", false, false},  {"\"My Schema\"", false, false}, {"\"kd.s\"", false, true},
      {"\"a\"\"b\"", false, false},  {"\"\"", false, false},      {"dbo.x", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.column, IsPlainColumnName(c.text));
    EXPECT_EQ(c.schema, IsSchemaName(c.text));
  }
}

TEST(TextCleaning, EraseAllAndTheTwoCharacterSets) {
  EXPECT_EQ("1234", EraseAll("city_1234", "city_"));
  EXPECT_EQ("1234", EraseAll("city_12city_34", "city_"));
  EXPECT_EQ("cicity_ty_1", EraseAll("cicity_ty_1", ""));
  EXPECT_EQ("1", EraseAll("cicity_ty_1", "city_"));  // searched again from the start
  EXPECT_EQ("ab", RemoveSpecialCharacters("!a?&@:%'\"/^*+-b"));
  EXPECT_EQ("a@b", RemoveDescriptionCharacters("!a?&@:%'\"/^*+-b"));
  // windows-1251 Cyrillic and the sign No (0xB9) pass.
  EXPECT_EQ("\xD8\xEA\xEE\xEB\xE0 \xB9 5", RemoveSpecialCharacters("\xD8\xEA\xEE\xEB\xE0: \xB9 5"));
}

TEST(CardTexts, IncidentDescriptionTimeOutsAndCardIdsInNames) {
  std::string expected = std::string(
                             "\xD1\xF0\xE0\xE1\xEE\xF2\xE0\xEB\xE0 \xF1\xE8\xE3\xED\xE0\xEB\xE8\xE7\xE0\xF6\xE8\xFF "
                             "\xED\xE0 \xEE\xE1\xFA\xE5\xEA\xF2\xE5: ") +
                         "School 5\xEF\xEE \xEF\xEE\xF0\xF2\xE0\xEC" + "1,2\nCorpsA store";
  EXPECT_EQ(expected, IncidentDescription("School 5", "1,2", " Corps/A: store! "));

  struct Timeout {
    int ms, seconds;
  } timeouts[] = {{30000, 30}, {1999, 1}, {1000, 1}, {999, 1}, {1, 1}, {0, 30}, {-5, 30}};
  for (const Timeout& t : timeouts) EXPECT_EQ(t.seconds, TimeoutSeconds(t.ms)) << t.ms;

  struct Limit {
    int send_timeout;
    unsigned seconds;
  } limits[] = {{30000, 300}, {60000, 600}, {10000, 100}, {120000, 1200}, {999, 300}, {0, 300}, {-1, 300}};
  for (const Limit& l : limits) EXPECT_EQ(l.seconds, AgeLimitSeconds(l.send_timeout)) << l.send_timeout;

  struct Id {
    const char* id;
    const char* in_name;
  } ids[] = {{"4711", "4711"}, {"0", "0"},       {"12345678901234567890", "12345678901234567890"},
             {"", ""},         {"../x", ""},     {"a\\b", ""},
             {"12\n13", ""},   {"-5", ""},       {"123456789012345678901", ""}};
  for (const Id& i : ids) EXPECT_EQ(i.in_name, ArchiveCardId(i.id)) << i.id;
}

// Whether any 5 characters in a row of secret stand in text.
bool ShowsPartOf(const std::string& text, const std::string& secret) {
  if (secret.size() < 5) return text.find(secret) != std::string::npos;
  for (size_t i = 0; i + 5 <= secret.size(); ++i)
    if (text.find(secret.substr(i, 5)) != std::string::npos) return true;
  return false;
}

// The console's ENDPOINT is the engine's own reading of it without the user
// and password, or the placeholder where the engine would take part of a
// password for the host or the path; no 5 characters in a row of a user or
// password ever show.
TEST(CardNode, TheEndpointIsShownWithoutAnyPartOfItsUserAndPassword) {
  const std::string long_password(200, 'q');
  struct Case {
    std::string endpoint;
    std::string shown;  // empty: the placeholder
    std::vector<std::string> secrets;
  } cases[] = {
      {"http://kduser:Pw@rdSecret@node.local:8080/integrationWSDL", "", {"kduser", "Pw@rdSecret"}},
      {"http://kduser:Pw/rdSecret@node.local:8080/integrationWSDL", "http://node.local:8080/integrationWSDL",
       {"kduser", "Pw/rdSecret"}},
      {"http://kduser:Pw:rdSecret@node.local:8080/integrationWSDL", "http://node.local:8080/integrationWSDL",
       {"kduser", "Pw:rdSecret"}},
      {"http://kduser:Pw%40rdSecret@node.local:8080/integrationWSDL", "http://node.local:8080/integrationWSDL",
       {"kduser", "Pw%40rdSecret", "Pw@rdSecret"}},
      {"http://kduser:Pw#rdSecret@node.local/x", "http://node.local/x", {"kduser", "Pw#rdSecret"}},
      {"http://kduser:Pw?rdSecret@node.local/x", "http://node.local/x", {"kduser", "Pw?rdSecret"}},
      // A '/' and an '@' in the password: the engine's host "rd", its path
      // the rest of the password.
      {"http://kduser:Pw@rd/Secret@node.local/x", "", {"kduser", "Pw@rd/Secret"}},
      {"http://kduser:Pw/rd@Secret@node.local/x", "", {"kduser", "Pw/rd@Secret"}},
      // No user: the engine takes the whole text for its host.
      {"http://:PwrdSecret@node.local/x", "", {"PwrdSecret"}},
      {"http://@node.local/x", "", {}},
      {"http://kduser@node.local:8080/x", "http://node.local:8080/x", {"kduser"}},
      {"kduser:PwrdSecret@node.local:8080/x", "node.local:8080/x", {"kduser", "PwrdSecret"}},
      {"http://kduser:" + long_password + "@node.local:8080/x", "http://node.local:8080/x",
       {"kduser", long_password}},
      {"http://node.local:8080/integrationWSDL", "http://node.local:8080/integrationWSDL", {}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    const std::string shown = EndpointShown(c.endpoint.c_str());
    if (c.shown.empty() && !c.endpoint.empty()) {
      EXPECT_EQ(kEndpointWithheld, shown);
    } else {
      EXPECT_EQ(c.shown, shown);
      // What the engine itself connects to.
      integrationSoapProxy engine;
      soap_set_endpoint(&engine, c.endpoint.c_str());
      EXPECT_EQ(std::string(engine.endpoint), shown);
    }
    for (const std::string& secret : c.secrets) EXPECT_FALSE(ShowsPartOf(shown, secret)) << shown;
  }
  EXPECT_FALSE(ShowsPartOf(kEndpointWithheld, "Pw@rdSecret"));
  EXPECT_EQ("", EndpointShown(nullptr));
}

// Every key is read whole up to its buffer (254 characters); a longer value
// is cut to it, said by its key and length (never its text) once per
// process, and a cut ENDPOINT is never shown: what the cut took away may
// have held the '@' that ends its password.
TEST(SettingsReading, AValueLongerThanItsBufferIsCutAndSaidByKeyAndLength) {
  TempDir dir;
  InFolder in(dir.path());
  const std::string password(250, 'k');
  const std::string endpoint = "http://kduser:" + password + "@node.local:8080/x";  // 282 characters
  const std::string host254(254, 'h'), password255(255, 'p'), huge(40000, 'x');
  auto write = [&](const std::string& trevin_password, const std::string& node) {
    WriteFile(dir.File("Setup.ini"),
              "[SERVICE]\nINNER_NAME=KD112\nDISPLAY_NAME=KD112\nEVENT_SOURCE=KD112\n"
              "[MAIN]\nDBGLEVEL=1\nREADTIMEOUT=500\nTREVINMCHSSERVER=" + host254 +
              "\nTREVINMCHSPORT=5432\nTREVINMCHSDATABASE=trevin\nAUTHUSERPASSWORD=" + trevin_password +
              "\nJDOMAIN=" + huge + "\nALARMFIELD=alarm\n"
              "[SENDER]\nENDPOINT=" + node + "\nRECEIVETIMEOUT=" + std::string(300, '7') +
              "\nCONNECTTIMEOUT=5000\nSENDTIMEOUT=30000\n"
              "[KordaDB]\nKDSERVER=db\nKDPORT=5432\nTYPE=1\nKDDATABASE=korda\nLAYERID=7\n");
  };
  write(password255, endpoint);
  ASSERT_EQ(0, loadparams());
  EXPECT_EQ(host254, Settings.TREVINMCHSSERVER);  // fills its buffer: whole, not said
  EXPECT_EQ(password255.substr(0, 254), Settings.AUTHUSERPASSWORD);
  EXPECT_EQ(endpoint.substr(0, 254), Settings.ENDPOINT);
  EXPECT_TRUE(Settings.ENDPOINTCUT);
  EXPECT_EQ(std::vector<std::string>({
                "Setting [MAIN] AUTHUSERPASSWORD is 255 characters long: only its first 254 are read",
                "Setting [MAIN] JDOMAIN is at least 32767 characters long: only its first 254 are read",
                "Setting [SENDER] ENDPOINT is 282 characters long: only its first 254 are read",
                "Setting [SENDER] RECEIVETIMEOUT is 300 characters long: only its first 254 are read",
            }),
            NewCutSettingLines());
  EXPECT_EQ(kCutEndpointWithheld, EndpointShown(Settings.ENDPOINT, Settings.ENDPOINTCUT));
  EXPECT_FALSE(ShowsPartOf(kCutEndpointWithheld, password));
  // Read again, as a service's run does: nothing said twice; a value cut to
  // another length is said again.
  ASSERT_EQ(0, loadparams());
  EXPECT_EQ(std::vector<std::string>(), NewCutSettingLines());
  write(password255 + "p", endpoint);
  ASSERT_EQ(0, loadparams());
  EXPECT_EQ(std::vector<std::string>(
                {"Setting [MAIN] AUTHUSERPASSWORD is 256 characters long: only its first 254 are read"}),
            NewCutSettingLines());
  // Short enough again: the endpoint is shown as before.
  write(password255 + "p", "http://kduser:pw@node.local:8080/x");
  ASSERT_EQ(0, loadparams());
  EXPECT_FALSE(Settings.ENDPOINTCUT);
  EXPECT_EQ("http://node.local:8080/x", EndpointShown(Settings.ENDPOINT, Settings.ENDPOINTCUT));
}

TEST(GeoDocument, OneKeyWithTheRegistrationTime) {
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\" standalone=\"yes\"?>\n<data>\n  <info>\n"
      "    <key name=\"\xC4\xE0\xF2\xE0 \xEE\xE1\xED\xEE\xE2\xEB\xE5\xED\xE8\xFF\" code=\"Update\">"
      "2016-03-01 09:30:45</key>\n  </info>\n</data>\n",
      GeoDocument("2016-03-01 09:30:45"));
}

class AlarmFileTest : public testing::Test {
 protected:
  TempDir dir_;
  InFolder in_{dir_.path()};

  std::vector<std::string> Saved() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.File("savealarms")))
      names.push_back(entry.path().filename().string());
    return names;
  }
};

TEST_F(AlarmFileTest, WrittenInOrderUnderANewNameAndReadBack) {
  ALARMRECORD record;
  record.PID = 12;
  record.JID = "a1";
  record.NAME = "School";
  record.DESCR = "1,2";
  record.DTREG = "2016-03-01 09:30:45";
  record.LNG = 37.6;
  record.LAT = -0.5;
  ASSERT_EQ(1, WriteAlarmFile(record));
  ASSERT_EQ(1, WriteAlarmFile(record));
  std::vector<std::string> names = Saved();
  ASSERT_EQ(2u, names.size());
  EXPECT_NE(names[0], names[1]);
  for (const std::string& name : names) EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{32}\\.alm"))) << name;
  std::string path = dir_.File("savealarms/" + names[0]);
  EXPECT_EQ("[MAIN]\nPID=12\nJID=a1\nNAME=School\nDESCR=1,2\nDTREG=2016-03-01 09:30:45\nLNG=37.60000\nLAT=-0.50000\n",
            ReadFile(path));

  record.CARDID = "0";
  ASSERT_EQ(1, WriteAlarmFile(record, (dir_.path() + "/copy.alm").c_str()));
  EXPECT_NE(std::string::npos, ReadFile(dir_.File("copy.alm")).find("DTREG=2016-03-01 09:30:45\nCARDID=0\nLNG="));

  auto read = ReadAlarmFile(path.c_str());
  ASSERT_TRUE(read);
  EXPECT_EQ(12, read->PID);
  EXPECT_EQ("a1", read->JID);
  EXPECT_EQ("School", read->NAME);
  EXPECT_EQ("1,2", read->DESCR);
  EXPECT_EQ("2016-03-01 09:30:45", read->DTREG);
  EXPECT_DOUBLE_EQ(37.6, read->LNG);
  EXPECT_DOUBLE_EQ(-0.5, read->LAT);
  EXPECT_EQ("", read->CARDID);
}

TEST_F(AlarmFileTest, ALineFeedInATextCannotAddAKey) {
  ALARMRECORD record;
  record.PID = 3;
  record.JID = "j";
  record.NAME = "n\nDTREG=1999-01-01 00:00:00";
  record.DESCR = "x\r\nDTREG=2000-01-01 00:00:00";
  record.DTREG = "2016-03-01 09:30:45";
  ASSERT_EQ(1, WriteAlarmFile(record));
  auto read = ReadAlarmFile(dir_.File("savealarms/" + Saved()[0]).c_str());
  ASSERT_TRUE(read);
  EXPECT_EQ("2016-03-01 09:30:45", read->DTREG);
  EXPECT_EQ("n DTREG=1999-01-01 00:00:00", read->NAME);
}

TEST_F(AlarmFileTest, FilesWithoutARequiredKeyAreNoAlarm) {
  struct Case {
    const char* text;
    bool alarm;
  } cases[] = {
      {"[MAIN]\nPID=12\nJID=a1\nDTREG=2016-03-01 09:30:45\n", true},
      {"[MAIN]\nPID=\nJID=a1\nDTREG=2016-03-01 09:30:45\n", false},
      {"[MAIN]\nJID=a1\nDTREG=2016-03-01 09:30:45\n", false},
      {"[MAIN]\nPID=1\nDTREG=2016-03-01 09:30:45\n", false},
      {"[MAIN]\nPID=1\nJID=a1\nDTREG=\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFile(dir_.File("f.alm"), c.text);
    auto read = ReadAlarmFile((dir_.path() + "/f.alm").c_str());
    EXPECT_EQ(c.alarm, read != nullptr);
    if (read) {
      EXPECT_EQ("", read->NAME);
      EXPECT_EQ(0, read->LNG);
    }
  }
}

TEST_F(AlarmFileTest, FieldsAsLongAsTheColumnsTheyComeFromAreReadWhole) {
  // The poller reads at most 1023 characters of a column; a longer JID (a
  // file from elsewhere) is cut and marked.
  struct Case {
    size_t length;
    size_t kept;
    bool cut;
  } cases[] = {{254, 254, false}, {255, 255, false}, {256, 256, false}, {1023, 1023, false},
               {1024, 1024, true}, {3000, 1024, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    ALARMRECORD record;
    record.PID = 1;
    record.JID = std::string(c.length, 'j');
    record.NAME = std::string(c.length, 'n');
    record.DESCR = std::string(c.length, 'd');
    record.DTREG = "2016-03-01 09:30:45";
    ASSERT_EQ(1, WriteAlarmFile(record, (dir_.path() + "/long.alm").c_str()));
    auto read = ReadAlarmFile((dir_.path() + "/long.alm").c_str());
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(c.kept, 'j'), read->JID);
    EXPECT_EQ(std::string(c.kept, 'n'), read->NAME);
    EXPECT_EQ(std::string(c.kept, 'd'), read->DESCR);
    EXPECT_EQ(c.cut, read->JIDCUT);
    EXPECT_EQ("2016-03-01 09:30:45", read->DTREG);
  }
}

void Collect(const char* path, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(path); }

TEST_F(AlarmFileTest, TheWalkGivesSubfoldersFirstAndOnlyMatchingFiles) {
  std::filesystem::create_directories(dir_.File("savealarms/x"));
  WriteFile(dir_.File("savealarms/a.alm"), "a");
  WriteFile(dir_.File("savealarms/b.txt"), "b");
  WriteFile(dir_.File("savealarms/x/c.alm"), "c");
  std::vector<std::string> seen;
  EXPECT_EQ(1, WalkDirectory("savealarms\\*.alm", Collect, 1, &seen));
  ASSERT_EQ(2u, seen.size());
  EXPECT_TRUE(std::regex_search(seen[0], std::regex("savealarms\\\\x\\\\c\\.alm$"))) << seen[0];
  EXPECT_TRUE(std::regex_search(seen[1], std::regex("savealarms\\\\a\\.alm$"))) << seen[1];
}

}  // namespace
