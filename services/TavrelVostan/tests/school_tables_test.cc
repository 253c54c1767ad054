#include "services/TavrelVostan/school_tables.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include <cstdio>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "frame/common.h"
#include "services/common/utf8_to_cp1251.h"
#include "services/common/cp1251_to_utf8.h"
#include "services/TavrelVostan/school_events.h"
#include "services/TavrelVostan/settings.h"

namespace {

std::string W(const char* utf8) { return Utf8ToCp1251(utf8); }

// A table text as rows of column texts (UTF-8); the header row first.
// Fails the test when the text is not JSON of the table's form.
std::vector<std::vector<std::string>> Rows(const std::string& table_cp1251, size_t columns) {
  std::vector<std::vector<std::string>> rows;
  std::string utf8 = Cp1251ToUtf8(table_cp1251.c_str());
  json_error_t error;
  json_t* root = json_loads(utf8.c_str(), 0, &error);
  EXPECT_NE(root, nullptr) << error.text << " in " << utf8;
  if (!root) return rows;
  auto row_of = [&](json_t* object) {
    std::vector<std::string> row;
    for (size_t i = 1; i <= columns; ++i) {
      json_t* value = json_object_get(object, ("column" + std::to_string(i)).c_str());
      EXPECT_TRUE(json_is_string(value)) << "column" << i << " in " << utf8;
      row.push_back(json_is_string(value) ? json_string_value(value) : "");
    }
    EXPECT_EQ(json_object_size(object), columns) << utf8;
    return row;
  };
  rows.push_back(row_of(json_object_get(root, "header")));
  json_t* data = json_object_get(root, "data");
  EXPECT_TRUE(json_is_array(data)) << utf8;
  for (size_t i = 0; i < json_array_size(data); ++i) rows.push_back(row_of(json_array_get(data, i)));
  json_decref(root);
  return rows;
}

std::string UtcText(int64_t t) {
  TIMEPARTS p = BreakDownUtc(t);
  char text[32];
  snprintf(text, sizeof text, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", p.year, p.month, p.day, p.hour, p.min, p.sec);
  return text;
}

class SchoolTables : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings.ADDMINUTES = 0;
    Settings.ADDMINUTESTOSCHOOL = 0;
  }
  void TearDown() override {
    Settings.ADDMINUTES = 0;
    Settings.ADDMINUTESTOSCHOOL = 0;
  }
};

TEST_F(SchoolTables, CleaningSetsRemoveTheirBytesAndTrimBlanks) {
  struct Case {
    std::string text;
    CleanSet set;
    std::string expected;
  };
  const Case cases[] = {
      {" 12 ", CleanSet::kSchoolNumber, "12"},
      {W("Школа№12"), CleanSet::kSchoolNumber, W("№12")},  // № (B9) is no letter of the set
      {"school(12)=x;", CleanSet::kSchoolNumber, "12"},
      {W("ёЁ12"), CleanSet::kSchoolNumber, W("ёЁ12")},  // outside а-я and А-Я
      {" 2019-05-14T00:00:00 ", CleanSet::kDateInput, "2019-05-14T00:00:00"},
      {"2019-05-14 T00:00:00'\"", CleanSet::kDateInput, "2019-05-14T00:00:00"},
      {W("  Иванов \"Иван\"  "), CleanSet::kPeople, W("Иванов Иван")},
      {"a\\b", CleanSet::kPeople, "a\\b"},  // a backslash stays
      {"!'\"/%^*()+?&;=", CleanSet::kPeople, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CleanText(c.text, c.set), c.expected);
  }
}

TEST_F(SchoolTables, JsonEscapeKeepsTheTextAString) {
  EXPECT_EQ(JsonEscape("a\"b\\c"), "a\\\"b\\\\c");
  EXPECT_EQ(JsonEscape(std::string("x\x01\ny", 4)), "x\\u0001\\u000ay");
  EXPECT_EQ(JsonEscape(W("Иван")), W("Иван"));
}

TEST_F(SchoolTables, PassDirectionTexts) {
  EXPECT_EQ(Cp1251ToUtf8(GetPassDirectionText(1).c_str()), "Вход");
  EXPECT_EQ(Cp1251ToUtf8(GetPassDirectionText(0).c_str()), "Выход");
  EXPECT_EQ(GetPassDirectionText(2), "");
}

TEST_F(SchoolTables, DayEventsAreReadFromTheirSevenPieces) {
  Settings.ADDMINUTESTOSCHOOL = 180;
  const int64_t offset = 180 * 60;
  std::string reply = std::string(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><response><events>"
      "<child>Иванов Иван:Ученик:5А:in:19-05-14 08:15:30</child>"
      "<child>Иванов Иван:Ученик:5А:out:2019-05-14 15:02:10</child>"
      "<child>Six:Pieces:Only:in:19-05-14 08:15</child>"
      "<child>No:Blank:Here:in:19-05-14:15:30</child>"
      "<child>Short:Date:Part:in:1 :15:30</child>"
      "<person>Not:An:Event:in:19-05-14 08:15:30</person>"
      "<Children>Петрова Анна:Учитель:Математика:LOGIN:19-05-15 07:00:00:extra</Children>"
      "<child><b>element</b></child>"
      "</events></response>");
  std::vector<PEOPLE> list;
  ASSERT_EQ(ParseSchoolEvents(reply.c_str(), &list), 0);
  ASSERT_EQ(list.size(), 3u);

  EXPECT_EQ(list[0].name, W("ИВАНОВ ИВАН"));
  EXPECT_EQ(list[0].status, W("УЧЕНИК"));
  EXPECT_EQ(list[0].description, W("5А"));
  EXPECT_EQ(list[0].direction, 1);
  EXPECT_EQ(list[0].passTime, ParseSqlTime("2019-05-14 08:15:30") - offset);
  EXPECT_EQ(list[0].index, 1);

  EXPECT_EQ(list[1].direction, 0);
  EXPECT_EQ(list[1].passTime, ParseSqlTime("2019-05-14 15:02:10") - offset);  // no "20" before 2019
  EXPECT_EQ(list[1].index, 2);

  EXPECT_EQ(list[2].name, W("ПЕТРОВА АННА"));  // an element whose name holds "child"
  EXPECT_EQ(list[2].direction, 1);             // "LOGIN" holds "IN"
  EXPECT_EQ(list[2].passTime, ParseSqlTime("2019-05-15 07:00:00") - offset);
  EXPECT_EQ(list[2].index, 3);
}

TEST_F(SchoolTables, DayEventsResults) {
  std::vector<PEOPLE> list;
  EXPECT_EQ(ParseSchoolEvents(nullptr, &list), -1);
  EXPECT_EQ(ParseSchoolEvents("<html><body>Internal error", &list), -3);
  EXPECT_EQ(ParseSchoolEvents("", &list), -3);
  EXPECT_EQ(ParseSchoolEvents("<response><other/></response>", &list), 0);
  EXPECT_EQ(ParseSchoolEvents("<events><child>a:b:c:in:19-05-14 08:15:30</child></events>", &list), 0);
  EXPECT_TRUE(list.empty());
}

// A school's document as the school bridge writes it, as the cache holds it.
DATA SchoolRecord(int64_t pass_time) {
  DATA record;
  record.Id = 7;
  record.LayerId = kSchoolLayerId;
  record.OriginId = "school_12";
  record.Items = {
      {"Дата обновления", "Update", "2019-06-17 14:08:44.123", ""},
      {"Всего человек", "People_count", "2", ""},
      {"УЧЕНИК_5А", "part_1_1", "2", ""},
      {"УЧЕНИК_5А_1", "p_1_1_1", "ИВАНОВ ИВАН", UtcText(pass_time)},
      {"УЧЕНИК_5А_2", "p_1_1_2", "ПЕТРОВА \\АННА", "1970-01-01 00:00:00"},
  };
  return record;
}

TEST_F(SchoolTables, PeopleTableOfASchoolDocument) {
  Settings.ADDMINUTES = 180;
  for (int64_t hours_ago : {25, 49}) {
    SCOPED_TRACE(std::to_string(hours_ago) + " hours ago");
    int64_t passed = static_cast<int64_t>(time(nullptr)) - hours_ago * 3600;
    DATA record = SchoolRecord(passed);
    auto rows = Rows(BuildPeopleTable(&record, nullptr), 5);
    const int64_t after = static_cast<int64_t>(time(nullptr));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"Номер", "Статус", "ФИО", "Дата и время прохода",
                                                 "Разница с текущим временем (ЧЧ:MM:CC)"}));
    // The count key is a row of its own: its last piece 5А reads as 5.
    EXPECT_EQ(rows[1], (std::vector<std::string>{"1", "УЧЕНИК", "2", "", ""}));
    ASSERT_EQ(rows[2].size(), 5u);
    EXPECT_EQ(rows[2][0], "2");
    EXPECT_EQ(rows[2][1], "УЧЕНИК 5А");
    EXPECT_EQ(rows[2][2], "ИВАНОВ ИВАН");
    EXPECT_EQ(rows[2][3], UtcText(passed + 180 * 60));
    // The whole hours, days included; the table is built at a second between
    // passed + the hours and after (a busy machine may take seconds).
    EXPECT_TRUE(std::regex_match(rows[2][4], std::regex("[0-9]{2}:[0-5][0-9]:[0-5][0-9]"))) << rows[2][4];
    int hours = -1, minutes = -1, seconds = -1;
    ASSERT_EQ(std::sscanf(rows[2][4].c_str(), "%d:%d:%d", &hours, &minutes, &seconds), 3) << rows[2][4];
    const int64_t shown = hours * 3600 + minutes * 60 + seconds;
    EXPECT_GE(shown, hours_ago * 3600) << rows[2][4];
    EXPECT_LE(shown, after - passed) << rows[2][4];
    // A zero time is no time; the backslash survives the JSON text.
    EXPECT_EQ(rows[3], (std::vector<std::string>{"3", "УЧЕНИК 5А", "ПЕТРОВА \\АННА", "", ""}));
  }
}

TEST_F(SchoolTables, PeopleTableFilters) {
  DATA record = SchoolRecord(1000000000);
  struct Case {
    std::vector<std::string> entries;
    std::vector<std::string> people;
  };
  const Case cases[] = {
      {{"иванов"}, {"ИВАНОВ ИВАН"}},  // upper case of code page 1251
      {{"Анна", "ван"}, {"ИВАНОВ ИВАН", "ПЕТРОВА \\АННА"}},
      {{"ив", "ван"}, {"ИВАНОВ ИВАН"}},  // one row however many entries match
      {{""}, {"2", "ИВАНОВ ИВАН", "ПЕТРОВА \\АННА"}},   // an empty entry matches everyone
      {{"", "", "анна"}, {"2", "ИВАНОВ ИВАН", "ПЕТРОВА \\АННА"}},
      // Rows keep the document's order, not the order of the entries.
      {{"петрова", "иван"}, {"ИВАНОВ ИВАН", "ПЕТРОВА \\АННА"}},
      {{}, {"2", "ИВАНОВ ИВАН", "ПЕТРОВА \\АННА"}},     // no entry: everyone once
      {{"сидоров"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries.empty() ? "(none)" : c.entries[0]);
    auto rows = Rows(BuildPeopleTable(&record, &c.entries), 5);
    ASSERT_EQ(rows.size(), c.people.size() + 1);
    for (size_t i = 0; i < c.people.size(); ++i) {
      EXPECT_EQ(rows[i + 1][0], std::to_string(i + 1));
      EXPECT_EQ(rows[i + 1][2], c.people[i]);
    }
  }
}

// Thousands of entries that all match (empty ones match everyone) give the
// table of the school once: the answer is bounded by the school's size.
TEST_F(SchoolTables, PeopleTableIsBoundedByTheSchool) {
  DATA record = SchoolRecord(1000000000);
  record.Items.resize(2);
  for (int i = 1; i <= 100; ++i)
    record.Items.push_back({"УЧЕНИК_5А_" + std::to_string(i), "p_1_1_" + std::to_string(i),
                            "ИВАНОВ УЧЕНИК " + std::to_string(i), "2019-06-17 14:08:44"});
  // The last column is the time since the pass, read from the clock: the
  // tables are compared without it.
  auto without_difference = [](const std::string& table) {
    auto rows = Rows(table, 5);
    for (auto& row : rows) row.pop_back();
    return rows;
  };
  const auto everyone = without_difference(BuildPeopleTable(&record, nullptr));
  ASSERT_EQ(everyone.size(), 101u);
  const std::vector<std::string> empty(6000, ""), matching(6000, "иванов");
  std::vector<std::string> mixed;
  for (int i = 0; i < 2000; ++i) mixed.insert(mixed.end(), {"", "ученик", "1"});
  const std::vector<std::string>* requests[] = {&empty, &matching, &mixed};
  for (const std::vector<std::string>* entries : requests) {
    SCOPED_TRACE(entries->at(0) + " ...");
    EXPECT_EQ(without_difference(BuildPeopleTable(&record, entries)), everyone);
  }
}

TEST_F(SchoolTables, TablesOfNoSchool) {
  EXPECT_EQ(BuildPeopleTable(nullptr, nullptr), "");
  EXPECT_EQ(BuildPassesTable(nullptr, nullptr), "");
  DATA other = SchoolRecord(0);
  other.LayerId = 5;
  std::vector<std::string> days = {"2019-05-14T00:00:00"};
  EXPECT_EQ(Rows(BuildPeopleTable(&other, nullptr), 5).size(), 1u);
  EXPECT_EQ(Rows(BuildPassesTable(&other, &days), 7).size(), 1u);
  // No school number in the OriginId: no request, no rows.
  DATA unnumbered = SchoolRecord(0);
  for (const char* origin : {"school", "school_x", "school_0", "12_school"}) {
    SCOPED_TRACE(origin);
    unnumbered.OriginId = origin;
    auto rows = Rows(BuildPassesTable(&unnumbered, &days), 7);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][5], "Разница с текущим временем (ЧЧ:MM:CC)");
  }
}

}  // namespace
