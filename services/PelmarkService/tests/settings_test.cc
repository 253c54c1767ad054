// Setup.ini and LOADFILE, read in a folder of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "services/PelmarkService/load_school_file.h"
#include "services/PelmarkService/school_data.h"
#include "services/PelmarkService/settings.h"
#include "setup_ini.h"
#include "testsupport.h"

namespace {

using korda::test::TempDir;
using korda::test::WriteFile;

using korda::test::IniKey;

const IniKey kKeys[] = {
    {"SERVICE", "INNER_NAME", "Pelmark", -1},
    {"SERVICE", "DISPLAY_NAME", "Pelmark display", -2},
    {"SERVICE", "EVENT_SOURCE", "PelmarkSource", -3},
    {"MAIN", "DBGLEVEL", "1", -4},
    {"MAIN", "READTIMEOUT", "250", -5},
    {"MAIN", "SCHOOLSERVER", "school.local", -6},
    {"MAIN", "SCHOOLPORT", "8080", -7},
    {"MAIN", "LISTSCHOOLPATH", "/list", -8},
    {"MAIN", "INFOSCHOOLPATH", "/info/", -9},
    {"MAIN", "PERIODSCHOOLPATH1", "/p1/", 0},
    {"MAIN", "PERIODSCHOOLPATH2", "/p2/", 0},
    {"MAIN", "USERNAME", "reader", 0},
    {"MAIN", "USERPASSWORD", "pa;ss", 0},
    {"MAIN", "USELOADFILE", "1", -9},
    {"MAIN", "RECEIVETIMEOUT", "3000", -10},
    {"MAIN", "CONNECTTIMEOUT", "4000", -11},
    {"MAIN", "SENDTIMEOUT", "5000", -12},
    {"MAIN", "USESSL", "1", 0},
    {"MAIN", "USECOUNT", "1", 0},
    {"MAIN", "LOADFILE", "schools.txt", 0},
    {"MAIN", "CLIENTSERTIFICATE", "client.pem", 0},
    {"SENDER", "KDSERVER", "10.1.2.4", -13},
    {"SENDER", "KDPORT", "5432", -14},
    {"SENDER", "TYPE", "1", -15},
    {"SENDER", "KDDATABASE", "korda", -16},
    {"SENDER", "KDAUTHUSERNAME", "writer", 0},
    {"SENDER", "KDAUTHUSERPASSWORD", "secret2", 0},
    {"SENDER", "KDSCHEMA", "kd", 0},
    {"SENDER", "LAYERID", "3", -14},
};

// Setup.ini with every key; skip leaves one out, empty gives it no value.
std::string SetupIni(const std::string& skip = "", const std::string& empty = "", const std::string& dbglevel = "1") {
  return korda::test::IniText(kKeys, skip, empty, dbglevel);
}

class InFolder : public korda::test::InTempFolder {
 protected:
  static void SetUpTestSuite() { CreateSchoolLocks(); }
  void SetUp() override {
    InTempFolder::SetUp();
    Settings = PELMARKSETTINGS();
    gloaddata.clear();
  }
};

TEST_F(InFolder, EveryKeyIsRead) {
  WriteFile(dir_.File("Setup.ini"), SetupIni());
  ASSERT_EQ(loadparams(), 0);
  const PELMARKSETTINGS& s = Settings;
  EXPECT_STREQ(s.ServiceName, "Pelmark");
  EXPECT_STREQ(s.DisplayName, "Pelmark display");
  EXPECT_STREQ(s.EventSource, "PelmarkSource");
  EXPECT_EQ(s.DbgLevel, 1);
  EXPECT_EQ(s.ReadTimeout, 250);
  EXPECT_STREQ(s.SchoolServer, "school.local");
  EXPECT_EQ(s.SchoolPort, 8080);
  EXPECT_STREQ(s.ListSchoolPath, "/list");
  EXPECT_STREQ(s.InfoSchoolPath, "/info/");
  EXPECT_STREQ(s.PeriodSchoolPath1, "/p1/");
  EXPECT_STREQ(s.PeriodSchoolPath2, "/p2/");
  EXPECT_STREQ(s.UserName, "reader");
  EXPECT_STREQ(s.UserPassword, "pa;ss");  // no inline comments
  EXPECT_EQ(s.UseLoadFile, 1);
  EXPECT_EQ(s.ReceiveTimeout, 3000);
  EXPECT_EQ(s.ConnectTimeout, 4000);
  EXPECT_EQ(s.SendTimeout, 5000);
  EXPECT_EQ(s.UseSsl, 1);
  EXPECT_EQ(s.UseCount, 1);
  EXPECT_STREQ(s.LoadFile, "schools.txt");
  EXPECT_STREQ(s.ClientCertificate, "client.pem");
  EXPECT_STREQ(s.KdServer, "10.1.2.4");
  EXPECT_EQ(s.KdPort, 5432);
  EXPECT_EQ(s.KdType, 1);
  EXPECT_STREQ(s.KdDatabase, "korda");
  EXPECT_STREQ(s.KdAuthUserName, "writer");
  EXPECT_STREQ(s.KdAuthUserPassword, "secret2");
  EXPECT_STREQ(s.KdSchema, "kd");
  EXPECT_EQ(s.LayerId, 3);
}

TEST_F(InFolder, AMissingOrEmptyRequiredKeyGivesItsCode) {
  for (const IniKey& key : kKeys) {
    for (bool empty : {false, true}) {
      SCOPED_TRACE(std::string(key.name) + (empty ? " empty" : " missing"));
      WriteFile(dir_.File("Setup.ini"), empty ? SetupIni("", key.name) : SetupIni(key.name));
      EXPECT_EQ(loadparams(), key.code);
    }
  }
  EXPECT_EQ(::unlink("Setup.ini"), 0);
  EXPECT_EQ(loadparams(), -1);
}

TEST_F(InFolder, OptionalNumbersDefaultToZero) {
  std::string text = SetupIni("USESSL");
  WriteFile(dir_.File("Setup.ini"), text.replace(text.find("USECOUNT=1"), 10, "USECOUNT=x"));
  ASSERT_EQ(loadparams(), 0);
  EXPECT_EQ(Settings.UseSsl, 0);
  EXPECT_EQ(Settings.UseCount, 0);
}

TEST_F(InFolder, DebugLevelFiveAloneCreatesTheDumpFolder) {
  struct stat st;
  for (const char* level : {"0", "4", "6"}) {
    SCOPED_TRACE(level);
    WriteFile(dir_.File("Setup.ini"), SetupIni("", "", level));
    loadparams();
    EXPECT_NE(stat(dir_.File("dump").c_str(), &st), 0);
  }
  WriteFile(dir_.File("Setup.ini"), SetupIni("", "", "5"));
  loadparams();
  ASSERT_EQ(stat(dir_.File("dump").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(InFolder, LoadFileLines) {
  std::snprintf(Settings.LoadFile, kSettingChars, "lists\\schools.txt");  // a Windows path
  ASSERT_EQ(mkdir(dir_.File("lists").c_str(), 0700), 0);
  WriteFile(dir_.File("lists/schools.txt"),
            "5<=>SCH-5\n"                  // two pieces: skipped
            "7<=>SCH-7<=>note 7<=>extra\n"  // four pieces: the first three
            "8<=><=>empty origin\n"         // kept, with an empty OriginId
            "7<=>SCH-7b<=>again\n"          // a repeated id: ignored
            "x<=>SCH-X<=>not a number\n"    // id 0
            "9 <=> SCH 9 <=> blanks\r\n"    // CR LF removed, blanks kept
            "no separator at all\n");
  EXPECT_EQ(LoadSchoolFile(), 0);
  ASSERT_EQ(gloaddata.size(), 4u);
  EXPECT_EQ(gloaddata.count(5), 0u);
  EXPECT_EQ(gloaddata[7].originId, "SCH-7");
  EXPECT_EQ(gloaddata[7].note, "note 7");
  EXPECT_EQ(gloaddata[8].originId, "");
  EXPECT_EQ(gloaddata[0].originId, "SCH-X");
  EXPECT_EQ(gloaddata[9].originId, " SCH 9 ");
  EXPECT_EQ(gloaddata[9].note, " blanks");

  // Read again at the next pass: a changed line keeps the first record.
  WriteFile(dir_.File("lists/schools.txt"), "7<=>CHANGED<=>n\n11<=>SCH-11<=>n\n");
  LoadSchoolFile();
  EXPECT_EQ(gloaddata[7].originId, "SCH-7");
  EXPECT_EQ(gloaddata[11].originId, "SCH-11");

  // No file, or no LOADFILE setting: nothing changes.
  ASSERT_EQ(unlink(dir_.File("lists/schools.txt").c_str()), 0);
  EXPECT_EQ(LoadSchoolFile(), 0);
  Settings.LoadFile[0] = '\0';
  EXPECT_EQ(LoadSchoolFile(), 0);
  EXPECT_EQ(gloaddata.size(), 5u);
}

}  // namespace
