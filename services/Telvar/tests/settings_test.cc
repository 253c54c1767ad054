// Global.ini as the run reads it: every code, the order of the keys, the
// optional parts and how numbers are kept.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "services/Telvar/settings.h"
#include "services/Telvar/tests/telvar_test_dir.h"

namespace {

using Ini = std::map<std::string, std::map<std::string, std::string>>;

// The baseline that loads with code 1; the tests change a copy of it. It holds the required keys
// and also the optional HDID and KordaDB values, but no FILECOMPARER key, so the comparer starts
// out unset.
Ini CompleteIni() {
  return {
      {"SERVICE",
       {{"INNER_NAME", "Telvar"}, {"QUEUEOFREQUESTS", "telvar_requests"}, {"QUEUEOFLOGS", "telvar_logs"},
        {"QUEUEOFURL", "telvar_url"}}},
      {"EGTSSERVER",
       {{"SERVERIP", "127.0.0.1"}, {"PORT", "20629"}, {"USER", "user"}, {"PASSWORD", "secret"}, {"HDID", "5"}}},
      {"OTHER",
       {{"GMTHOUR", "3"}, {"GMTMINUTE", "0"}, {"TIMEOUT", "5000"}, {"DEVICEWITHOUTPREFIXLEN", "8"}, {"DEBUG", "2"}}},
      {"KordaDB",
       {{"KDSERVER", "127.0.0.1"}, {"KDPORT", "5432"}, {"TYPE", "1"}, {"KDDATABASE", "korda"},
        {"KDAUTHUSERNAME", "kd"}, {"KDAUTHUSERPASSWORD", "pw"}, {"KDSCHEMA", "kds"}}},
  };
}

// Writes into the current folder, so an InTempDir must be alive in the caller. The map sorts the
// sections by name, which puts SERVICE last in the file; the order of the codes therefore comes
// from the checks in loadparams and not from the file.
void WriteIni(const Ini& ini) {
  std::string text;
  for (const auto& [section, keys] : ini) {
    text += "[" + section + "]\r\n";
    for (const auto& [key, value] : keys) text += key + "=" + value + "\r\n";
  }
  korda::test::WriteFile("Global.ini", text);
}

// An empty value is not a removal: the key stays in the file as "KEY=", which lets a row test an
// empty value apart from an absent key.
struct Change {
  std::string section, key, value;  // value "-" removes the key
};

// The changes are applied in order to a fresh complete set. code is what loadparams must return: 1
// for a full read, or the negative code of the first required key found missing.
struct CodeCase {
  const char* name;
  std::vector<Change> changes;
  int code;
};

class SettingsCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(SettingsCodes, FirstMissingKeyGivesItsCode) {
  telvar_test::InTempDir dir;
  Ini ini = CompleteIni();
  for (const Change& change : GetParam().changes) {
    // Erasing a section's last key leaves its header in the file, so the row without KordaDB keys
    // still writes an empty [KordaDB] section.
    if (change.value == "-")
      ini[change.section].erase(change.key);
    else
      ini[change.section][change.key] = change.value;
  }
  WriteIni(ini);
  EXPECT_EQ(loadparams(), GetParam().code);
}

// For required keys an empty value counts as missing, as the rows for QUEUEOFLOGS (-2) and PORT
// (-5) show. The comparer's name is required only while FILECOMPARER is on. Where two keys are
// missing, the one checked first decides: QUEUEOFLOGS gives -2 before DEBUG could give -33.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsCodes,
    ::testing::Values(
        CodeCase{"Complete", {}, 1}, CodeCase{"QueueOfRequests", {{"SERVICE", "QUEUEOFREQUESTS", "-"}}, -1},
        CodeCase{"QueueOfLogs", {{"SERVICE", "QUEUEOFLOGS", ""}}, -2},
        CodeCase{"QueueOfUrl", {{"SERVICE", "QUEUEOFURL", "-"}}, -3},
        CodeCase{"ServerIp", {{"EGTSSERVER", "SERVERIP", "-"}}, -4},
        CodeCase{"Port", {{"EGTSSERVER", "PORT", ""}}, -5}, CodeCase{"User", {{"EGTSSERVER", "USER", "-"}}, -7},
        CodeCase{"Password", {{"EGTSSERVER", "PASSWORD", "-"}}, -8},
        CodeCase{"HdidOptional", {{"EGTSSERVER", "HDID", "-"}}, 1},
        CodeCase{"ComparerOnWithoutName", {{"EGTSSERVER", "FILECOMPARER", "1"}}, -20},
        CodeCase{"ComparerOnWithEmptyName",
                 {{"EGTSSERVER", "FILECOMPARER", "1"}, {"EGTSSERVER", "FILECOMPARERNAME", ""}},
                 -20},
        CodeCase{"ComparerOffWithoutName", {{"EGTSSERVER", "FILECOMPARER", "0"}}, 1},
        CodeCase{"ComparerOnWithName",
                 {{"EGTSSERVER", "FILECOMPARER", "1"}, {"EGTSSERVER", "FILECOMPARERNAME", "cmp.txt"}},
                 1},
        CodeCase{"GmtHour", {{"OTHER", "GMTHOUR", "-"}}, -22},
        CodeCase{"GmtMinuteSharesTheCode", {{"OTHER", "GMTMINUTE", "-"}}, -22},
        CodeCase{"Timeout", {{"OTHER", "TIMEOUT", "-"}}, -23},
        CodeCase{"DeviceWithoutPrefixLen", {{"OTHER", "DEVICEWITHOUTPREFIXLEN", "-"}}, -32},
        CodeCase{"Debug", {{"OTHER", "DEBUG", "-"}}, -33},
        CodeCase{"NoKordaDbSection", {{"KordaDB", "KDSERVER", "-"}, {"KordaDB", "KDPORT", "-"},
                                      {"KordaDB", "TYPE", "-"}, {"KordaDB", "KDDATABASE", "-"},
                                      {"KordaDB", "KDAUTHUSERNAME", "-"}, {"KordaDB", "KDAUTHUSERPASSWORD", "-"},
                                      {"KordaDB", "KDSCHEMA", "-"}},
                 1},
        CodeCase{"EarlierKeyWins", {{"OTHER", "DEBUG", "-"}, {"SERVICE", "QUEUEOFLOGS", "-"}}, -2},
        CodeCase{"UserBeforeTimeout", {{"OTHER", "TIMEOUT", "-"}, {"EGTSSERVER", "USER", "-"}}, -7},
        // A value that is no number is present: kept as 0, not missing.
        CodeCase{"NumberThatIsNoNumber", {{"OTHER", "TIMEOUT", "abc"}}, 1}),
    [](const ::testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

TEST(Settings, MissingFileGivesTheFirstCode) {
  telvar_test::InTempDir dir;
  // The new folder has no Global.ini, which reads like a file without keys. The answer is thus the
  // code of QUEUEOFREQUESTS, the first key checked, and not a code of its own.
  EXPECT_EQ(loadparams(), -1);
}

TEST(Settings, ValuesAreKeptInTheirWidths) {
  telvar_test::InTempDir dir;
  Ini ini = CompleteIni();
  ini["EGTSSERVER"]["PORT"] = "70000";  // the sender takes the low 16 bits itself
  ini["EGTSSERVER"]["HDID"] = "65537";
  ini["OTHER"]["GMTHOUR"] = "-3";
  ini["OTHER"]["GMTMINUTE"] = "-30";
  ini["OTHER"]["TIMEOUT"] = "0";
  ini["OTHER"]["DEBUG"] = "11";
  // An empty KDPORT and a TYPE that is no number both end up as 0 without failing the read,
  // because the KordaDB keys are optional.
  ini["KordaDB"]["KDPORT"] = "";
  ini["KordaDB"]["TYPE"] = "x";
  WriteIni(ini);
  ASSERT_EQ(loadparams(), 1);
  EXPECT_STREQ(Settings.QUEUEOFREQUESTS, "telvar_requests");
  EXPECT_STREQ(Settings.SERVERIP, "127.0.0.1");
  // The port is stored whole, not cut to 4464 (70000 - 65536).
  EXPECT_EQ(Settings.PORT, 70000);
  // HDID keeps only its low 16 bits: 65537 is 65536 + 1, so 1 remains.
  EXPECT_EQ(GetHdid(), 1);
  EXPECT_EQ(Settings.GMTHOUR, -3);
  EXPECT_EQ(Settings.GMTMINUTE, -30);
  EXPECT_EQ(Settings.TIMEOUT, 0);
  EXPECT_EQ(GetDebugLevel(), 11);
  EXPECT_EQ(GetDeviceWithoutPrefixLen(), 8);
  EXPECT_STREQ(Settings.KDSERVER, "127.0.0.1");
  EXPECT_EQ(Settings.KDPORT, 0);
  EXPECT_EQ(Settings.TYPE, 0);
  EXPECT_STREQ(Settings.KDSCHEMA, "kds");
}

TEST(Settings, DeviceWithoutPrefixLenIsReadFromNineCharacters) {
  telvar_test::InTempDir dir;
  Ini ini = CompleteIni();
  // The first nine characters are "000000008", which is 8. One character fewer would give 0 and
  // one more would give 81, so the result pins the exact length.
  ini["OTHER"]["DEVICEWITHOUTPREFIXLEN"] = "0000000081234";  // all of it would be 81234
  WriteIni(ini);
  ASSERT_EQ(loadparams(), 1);
  EXPECT_EQ(GetDeviceWithoutPrefixLen(), 8);
}

TEST(Settings, ComparerNameOnlyWhileTheComparerIsOn) {
  telvar_test::InTempDir dir;
  Ini ini = CompleteIni();
  ini["EGTSSERVER"]["FILECOMPARERNAME"] = "cmp.txt";
  // The name is in the file for both reads, so only the switch can explain the difference: at 0
  // the getter returns null, and at 2 it returns the name. The second read also shows that 2 turns
  // the comparer on as 1 does.
  ini["EGTSSERVER"]["FILECOMPARER"] = "0";
  WriteIni(ini);
  ASSERT_EQ(loadparams(), 1);
  EXPECT_EQ(GetFileComparer(), 0);
  EXPECT_EQ(GetFileComparerName(), nullptr);

  ini["EGTSSERVER"]["FILECOMPARER"] = "2";
  WriteIni(ini);
  ASSERT_EQ(loadparams(), 1);
  EXPECT_EQ(GetFileComparer(), 2);
  ASSERT_NE(GetFileComparerName(), nullptr);
  EXPECT_STREQ(GetFileComparerName(), "cmp.txt");
}

// A second read starts from nothing: a key removed since is not kept.
TEST(Settings, EveryReadStartsEmpty) {
  telvar_test::InTempDir dir;
  Ini ini = CompleteIni();
  WriteIni(ini);
  ASSERT_EQ(loadparams(), 1);
  // KDSERVER suits this test because it is optional: the second read still returns 1, and the
  // empty string proves that the address from the first read was wiped.
  ini["KordaDB"].erase("KDSERVER");
  WriteIni(ini);
  ASSERT_EQ(loadparams(), 1);
  EXPECT_STREQ(Settings.KDSERVER, "");
}

}  // namespace
