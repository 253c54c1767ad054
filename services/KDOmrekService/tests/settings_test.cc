// Setup.ini and the record-number file, read in a folder of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "services/KDOmrekService/settings.h"
#include "setup_ini.h"
#include "testsupport.h"

namespace {

using korda::test::TempDir;
using korda::test::WriteFile;

using korda::test::IniKey;

// Each test writes a Setup.ini made from this table, calls loadparams and checks its return code
// and the global Settings. The last field is the code expected when that key is missing or empty,
// and 0 marks a key that may lack. LoadRecordNumbers takes its file name from Settings and adds to
// the global RecordNumbers, so it is called after loadparams. File names are relative, so
// everything happens in the test's working folder.
const IniKey kKeys[] = {
    {"SERVICE", "INNER_NAME", "KDOmrek", -1},
    {"SERVICE", "DISPLAY_NAME", "KDOmrek display", -2},
    {"SERVICE", "EVENT_SOURCE", "KDOmrekSource", -3},
    {"MAIN", "DBGLEVEL", "1", -4},
    {"MAIN", "READTIMEOUT", "250", -5},
    {"MAIN", "TREVINOMREKSERVER", "10.1.2.3", -6},
    {"MAIN", "TREVINOMREKPORT", "1433", -7},
    {"MAIN", "TREVINOMREKDATABASE", "omrek", -8},
    {"MAIN", "AUTHUSERNAME", "reader", 0},
    {"MAIN", "AUTHUSERPASSWORD", "secret", 0},
    {"MAIN", "USELOADFILE", "1", -9},
    {"MAIN", "LOADFILE", "numbers.txt", 0},
    {"SENDER", "KDSERVER", "10.1.2.4", -10},
    {"SENDER", "KDPORT", "5432", -11},
    {"SENDER", "TYPE", "1", -12},
    {"SENDER", "KDDATABASE", "korda", -13},
    {"SENDER", "KDAUTHUSERNAME", "writer", 0},
    {"SENDER", "KDAUTHUSERPASSWORD", "secret2", 0},
    {"SENDER", "KDSCHEMA", "kd", 0},
    {"SENDER", "LAYERID", "7", -14},
};

// Setup.ini with every key; skip leaves one out, empty gives it no value.
std::string SetupIni(const std::string& skip = "", const std::string& empty = "", const std::string& dbglevel = "1") {
  return korda::test::IniText(kKeys, skip, empty, dbglevel);
}

class InFolder : public korda::test::InTempFolder {
 protected:
  void SetUp() override {
    InTempFolder::SetUp();
    // Both globals outlive a test. LoadRecordNumbers adds to the set without emptying it, so
    // numbers from an earlier test in the same process would remain.
    Settings = OMREKSETTINGS();
    RecordNumbers.clear();
  }
};

TEST_F(InFolder, EveryKeyIsRead) {
  WriteFile(dir_.File("Setup.ini"), SetupIni());
  ASSERT_EQ(loadparams(), 0);
  const OMREKSETTINGS& s = Settings;
  EXPECT_STREQ(s.ServiceName, "KDOmrek");
  EXPECT_STREQ(s.DisplayName, "KDOmrek display");
  EXPECT_EQ(s.DbgLevel, 1);
  EXPECT_EQ(s.ReadTimeout, 250);
  EXPECT_STREQ(s.TrevinOmrekServer, "10.1.2.3");
  EXPECT_EQ(s.TrevinOmrekPort, 1433);
  EXPECT_STREQ(s.TrevinOmrekDatabase, "omrek");
  EXPECT_STREQ(s.AuthUserName, "reader");
  EXPECT_STREQ(s.AuthUserPassword, "secret");
  EXPECT_EQ(s.UseLoadFile, 1);
  EXPECT_STREQ(s.LoadFile, "numbers.txt");
  EXPECT_STREQ(s.KdServer, "10.1.2.4");
  EXPECT_EQ(s.KdPort, 5432);
  EXPECT_EQ(s.KdType, 1);
  EXPECT_STREQ(s.KdDatabase, "korda");
  EXPECT_STREQ(s.KdAuthUserName, "writer");
  EXPECT_STREQ(s.KdAuthUserPassword, "secret2");
  EXPECT_STREQ(s.KdSchema, "kd");
  EXPECT_EQ(s.LayerId, 7);
}

// For an optional key the expected 0 is also the code of success, so one comparison serves both
// kinds: without KDPORT the result is -11, without KDSCHEMA it is 0. Settings is not reset between
// the rounds, and for that reason the codes alone are compared.
TEST_F(InFolder, AMissingOrEmptyRequiredKeyGivesItsCodeAndOptionalKeysMayLack) {
  for (const IniKey& key : kKeys) {
    for (bool empty : {false, true}) {
      SCOPED_TRACE(std::string(key.name) + (empty ? " empty" : " missing"));
      WriteFile(dir_.File("Setup.ini"), empty ? SetupIni("", key.name) : SetupIni(key.name));
      EXPECT_EQ(loadparams(), key.code);
    }
  }
}

// SetUp has cleared Settings, so these values can come from this call alone, although it returned
// an error.
TEST_F(InFolder, WithoutLayerIdEveryOtherValueIsStillRead) {
  WriteFile(dir_.File("Setup.ini"), SetupIni("LAYERID"));
  EXPECT_EQ(loadparams(), -14);
  EXPECT_STREQ(Settings.KdSchema, "kd");
  EXPECT_EQ(Settings.KdType, 1);
}

TEST_F(InFolder, DebugLevelFiveAloneCreatesTheDumpFolder) {
  struct stat st;
  // These levels come before 5 because a dump folder, once made, would stay and fail their check.
  for (const char* level : {"0", "4", "6", "10"}) {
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

// The code is that of INNER_NAME: an absent file looks like one that lacks its first required key.
TEST_F(InFolder, NoSetupFileStopsAtTheServiceName) {
  EXPECT_EQ(loadparams(), -1);
}

TEST_F(InFolder, RecordNumbersFollowAtoiRulesAndTheSetOnlyGrows) {
  WriteFile(dir_.File("Setup.ini"), SetupIni());
  ASSERT_EQ(loadparams(), 0);
  // The repeated 12 is held once, and a line without a leading number counts as 0, so 0 joins the
  // set.
  WriteFile(dir_.File("numbers.txt"), "12\n12\nletters\n");
  LoadRecordNumbers();
  EXPECT_EQ(RecordNumbers, (std::set<int32_t>{0, 12}));

  // Leading blanks and a plus sign are accepted and reading stops after the digits, giving 7. The
  // number too large for 32 bits is expected as 2147483647. The 0 and 12 come from the first load.
  WriteFile(dir_.File("numbers.txt"), "  +7 trailing\r\n-3\n99999999999\n");
  LoadRecordNumbers();
  EXPECT_EQ(RecordNumbers, (std::set<int32_t>{-3, 0, 7, 12, 2147483647}));

  // A file that is gone leaves the set as it was.
  ASSERT_EQ(unlink(dir_.File("numbers.txt").c_str()), 0);
  LoadRecordNumbers();
  EXPECT_EQ(RecordNumbers.size(), 5u);
}

TEST_F(InFolder, RecordFileWithWindowsPathIsFound) {
  WriteFile(dir_.File("Setup.ini"), SetupIni());
  ASSERT_EQ(loadparams(), 0);
  ASSERT_EQ(mkdir(dir_.File("lists").c_str(), 0700), 0);
  WriteFile(dir_.File("lists/numbers.txt"), "41\n");
  // Replaces the name that loadparams stored. On a POSIX system a backslash is an ordinary
  // character in a file name, so the file is found only if it is turned into a slash.
  std::snprintf(Settings.LoadFile, sizeof Settings.LoadFile, "lists\\numbers.txt");
  LoadRecordNumbers();
  EXPECT_EQ(RecordNumbers, (std::set<int32_t>{41}));
}

}  // namespace
