/*
 * Feeds small code files to LoadAdemcoCodes and checks the resulting global table
 * Ademco_CID_Codes. The fixture does not clear that table; the exact sizes rely on each load
 * replacing what was there before.
 */
#include "cid_codes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testsupport.h"

namespace {

class CidCodesTest : public ::testing::Test {
 protected:
  std::string Load(const std::string& text) {
    korda::test::WriteFile(dir_.File("codes.txc"), text);
    return dir_.File("codes.txc");
  }
  korda::test::TempDir dir_;
};

// Fourteen lines leave seven entries. Only lines with exactly three fields and a key count, keys
// are trimmed and lower-cased, and the first line for a key wins. The relay field becomes 1 for 1
// and 2, but 0 for -1, a word or nothing.
TEST_F(CidCodesTest, LinesMakeEntriesByTheirFieldCount) {
  std::string path = Load(
      "401_1@@Burglary@@1\n"
      "401_3@@Burglary restored@@0\n"
      "402@@Two fields\n"
      "403@@Four@@1@@x\n"
      ";404@@Comment@@1\n"
      "E405_1@@Upper case key@@1\n"
      " 406_1 @@  Trimmed  @@ 2\n"
      "407@@Minus@@-1\n"
      "408@@Word@@yes\n"
      "401_1@@Second line for the key@@1\n"
      "e405_1@@Same key in lower case@@1\n"
      "@@No key@@1\n"
      "409@@Empty last@@\n"
      "single\n");
  ASSERT_EQ(LoadAdemcoCodes(path.c_str()), 1);
  const struct {
    const char* key;
    const char* text;
    int relay;
  } expected[] = {
      {"401_1", "Burglary", 1}, {"401_3", "Burglary restored", 0}, {"e405_1", "Upper case key", 1},
      {"406_1", "Trimmed", 1},  {"407", "Minus", 0},               {"408", "Word", 0},
      {"409", "Empty last", 0},
  };
  EXPECT_EQ(Ademco_CID_Codes.size(), std::size(expected));
  for (const auto& e : expected) {
    SCOPED_TRACE(e.key);
    auto it = Ademco_CID_Codes.find(e.key);
    ASSERT_NE(it, Ademco_CID_Codes.end());
    EXPECT_EQ(it->second.eventText, e.text);
    EXPECT_EQ(it->second.relay, e.relay);
  }
}

// A carriage return left on the last field must not spoil the relay value.
TEST_F(CidCodesTest, WindowsLineEndsGiveTheSameEntries) {
  ASSERT_EQ(LoadAdemcoCodes(Load("401_1@@Burglary@@1\r\n407@@Remote arming@@1\r\n").c_str()), 1);
  ASSERT_EQ(Ademco_CID_Codes.size(), 2u);
  EXPECT_EQ(Ademco_CID_Codes["401_1"].eventText, "Burglary");
  EXPECT_EQ(Ademco_CID_Codes["407"].relay, 1);
}

// An absent file counts as success, yet the stale entry must go.
TEST_F(CidCodesTest, MissingFileGivesAnEmptyTable) {
  Ademco_CID_Codes["x"] = ALARM_DATA{"stale", 1};
  EXPECT_EQ(LoadAdemcoCodes(dir_.File("absent.txc").c_str()), 1);
  EXPECT_TRUE(Ademco_CID_Codes.empty());
}

// Opening the file for writing as well would fail here for an ordinary user.
TEST_F(CidCodesTest, ReadOnlyFileIsRead) {
  std::string path = Load("401_1@@Burglary@@1\n");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  EXPECT_EQ(LoadAdemcoCodes(path.c_str()), 1);
  EXPECT_EQ(Ademco_CID_Codes.size(), 1u);
}

// The 0 sets a read error apart from the 1 for an absent file.
TEST_F(CidCodesTest, ReadErrorIsAFailure) {
  // A folder opens but cannot be read as a file.
  EXPECT_EQ(LoadAdemcoCodes(dir_.path().c_str()), 0);
}

}  // namespace
