// The stations and who-is-inside parsers and the short date-time, in
// process with fixed texts, under the Russian locale and a pinned TZ.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <string>

#include "cp1251.h"
#include "services/PelmarkService/reply_parsers.h"
#include "services/PelmarkService/school_data.h"
#include "services/PelmarkService/settings.h"

namespace {

using korda::test::ToCp1251;

class ParserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setlocale(LC_ALL, "Russian");
    setlocale(LC_NUMERIC, "C");
    CreateSchoolLocks();
  }
  void SetUp() override {
    Settings = PELMARKSETTINGS();
    Settings.DbgLevel = 2;
    gschools.clear();
    gloaddata.clear();
    ClearSchoolTimes();
  }
  // Replies are UTF-8, as the server sends them.
  static std::string Stations(const std::string& items) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><response><stations>" + items + "</stations></response>";
  }
  static void AddSchool(int id) {
    SCHOOL school;
    school.id = id;
    school.load.originId = "ORIG-" + std::to_string(id);
    gschools[id] = school;
  }
};

// The 47 lower-case letters of windows-1251 and their capitals.
TEST_F(ParserTest, UpperCaseCoversEveryCyrillicLetterOfTheCodePage) {
  struct Pair {
    unsigned char lower, upper;
  };
  std::vector<Pair> pairs;
  for (int c = 0xE0; c <= 0xFF; ++c) pairs.push_back({static_cast<unsigned char>(c), static_cast<unsigned char>(c - 0x20)});
  const Pair others[] = {{0xB8, 0xA8}, {0x83, 0x81}, {0x90, 0x80}, {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9D, 0x8D},
                         {0x9E, 0x8E}, {0x9F, 0x8F}, {0xA2, 0xA1}, {0xB3, 0xB2}, {0xB4, 0xA5}, {0xBA, 0xAA},
                         {0xBC, 0xA3}, {0xBE, 0xBD}, {0xBF, 0xAF}};
  pairs.insert(pairs.end(), std::begin(others), std::end(others));
  ASSERT_EQ(pairs.size(), 47u);
  for (const Pair& p : pairs) {
    std::string upper = UpperCase(std::string(1, static_cast<char>(p.lower)));
    EXPECT_EQ(static_cast<unsigned char>(upper[0]), p.upper) << "letter 0x" << std::hex << int(p.lower);
  }
  EXPECT_EQ(UpperCase("abc xyz 5a"), "ABC XYZ 5A");
}

TEST_F(ParserTest, StationsBecomeSchoolsWithTheirLoadRecords) {
  LOADDATA load;
  load.id = 5;
  load.originId = "SCH-5";
  gloaddata[5] = load;
  ParseStations(Stations("<station>Школа 5:5</station><station>Гимназия:7</station>").c_str(), 0);
  ASSERT_EQ(gschools.size(), 2u);
  EXPECT_EQ(gschools[5].name, ToCp1251("ШКОЛА 5"));
  EXPECT_EQ(gschools[5].load.originId, "SCH-5");
  EXPECT_EQ(gschools[7].name, ToCp1251("ГИМНАЗИЯ"));
  EXPECT_EQ(gschools[7].load.originId, "");
  EXPECT_NE(GetSchoolTime(kStationsReply).wYear, 0);
}

TEST_F(ParserTest, StationCases) {
  struct Case {
    const char* name;
    std::string items;
    std::map<int, std::string> expected;  // id -> name (UTF-8)
  } cases[] = {
      {"no colon", "<station>Школа</station>", {}},
      {"element child", "<station><name>Школа 5:5</name></station>", {}},
      {"first of an id wins", "<station>Первая:5</station><station>Вторая:5</station>", {{5, "ПЕРВАЯ"}}},
      {"parts after a second colon", "<station>Лицей:9:extra</station>", {{9, "ЛИЦЕЙ"}}},
      {"name containing station", "<mystation>Школа:3</mystation><other>Школа:4</other>", {{3, "ШКОЛА"}}},
      {"id not a number", "<station>Школа:abc</station>", {{0, "ШКОЛА"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gschools.clear();
    ParseStations(Stations(c.items).c_str(), 0);
    std::map<int, std::string> got;
    for (const auto& school : gschools) got[school.first] = school.second.name;
    std::map<int, std::string> expected;
    for (const auto& e : c.expected) expected[e.first] = ToCp1251(e.second);
    EXPECT_EQ(got, expected);
  }
}

// Only a stations list rebuilds the map, one that names no station too;
// any other reply leaves the schools of the last list to be asked again.
TEST_F(ParserTest, OnlyAStationsListRebuildsTheMap) {
  struct Case {
    const char* name;
    std::string text;
    bool list;
  } cases[] = {
      {"not XML", "<html><body>broken", false},
      {"empty", "", false},
      {"a well-formed HTML page", "<html><body><h1>500 Internal Server Error</h1></body></html>", false},
      {"response without stations", "<response/>", false},
      {"an error reply", "<?xml version=\"1.0\"?><response><error>internal</error></response>", false},
      {"stations without response", "<stations><station>Школа:5</station></stations>", false},
      {"a list that names no station", Stations(""), true},
      {"a list of other elements", Stations("<school>Школа:5</school>"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gschools.clear();
    ClearSchoolTimes();
    AddSchool(5);
    EXPECT_EQ(ParseStations(c.text.c_str(), 0), c.list);
    EXPECT_EQ(gschools.size(), c.list ? 0u : 1u);
    EXPECT_EQ(GetSchoolTime(kStationsReply).wYear != 0, c.list);
  }
}

TEST_F(ParserTest, WhoIsInFillsCountAndGroupedPeople) {
  AddSchool(5);
  std::string reply = std::string(
      "<response><amount>3</amount><childs>"
      "<child>Иванов Иван:Ученик:5А</child><child>Петрова Анна:Учитель:Математика</child>"
      "<child>Сидоров Петр:Ученик:5А</child></childs></response>");
  bool filled = false;
  EXPECT_EQ(ParseWhoIsIn(reply.c_str(), 5, &filled), 0);
  EXPECT_TRUE(filled);
  const SCHOOL& school = gschools[5];
  EXPECT_EQ(school.amount, 3);
  ASSERT_EQ(school.persons.size(), 2u);
  const auto& pupils = school.persons.at(ToCp1251("УЧЕНИК")).at(ToCp1251("5А"));
  ASSERT_EQ(pupils.size(), 2u);
  EXPECT_EQ(pupils.front().name, ToCp1251("ИВАНОВ ИВАН"));
  EXPECT_EQ(pupils.back().name, ToCp1251("СИДОРОВ ПЕТР"));
  EXPECT_EQ(pupils.front().passTime, 0);
  EXPECT_EQ(school.persons.at(ToCp1251("УЧИТЕЛЬ")).at(ToCp1251("МАТЕМАТИКА")).size(), 1u);
  EXPECT_NE(GetSchoolTime(kWhoIsInReply).wYear, 0);
}

// A reply is parsed as UTF-8 and its texts converted after: a reference
// gives the letter its raw character gives; what windows-1251 lacks is "?";
// what no XML may carry goes, raw or as a reference.
TEST_F(ParserTest, ReferencesAndRawLettersGiveTheSameWindows1251Texts) {
  struct Case {
    const char* name;
    std::string sent;      // a person's name in the reply (UTF-8)
    std::string expected;  // the name taken, upper case (UTF-8, compared in windows-1251)
  } cases[] = {
      {"raw letters", "A\u0410B \u0436", "A\u0410B \u0416"},
      {"decimal and hexadecimal references", "A&#1040;B &#x436;", "A\u0410B \u0416"},
      {"letters windows-1251 lacks", "&#xE9;\u00E9&#x4E2D;\u4E2D", "????"},
      {"forbidden, raw and as references", "a&#xD800;b&#x110000;c&#1;d\uFFFE" "e\x01" "f&#xFFFF;", "ABCDEF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gschools.clear();
    AddSchool(5);
    std::string reply = "<response><childs><child>" + c.sent + ":" + "&#x423;\u0447:5&#x410;</child></childs></response>";
    ASSERT_EQ(ParseWhoIsIn(reply.c_str(), 5), 0);
    const auto& people = gschools[5].persons.at(ToCp1251("УЧ")).at(ToCp1251("5А"));
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people.front().name, ToCp1251(c.expected));
    // The in-place form, as the school thread parses.
    gschools.clear();
    AddSchool(5);
    ASSERT_EQ(ParseWhoIsInPlace(&reply, 5, nullptr, nullptr), 0);
    EXPECT_EQ(gschools[5].persons.at(ToCp1251("УЧ")).at(ToCp1251("5А")).front().name, ToCp1251(c.expected));
  }
  gschools.clear();
  ParseStations(Stations("<station>&#x428;&#1082;\u043E\u043B\u0430 &#x2116;5:5</station>").c_str(), 0);
  EXPECT_EQ(gschools[5].name, ToCp1251("ШКОЛА №5"));
}

TEST_F(ParserTest, WhoIsInHandsItsSchoolToTheSnapshot) {
  // The in-place form over a buffer, as the school thread parses; the map
  // keeps the count, the people go to the snapshot whole.
  AddSchool(5);
  std::string reply = std::string(
      "<response><amount>2</amount><childs><child>Иванов Иван:Ученик:5А</child>"
      "<child>Петрова Анна:Учитель:Математика</child></childs></response>");
  SCHOOLSNAPSHOT snapshot;
  bool filled = false;
  EXPECT_EQ(ParseWhoIsInPlace(&reply, 5, &filled, &snapshot), 0);
  EXPECT_TRUE(filled);
  EXPECT_EQ(snapshot.amount, 2);
  ASSERT_EQ(snapshot.persons.size(), 2u);
  EXPECT_EQ(snapshot.persons.at(ToCp1251("УЧЕНИК")).at(ToCp1251("5А")).front().name, ToCp1251("ИВАНОВ ИВАН"));
  EXPECT_EQ(gschools[5].amount, 2);
  EXPECT_TRUE(gschools[5].persons.empty());

  // Without a response the school is not filled and the snapshot not touched.
  SCHOOLSNAPSHOT untouched;
  untouched.amount = -1;
  std::string other = "<reply/>";
  EXPECT_EQ(ParseWhoIsInPlace(&other, 5, &filled, &untouched), 0);
  EXPECT_FALSE(filled);
  EXPECT_EQ(untouched.amount, -1);
}

// The count is the reply's own: a school that kept the count of an earlier
// reply (the stations list failed, so the map was not rebuilt) gets what
// this reply says, nobody when it says nothing.
TEST_F(ParserTest, WhoIsInAmountAndResults) {
  struct Case {
    const char* name;
    std::string text;
    int id;
    int result;
    bool filled;
    int amount;
    int before;  // the map's count from an earlier reply
    bool listed = true;  // the map held the id: the reply was looked at
  } cases[] = {
      {"attribute without element", "<response><childs amount=\"4\"/></response>", 5, 0, true, 4, 0},
      {"element 0 and attribute", "<response><amount>0</amount><childs amount=\"4\"/></response>", 5, 0, true, 4, 0},
      {"element wins when above 0", "<response><amount>2</amount><childs amount=\"4\"/></response>", 5, 0, true, 2, 0},
      {"attribute containing amount", "<response><childs TotalAmount=\"6\"/></response>", 5, 0, true, 6, 0},
      {"a response that says nothing, after a count", "<response/>", 5, 0, true, 0, 2},
      {"people without a count, after a count", "<response><childs><child>A:B:C</child></childs></response>", 5, 0,
       true, 0, 2},
      {"attribute, after a count", "<response><childs amount=\"4\"/></response>", 5, 0, true, 4, 2},
      {"no response", "<reply><amount>9</amount></reply>", 5, 0, false, 0, 0},
      {"no response, after a count", "<reply/>", 5, 0, false, 2, 2},
      {"not XML", "<html><body>500", 5, -3, false, 0, 0},
      {"empty text", "", 5, -3, false, 0, 0},
      {"id not in the map", "<response><amount>9</amount></response>", 8, -3, false, 0, 0, false},
      {"id 0", "<response><amount>9</amount></response>", 0, -2, false, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gschools.clear();
    AddSchool(5);
    gschools[5].amount = c.before;
    bool filled = !c.filled;
    EXPECT_EQ(ParseWhoIsIn(c.text.c_str(), c.id, &filled), c.result);
    EXPECT_EQ(filled, c.filled);
    EXPECT_EQ(gschools[5].amount, c.amount);
    std::string reply = c.text;
    bool listed = !c.listed;
    ParseWhoIsInPlace(&reply, c.id, nullptr, nullptr, &listed);
    EXPECT_EQ(listed, c.listed);
  }
  EXPECT_EQ(ParseWhoIsIn(nullptr, 5), -1);
  gschools.clear();
  EXPECT_EQ(ParseWhoIsIn("<response><amount>9</amount></response>", 5), 0);  // empty map: nothing to fill
  std::string reply = "<response><amount>9</amount></response>";
  bool listed = true;
  ParseWhoIsInPlace(&reply, 5, nullptr, nullptr, &listed);
  EXPECT_FALSE(listed);
}

TEST_F(ParserTest, PassTimesOfSixPiecesOnly) {
  AddSchool(5);
  setenv("TZ", "UTC", 1);
  tzset();
  std::string reply = std::string(
      "<response><childs><child>Иванов:Ученик:5А:19-05-14 08:15:30</child>"
      "<child>Петров:Ученик:5А:19-05-14 08</child></childs></response>");
  ASSERT_EQ(ParseWhoIsIn(reply.c_str(), 5), 0);
  const auto& people = gschools[5].persons.at(ToCp1251("УЧЕНИК")).at(ToCp1251("5А"));
  ASSERT_EQ(people.size(), 2u);
  EXPECT_EQ(people.front().passTime, 1557821730);  // 2019-05-14 08:15:30 UTC
  EXPECT_EQ(people.back().passTime, 0);            // five pieces: no time
}

TEST_F(ParserTest, ShortDateTimeIsLocalStandardTime) {
  struct Case {
    const char* tz;
    const char* text;
    int64_t expected;
  } cases[] = {
      {"UTC", "19-05-14 08:15:30", 1557821730},
      {"Europe/Moscow", "19-05-14 08:15:30", 1557821730 - 3 * 3600},
      {"UTC", "00-01-01 00:00:00", 946684800},
      {"UTC", "19-05-14", 1557792000},  // missing fields count as 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.text);
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(ParseShortDateTime(c.text), c.expected);
  }
  EXPECT_EQ(ParseShortDateTime(nullptr), 0);
  setenv("TZ", "UTC", 1);
  tzset();
}

}  // namespace
