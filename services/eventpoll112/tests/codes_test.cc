/*
 * Loads small "@@"-separated code files into a map from code to text and looks texts up again. A
 * load fills the map it is given and, with its last argument true, also puts third fields into the
 * shared event_codes_112. That map outlives a load, so a test that reads it clears it first.
 */
#include "codes.h"

#include "testsupport.h"

#include <gtest/gtest.h>

using korda::test::TempDir;
using korda::test::WriteFile;

namespace {

TEST(LoadCodes, LinesOfTheCodeFiles) {
  TempDir dir;
  WriteFile(dir.File("events.txc"),
            "101@@Door opened@@1\r\n"
            "102@@Test@@0\n"
            "103@@Power low\n"
            ";104@@comment@@1\n"
            "105\n"
            "101@@Second text@@2\n"
            "CODE=106@@a=b\n"
            "107@@ Blank kept @@x\n"
            "108@@Пожар ALARM\n");
  event_codes_112.clear();
  ASSERT_EQ(LoadCodes(dir.File("events.txc").c_str(), event_codes, true), 1);
  // The first 101 wins, while the ';' line and the bare 105 are dropped. Only ASCII letters are
  // lowered, so the Cyrillic capital stays.
  CodeMap want = {{"101", "door opened"}, {"102", "test"},         {"103", "power low"},
                  {"106", "b"},           {"107", " blank kept "}, {"108", "Пожар alarm"}};
  EXPECT_EQ(event_codes, want);
  // The 0 of 102 and the x of 107 give no entry.
  std::map<std::string, int32_t> want112 = {{"101", 1}};
  EXPECT_EQ(event_codes_112, want112);
}

TEST(LoadCodes, ReloadEmptiesTheMapButNotThe112Map) {
  TempDir dir;
  WriteFile(dir.File("a.txc"), "1@@One@@5\n");
  WriteFile(dir.File("b.txc"), "2@@Two\n");
  CodeMap map;
  event_codes_112.clear();
  LoadCodes(dir.File("a.txc").c_str(), map, true);
  LoadCodes(dir.File("b.txc").c_str(), map, true);
  EXPECT_EQ(map, (CodeMap{{"2", "two"}}));
  EXPECT_EQ(event_codes_112.count("1"), 1u);
}

TEST(LoadCodes, MissingFileOrPath) {
  CodeMap map = {{"x", "y"}};
  // An unreadable file still returns 1 and empties the map; only the null path gives -1.
  EXPECT_EQ(LoadCodes("/nonexistent/alarms.txc", map, false), 1);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(LoadCodes(nullptr, map, false), -1);
}

TEST(GetTextCode, KnownUnknownAndPrepared) {
  CodeMap map = {{"501", "fire alarm"}};
  EXPECT_EQ(GetTextCode(map, "501"), "fire alarm");
  EXPECT_EQ(GetTextCode(map, "501\r\n"), "fire alarm");
  EXPECT_EQ(GetTextCode(map, "CODE=501"), "fire alarm");
  EXPECT_EQ(GetTextCode(map, "999"), "unknown: 999");
}

}  // namespace
