// loadparams against Global.ini files of the test's own: every code, the
// optional keys, the flag and THREADCOUNT rules, the server line.
#include "services/KDRadiation/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "frame/service_hooks.h"
#include "platform/win32/win32.h"
#include "tests/support/testsupport.h"

namespace {

// One line of the ini file, with the value as text because the reader does its own conversion.
struct Key {
  std::string section, name, value;
};

// Every key, in the order of the file.
std::vector<Key> FullIni() {
  // Keys of one section must stay together, since Ini() writes a header whenever the section
  // differs from that of the key before. USER and PASSWORD occur under both Korda and FTP_ADDRESS,
  // so a name alone does not identify a key.
  return {
      {"SERVICE", "INNER_NAME", "KDRadiationTest"}, {"SERVICE", "DISPLAY_NAME", "KDRadiation test"},
      {"SERVICE", "QUEUEOFREQUESTS", "kdr_requests"}, {"SERVICE", "QUEUEOFLOGS", "kdr_logs"},
      {"SERVICE", "QUEUEOFURL", "kdr_url"},         {"Korda", "SERVERIP", "127.0.0.1"},
      {"Korda", "PORT", "5432"},                    {"Korda", "DATABASE", "korda"},
      {"Korda", "USER", "kd"},                      {"Korda", "PASSWORD", "secret"},
      {"Korda", "TYPE", "1"},                       {"Korda", "SCHEME", "public"},
      {"Korda", "LAYERID", "17"},                   {"OTHER", "DEVICEWITHOUTPREFIXLEN", "8"},
      {"OTHER", "DEBUG", "0"},                      {"OTHER", "THREADCOUNT", "3"},
      {"OTHER", "ISSLEEPOPERATION", "1"},           {"OTHER", "ISTRANSACTION", "1"},
      {"FTP_ADDRESS", "FTPIP", "127.0.0.1"},        {"FTP_ADDRESS", "FTPPORT", "2121"},
      {"FTP_ADDRESS", "FTPDIR", "in"},              {"FTP_ADDRESS", "FTPFILES", "*.txt"},
      {"FTP_ADDRESS", "SAVEDIR", "archive"},        {"FTP_ADDRESS", "USER", "ftpuser"},
      {"FTP_ADDRESS", "PASSWORD", "ftppass"},       {"FTP_ADDRESS", "TIMEOUT", "60000"},
      {"FTP_ADDRESS", "LEVEL1", "25"},              {"FTP_ADDRESS", "LEVEL2", "50"},
      {"FTP_ADDRESS", "GMT", "2.5"},
  };
}

// A change of one key: a new value, or (nullopt) the key left out.
struct Change {
  std::string section, name;
  // An empty string is not nullopt: it keeps the line but with nothing after the equals sign.
  std::optional<std::string> value;
};

// Builds the file text from FullIni() with the changes laid over it. If several changes name the
// same key the last one wins; a change that matches no key is silently ignored, so a misspelt name
// leaves the full file.
std::string Ini(const std::vector<Change>& changes) {
  std::string text, section;
  for (const Key& key : FullIni()) {
    std::optional<std::string> value = key.value;
    for (const Change& change : changes) {
      if (change.section == key.section && change.name == key.name) value = change.value;
    }
    if (key.section != section) {
      section = key.section;
      text += "[" + section + "]\r\n";
    }
    // Tests whether the optional is set, not whether the text is empty: QUEUEOFLOGS changed to ""
    // gives "QUEUEOFLOGS=", while nullopt writes no line at all.
    if (value) text += key.name + "=" + *value + "\r\n";
  }
  return text;
}

// loadparams takes no path, so each test runs inside a temporary directory that holds its own
// Global.ini. The global Settings is not reset here: values from one load are still there at the
// next, and in the next test.
class SettingsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitializeCriticalSection(&TraceLock); }
  void SetUp() override {
    // getcwd returns the buffer it was given on success and null on failure, so comparing with
    // old_ checks the call before the directory is left.
    ASSERT_EQ(getcwd(old_, sizeof old_), old_);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  // Runs before dir_ is destroyed, so the process is no longer inside the directory when it goes.
  void TearDown() override { ASSERT_EQ(chdir(old_), 0); }

  // Starts from the full file each time, so changes do not add up over calls. Returns the code of
  // loadparams: 1 when it succeeds, negative for a key it refuses.
  int Load(const std::vector<Change>& changes) {
    korda::test::WriteFile(dir_.File("Global.ini"), Ini(changes));
    return loadparams();
  }

  korda::test::TempDir dir_;
  char old_[4096];
};

struct CodeCase {
  std::vector<Change> changes;
  int code;
};

// Codes are not unique: -9 stands for both TYPE and FTPIP, and -10 for both LAYERID and FTPPORT.
TEST_F(SettingsTest, EveryRequiredKeyHasItsCodeAndEmptyCountsAsMissing) {
  const std::vector<CodeCase> cases = {
      {{}, 1},
      {{{"SERVICE", "QUEUEOFREQUESTS", std::nullopt}}, -1},
      // Empty is missing, whatever follows.
      {{{"SERVICE", "QUEUEOFLOGS", ""}}, -2},
      {{{"SERVICE", "QUEUEOFURL", std::nullopt}}, -3},
      {{{"Korda", "SERVERIP", ""}}, -4},
      {{{"Korda", "PORT", std::nullopt}}, -5},
      {{{"Korda", "DATABASE", std::nullopt}}, -6},
      {{{"Korda", "USER", std::nullopt}}, -7},
      {{{"Korda", "PASSWORD", ""}}, -8},
      {{{"Korda", "TYPE", std::nullopt}}, -9},
      // No measurement could be written: refused like a missing TYPE.
      {{{"Korda", "TYPE", "2"}}, -9},
      {{{"Korda", "TYPE", "0"}}, 1},
      {{{"Korda", "LAYERID", std::nullopt}}, -10},
      {{{"OTHER", "DEVICEWITHOUTPREFIXLEN", std::nullopt}}, -32},
      {{{"OTHER", "DEBUG", ""}}, -33},
      {{{"FTP_ADDRESS", "FTPIP", std::nullopt}}, -9},
      {{{"FTP_ADDRESS", "FTPPORT", ""}}, -10},
      {{{"FTP_ADDRESS", "TIMEOUT", std::nullopt}}, -11},
      {{{"FTP_ADDRESS", "LEVEL1", std::nullopt}}, -12},
      {{{"FTP_ADDRESS", "LEVEL2", std::nullopt}}, -13},
      {{{"FTP_ADDRESS", "GMT", ""}}, -14},
      // The first missing key in file order decides.
      {{{"FTP_ADDRESS", "FTPIP", std::nullopt}, {"SERVICE", "QUEUEOFLOGS", std::nullopt}}, -2},
      // Optional keys never stop the reader.
      {{{"Korda", "SCHEME", std::nullopt},
        {"OTHER", "THREADCOUNT", std::nullopt},
        {"OTHER", "ISSLEEPOPERATION", std::nullopt},
        {"OTHER", "ISTRANSACTION", std::nullopt},
        {"FTP_ADDRESS", "FTPDIR", std::nullopt},
        {"FTP_ADDRESS", "FTPFILES", std::nullopt},
        {"FTP_ADDRESS", "SAVEDIR", std::nullopt},
        {"FTP_ADDRESS", "USER", std::nullopt},
        {"FTP_ADDRESS", "PASSWORD", std::nullopt}},
       1},
  };
  // The full file is loaded first, so Settings already holds good values when the later cases run.
  // A missing key must still give its code, whatever an earlier load left behind.
  for (const CodeCase& c : cases) {
    // Only the first change labels a failure: the case with two missing keys shows as FTPIP,
    // though its -2 comes from QUEUEOFLOGS.
    std::string what = c.changes.empty() ? "full" : c.changes[0].name;
    EXPECT_EQ(Load(c.changes), c.code) << what;
  }
}

TEST_F(SettingsTest, KeepsTextsAndNumbers) {
  ASSERT_EQ(Load({}), 1);
  EXPECT_STREQ(GetQueueOfRequests(), "kdr_requests");
  EXPECT_STREQ(GetServerIp(), "127.0.0.1");
  EXPECT_EQ(GetPort(), 5432);
  EXPECT_EQ(GetDbType(), 1);
  EXPECT_STREQ(GetScheme(), "public");
  EXPECT_EQ(GetLayerId(), 17);
  EXPECT_EQ(GetDeviceWithoutPrefixLen(), 8);
  EXPECT_EQ(GetFtpPort(), 2121);
  EXPECT_STREQ(GetFtpDir(), "in");
  EXPECT_STREQ(GetFtpFiles(), "*.txt");
  EXPECT_STREQ(GetSaveDir(), "archive");
  EXPECT_STREQ(GetFtpUser(), "ftpuser");
  EXPECT_STREQ(GetFtpPassword(), "ftppass");
  EXPECT_EQ(GetTimeout(), 60000);
  EXPECT_EQ(GetLevel1(), 25);
  EXPECT_EQ(GetLevel2(), 50);
  EXPECT_DOUBLE_EQ(GetGmt(), 2.5);  // a decimal point, whatever the locale

  // The caller owns the returned object. The checks on its fields are EXPECT, which do not leave
  // the test, so the delete below is reached even when one fails.
  DBPARAMS* params = NewDbParams();
  ASSERT_NE(params, nullptr);
  EXPECT_STREQ(params->server, "127.0.0.1");
  EXPECT_EQ(params->port, 5432);
  EXPECT_EQ(params->type, 1);
  EXPECT_STREQ(params->user, "kd");
  EXPECT_STREQ(params->password, "secret");
  EXPECT_STREQ(params->database, "korda");
  EXPECT_STREQ(params->schema, "public");
  delete params;

  // Optional texts that are left out are empty, not the earlier file's.
  ASSERT_EQ(Load({{"Korda", "SCHEME", std::nullopt}, {"FTP_ADDRESS", "FTPDIR", std::nullopt}}), 1);
  // The load before this one had set "public" and "in", so empty texts here show that the reader
  // clears what the file no longer gives.
  EXPECT_STREQ(GetScheme(), "");
  EXPECT_STREQ(GetFtpDir(), "");
}

TEST_F(SettingsTest, FlagsAndThreadCount) {
  struct FlagCase {
    std::optional<std::string> value;
    bool expected;
  };
  for (const FlagCase& c : std::vector<FlagCase>{{"-3", true}, {std::nullopt, true}, {"0", false}, {"7", true}}) {
    // Starts from set, so the "0" case shows that the file's value replaces the one in memory.
    // Negative numbers count as set too.
    Settings.IsSleepOperation = 1;
    ASSERT_EQ(Load({{"OTHER", "ISSLEEPOPERATION", c.value}, {"OTHER", "ISTRANSACTION", c.value}}), 1);
    EXPECT_EQ(IsSleepOperation(), c.expected) << c.value.value_or("absent");
    EXPECT_EQ(IsTransaction(), c.expected) << c.value.value_or("absent");
  }
  struct CountCase {
    std::optional<std::string> value;
    int expected;
  };
  // The count is held within 0 to 256: -5 becomes 0 and 300 becomes 256. The left-out key comes
  // right after 300, so its 0 cannot be the 256 of the load before.
  for (const CountCase& c : std::vector<CountCase>{
           {"-5", 0}, {"0", 0}, {"3", 3}, {"256", 256}, {"300", 256}, {std::nullopt, 0}, {"abc", 0}}) {
    ASSERT_EQ(Load({{"OTHER", "THREADCOUNT", c.value}}), 1);
    EXPECT_EQ(GetThreadCount(), c.expected) << c.value.value_or("absent");
  }
}

TEST_F(SettingsTest, ServerLineOnlyOnceTheDebugLevelOfAnEarlierReadIsSet) {
  // Settings is shared with the tests before this one, so the level must be cleared for the first
  // load to be silent.
  Settings.Debug = 0;
  // DEBUG stands before FTPIP in the file, so a load that fails with -9 has still stored level 1.
  // The second load of the same file starts with that level and prints the server line before it
  // fails in turn.
  const std::vector<Change> changes = {{"OTHER", "DEBUG", "1"}, {"FTP_ADDRESS", "FTPIP", std::nullopt}};
  testing::internal::CaptureStdout();
  EXPECT_EQ(Load(changes), -9);
  std::string first = testing::internal::GetCapturedStdout();
  // The first capture has to be ended before this one starts, as googletest allows only one
  // capture of stdout at a time.
  testing::internal::CaptureStdout();
  EXPECT_EQ(Load(changes), -9);
  std::string second = testing::internal::GetCapturedStdout();
  EXPECT_EQ(first.find("127.0.0.1:5432"), std::string::npos) << first;
  EXPECT_NE(second.find("127.0.0.1:5432\n"), std::string::npos) << second;
  // Never the passwords.
  EXPECT_EQ(second.find("secret"), std::string::npos);
  EXPECT_EQ(second.find("ftppass"), std::string::npos);
  // The loads above left the level at 1; without this, later tests in the process would start with
  // it.
  Settings.Debug = 0;
}

}  // namespace
