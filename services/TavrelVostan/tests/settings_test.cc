// Settings: the codes of the keys in reading order and the values that the
// reader changes on the way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>

#include "services/TavrelVostan/object_cache.h"
#include "services/TavrelVostan/settings.h"
#include "testsupport.h"

namespace {

// Every key, in reading order, with a value that reads as present.
const char* const kKeys[][3] = {
    {"SERVICE", "INNER_NAME", "TavrelVostanTest"},
    {"SERVICE", "DISPLAY_NAME", "TavrelVostan test"},
    {"SERVICE", "EVENT_SOURCE", "TavrelVostan"},
    {"SENDER", "ENDPOINT", "http://127.0.0.1:1/"},
    {"MAIN", "DBGLEVEL", "1"},
    {"READDATABASE", "KDSERVER", "127.0.0.1"},
    {"READDATABASE", "KDPORT", "5432"},
    {"READDATABASE", "TYPE", "1"},
    {"READDATABASE", "TIMEOUTINSECONDS", "30"},
    {"READDATABASE", "KDDATABASE", "korda"},
    {"READDATABASE", "AUTHUSERNAME", "user"},
    {"READDATABASE", "AUTHUSERPASSWORD", "secret"},
    {"READDATABASE", "KDSCHEMA", "public"},
    {"LISTEN_ADDRESS", "PORT", "8081"},
    {"LISTEN_ADDRESS", "SERVER", "127.0.0.1"},
    {"LISTEN_ADDRESS", "ICONSURL", "http://icons/"},
    {"READDATABASE", "TTLOBJECTINDAYS", "2"},
    {"READDATABASE", "EVERVIEWLAYERSID", "7"},
    {"LISTEN_ADDRESS", "ADDMINUTES", "180"},
    {"LISTEN_ADDRESS", "SCHOOLSERVER", "127.0.0.1"},
    {"LISTEN_ADDRESS", "PERIODSCHOOLPATH1", "/school_"},
    {"LISTEN_ADDRESS", "PERIODSCHOOLPATH2", "/events?date="},
    {"LISTEN_ADDRESS", "SCHOOLPORT", "8082"},
    {"LISTEN_ADDRESS", "RECEIVETIMEOUT", "1000"},
    {"LISTEN_ADDRESS", "CONNECTTIMEOUT", "1000"},
    {"LISTEN_ADDRESS", "SENDTIMEOUT", "1000"},
    {"LISTEN_ADDRESS", "ADDMINUTESTOSCHOOL", "-60"},
};

// A Setup.ini of every key, with `changes` (key -> value; "" writes the key
// empty, nullptr leaves it out).
std::string SetupIni(const std::map<std::string, const char*>& changes) {
  // Sections are gathered in a map because kKeys goes back to READDATABASE and LISTEN_ADDRESS
  // after other sections. Each header is thus written once, and the file's order of sections is
  // the map's, not the reading order.
  std::map<std::string, std::string> sections;
  for (const auto& k : kKeys) {
    const char* value = k[2];
    // The lookup goes by key name alone, which works while no name repeats across the sections of
    // kKeys. A change for a name that isn't in kKeys has no effect.
    auto change = changes.find(k[1]);
    if (change != changes.end()) value = change->second;
    if (!value) continue;
    sections[k[0]] += std::string(k[1]) + "=" + value + "\n";
  }
  std::string text;
  for (const auto& s : sections) text += "[" + s.first + "]\n" + s.second;
  return text;
}

// Runs each test with a fresh temporary folder as the working directory, since loadparams takes no
// path and the tests write Setup.ini there. The global Settings is not reset between tests or
// loads.
class Settings_ : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  // TearDown runs before dir_ is destroyed, so the process has left the folder by then.
  void TearDown() override { ASSERT_EQ(chdir(old_), 0); }
  // Writes the whole file anew from kKeys, so changes from one call don't carry over to the next.
  // Returns the code of loadparams: 0, or the negative code of the key that stopped it.
  int Load(const std::map<std::string, const char*>& changes) {
    korda::test::WriteFile(dir_.File("Setup.ini"), SetupIni(changes));
    return loadparams();
  }
  korda::test::TempDir dir_;
  char old_[4096];
};

TEST_F(Settings_, EachRequiredKeyMissingOrEmptyGivesItsCode) {
  const struct {
    const char* key;
    int code;
  } cases[] = {{"INNER_NAME", -1},       {"DISPLAY_NAME", -2}, {"EVENT_SOURCE", -3}, {"DBGLEVEL", -4},
               {"KDSERVER", -5},         {"KDPORT", -6},       {"TYPE", -7},         {"TIMEOUTINSECONDS", -8},
               {"KDDATABASE", -9},       {"PORT", -10},        {"SERVER", -11},      {"TTLOBJECTINDAYS", -13}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Load({{c.key, nullptr}}), c.code);
    EXPECT_EQ(Load({{c.key, ""}}), c.code) << "an empty value counts as missing";
  }
  // The keys that may be missing.
  for (const char* key : {"ENDPOINT", "AUTHUSERNAME", "AUTHUSERPASSWORD", "KDSCHEMA", "ICONSURL", "EVERVIEWLAYERSID",
                          "ADDMINUTES", "SCHOOLSERVER", "SCHOOLPORT", "RECEIVETIMEOUT", "ADDMINUTESTOSCHOOL"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(Load({{key, nullptr}}), 0);
  }
  // Reading stops at the first missing key: TTLOBJECTINDAYS after PORT.
  EXPECT_EQ(Load({{"TTLOBJECTINDAYS", nullptr}, {"PORT", nullptr}}), -10);
}

TEST_F(Settings_, ValuesAsTheWorkersReadThem) {
  ASSERT_EQ(Load({}), 0);
  EXPECT_STREQ(GetListenAddress(), "127.0.0.1:8081");
  EXPECT_EQ(GetListenPort(), 8081);
  EXPECT_STREQ(GetIconsUrl(), "http://icons/");
  // Minutes in the file become seconds: 180 gives 10800, and the -60 of ADDMINUTESTOSCHOOL keeps
  // its sign as -3600.
  EXPECT_EQ(GetAddSeconds(), 180 * 60);
  EXPECT_EQ(GetSchoolAddSeconds(), -3600);
  EXPECT_EQ(Settings.TIMEOUTINSECONDS, 30);
  // Zero and negative periods both end up as 10, while the 30 above is kept.
  for (const char* period : {"0", "-5"}) {
    SCOPED_TRACE(period);
    ASSERT_EQ(Load({{"TIMEOUTINSECONDS", period}}), 0);
    EXPECT_EQ(Settings.TIMEOUTINSECONDS, 10);
  }
}

// The poller's period has its floor whatever key stopped the reading; a
// port that was read must be a number from 1 to 65535.
TEST_F(Settings_, PeriodFloorAndUsablePorts) {
  // All four keys come before PORT in kKeys, so reading ends before a port is seen.
  for (const char* stop : {"INNER_NAME", "KDSERVER", "KDPORT", "TIMEOUTINSECONDS"}) {
    SCOPED_TRACE(stop);
    // Without this reset, the 10 left by the previous pass would satisfy the check even if this
    // load set nothing.
    Settings.TIMEOUTINSECONDS = 0;
    EXPECT_LT(Load({{stop, ""}}), 0);
    EXPECT_EQ(Settings.TIMEOUTINSECONDS, 10);
    EXPECT_TRUE(ListenPortUsable()) << "PORT not read: no port to refuse";
  }
  Settings.TIMEOUTINSECONDS = 0;
  korda::test::WriteFile(dir_.File("Setup.ini"), "");
  EXPECT_EQ(loadparams(), -1);
  EXPECT_EQ(Settings.TIMEOUTINSECONDS, 10);

  const struct {
    const char* port;
    bool usable;
  } ports[] = {{"1", true},   {"8081", true},   {"65535", true}, {"0", false},     {"abc", false},
               {"80x", false}, {"-1", false},   {"65536", false}, {"70000", false}, {"0000080", false}};
  // The value alone does not decide: 0000080 is refused although 80 is in range.
  for (const auto& p : ports) {
    SCOPED_TRACE(p.port);
    Load({{"PORT", p.port}});
    EXPECT_EQ(ListenPortUsable(), p.usable);
  }
}

TEST_F(Settings_, EverViewLayersOnlyAdd) {
  // The set is global and loading never empties it, so it is cleared here for a known start and at
  // the end for later tests.
  glayerids.clear();
  // The empty piece, x and -2 are skipped without failing the load, which leaves 3 and 5.
  ASSERT_EQ(Load({{"EVERVIEWLAYERSID", "3,5,,x,-2"}}), 0);
  EXPECT_EQ(glayerids, (std::set<uint64_t>{3, 5}));
  ASSERT_EQ(Load({{"EVERVIEWLAYERSID", "9"}}), 0);
  EXPECT_EQ(glayerids, (std::set<uint64_t>{3, 5, 9})) << "a second reading only adds";
  glayerids.clear();
}

TEST_F(Settings_, DebugLevelFiveMakesTheDumpFolder) {
  // Level 6 must come first: once level 5 has made the folder, its absence could no longer be
  // checked.
  ASSERT_EQ(Load({{"DBGLEVEL", "6"}}), 0);
  EXPECT_EQ(GetFileAttributesA("dump"), INVALID_FILE_ATTRIBUTES);
  ASSERT_EQ(Load({{"DBGLEVEL", "5"}}), 0);
  DWORD attributes = GetFileAttributesA("dump");
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  // A plain file named dump would have valid attributes too, hence the test of the directory bit.
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(Load({{"DBGLEVEL", "5"}}), 0) << "an existing folder is fine";
}

TEST(SchemaSetting, FormsThatMayBePastedIntoStatements) {
  EXPECT_TRUE(IsSchemaName(""));
  EXPECT_TRUE(IsSchemaName("public"));
  EXPECT_TRUE(IsSchemaName("kd_1"));
  EXPECT_TRUE(IsSchemaName("\"KdSchema\""));
  // Quotes don't admit everything: an inner quote, blank or semicolon is still refused, and so is
  // an empty quoted name, though the empty string passes.
  for (const char* bad : {"a;drop", "a b", "\"a\"b\"", "\"a b\"", "\"\"", "1abc", "public.x", "\"a;b\""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(IsSchemaName(bad));
  }
  // An empty schema gives the quoted table name with no leading dot.
  EXPECT_EQ(ProductTable("", "GeoObjects"), "\"GeoObjects\"");
  EXPECT_EQ(ProductTable("kd", "GeoObjects"), "kd.\"GeoObjects\"");
}

}  // namespace
