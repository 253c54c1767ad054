// The school's geo-object document and the statement texts.
#include <gtest/gtest.h>

#include <string>

#include "cp1251.h"
#include "services/PelmarkService/geo_object_writer.h"

namespace {

using korda::test::ToCp1251;

// Compares the windows-1251 XML that SchoolDocument builds from grouped persons, and the SQL that
// SchoolStatementText returns for a dialect number, with fixed expected texts. Test data starts as
// UTF-8 literals: Person converts them, Add files the result under status and then description,
// and the map goes to SchoolDocument. Expected Cyrillic text passes through ToCp1251 as well, so
// both sides are compared as windows-1251 bytes. The functions are called directly, with no
// database or school server.
PEOPLE Person(const std::string& name, const std::string& status, const std::string& description, int64_t pass) {
  PEOPLE p;
  p.name = ToCp1251(name);
  p.status = ToCp1251(status);
  p.description = ToCp1251(description);
  p.passTime = pass;
  return p;
}

// operator[] creates missing groups, and push_back keeps the order of the calls, which decides the
// last number of a person's code: the second pupil of 5А becomes p_1_1_2.
void Add(PERSONMAP& persons, const PEOPLE& p) { persons[p.status][p.description].push_back(p); }

// Holds the fixed update time, so it only fits documents built with "2019-05-14 08:15:30.123";
// tests that pass "t" search for fragments instead.
const char kHead[] =
    "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\" standalone=\"yes\"?>\n<data>\n  <info>\n"
    "    <key name=\"Дата обновления\" code=\"Update\">2019-05-14 08:15:30.123</key>\n";

TEST(SchoolDocumentTest, TwoPupilsWithAndWithoutCountKeys) {
  PERSONMAP persons;
  Add(persons, Person("УЧЕНИК ОДИН", "УЧЕНИК", "5А", 0));
  // 1557821730 seconds after the epoch is 2019-05-14 08:15:30 UTC, while the pass time 0 above is
  // written as the epoch itself.
  Add(persons, Person("УЧЕНИК ДВА", "УЧЕНИК", "5А", 1557821730));
  std::string people =
      "    <key name=\"УЧЕНИК_5А_1\" code=\"p_1_1_1\" lastutc=\"1970-01-01 00:00:00\">УЧЕНИК ОДИН</key>\n"
      "    <key name=\"УЧЕНИК_5А_2\" code=\"p_1_1_2\" lastutc=\"2019-05-14 08:15:30\">УЧЕНИК ДВА</key>\n";
  std::string count = "    <key name=\"Всего человек\" code=\"People_count\">2</key>\n";
  std::string tail = "  </info>\n</data>\n";
  EXPECT_EQ(SchoolDocument(2, persons, false, "2019-05-14 08:15:30.123"), ToCp1251(kHead + count + people + tail));
  // With the flag set, the group's own count comes between the total and its people; the total is
  // written either way.
  EXPECT_EQ(SchoolDocument(2, persons, true, "2019-05-14 08:15:30.123"),
            ToCp1251(kHead + count + "    <key name=\"УЧЕНИК_5А\" code=\"part_1_1\">2</key>\n" + people + tail));
}

// Б is added first yet becomes group 2, because А is byte 0xC0 and Б is 0xC1 in windows-1251.
// Within А, description "1" precedes "9", giving part_1_1 and part_1_2.
TEST(SchoolDocumentTest, GroupsNumberedInByteOrder) {
  PERSONMAP persons;
  Add(persons, Person("Б1", "Б", "2", 0));
  Add(persons, Person("А1", "А", "9", 0));
  Add(persons, Person("А2", "А", "1", 0));
  std::string text = SchoolDocument(3, persons, true, "t");
  auto at = [&](const std::string& utf8) { return text.find(ToCp1251(utf8)); };
  EXPECT_NE(at("name=\"А_1\" code=\"part_1_1\""), std::string::npos);
  EXPECT_NE(at("name=\"А_9\" code=\"part_1_2\""), std::string::npos);
  EXPECT_NE(at("name=\"Б_2\" code=\"part_2_1\""), std::string::npos);
  // Each group's count key must come directly before its own people, not in a block of counts at
  // the top.
  EXPECT_LT(at("part_1_1"), at("p_1_1_1"));
  EXPECT_LT(at("p_1_1_1"), at("part_1_2"));
  EXPECT_LT(at("part_1_2"), at("p_1_2_1"));
  EXPECT_LT(at("p_1_2_1"), at("part_2_1"));
}

TEST(SchoolDocumentTest, EmptySchoolEscapingAndBadTimes) {
  // kHead is wrapped in std::string because two character arrays cannot be joined with +. An empty
  // map gives no group keys even with the flag set.
  EXPECT_EQ(SchoolDocument(0, PERSONMAP(), true, "2019-05-14 08:15:30.123"),
            ToCp1251(std::string(kHead) + "    <key name=\"Всего человек\" code=\"People_count\">0</key>\n"
                                          "  </info>\n</data>\n"));
  PERSONMAP persons;
  Add(persons, Person("A & B <C>", "S", "D", -1));
  std::string text = SchoolDocument(1, persons, false, "t");
  EXPECT_NE(text.find(">A &amp; B &lt;C&gt;</key>"), std::string::npos) << text;
  EXPECT_NE(text.find("lastutc=\"0000-00-00 00:00:00\""), std::string::npos) << text;  // cannot be broken down
  // A long name must come out whole, not cut at some buffer size.
  std::string long_name(5000, 'x');
  PERSONMAP big;
  Add(big, Person(long_name, "S", "D", 0));
  EXPECT_NE(SchoolDocument(1, big, false, "t").find(">" + long_name + "</key>"), std::string::npos);
}

TEST(SchoolStatementTest, TextsOfBothDialects) {
  // Only schema and layer number are written into the text; the other values stay as ?
  // placeholders, whose order the binding code must follow.
  EXPECT_EQ(SchoolStatementText(kFindGeoObject, 0, "dbo", 3),
            "Select \"UTCLastUpdate\" as dd,\"Id\" from dbo.\"GeoObjects\" where \"OriginId\" = "
            "CAST(? as varchar(255)) and \"LayerId\" = 3");
  EXPECT_EQ(SchoolStatementText(kRewriteGeoObject, 0, "dbo", 3),
            "set dateformat YMD UPDATE dbo.\"GeoObjects\" SET \"UTCLastUpdate\"=?,\"OriginData\"=? where \"Id\"=?");
  // The two spaces before "from" belong to the expected text.
  EXPECT_EQ(SchoolStatementText(kFindOperation, 0, "dbo", 3),
            "Select \"ReceiveTimeUTC\",\"SavedTimeUTC\"  from dbo.\"CurrentOperations\" where \"Operation\" = "
            "CAST(? as varchar(255))");
  EXPECT_EQ(SchoolStatementText(kStampOperation, 0, "dbo", 3),
            "set dateformat YMD UPDATE dbo.\"CurrentOperations\" SET \"ReceiveTimeUTC\"=?,\"SavedTimeUTC\"=? "
            "where \"Operation\" = CAST(? as varchar(255))");
  EXPECT_EQ(SchoolStatementText(kFindGeoObject, 1, "kd", 12),
            "Select \"UTCLastUpdate\" as dd,\"Id\" from kd.\"GeoObjects\" where \"OriginId\" = CAST(? as text) "
            "and \"LayerId\" = 12");
  EXPECT_EQ(SchoolStatementText(kRewriteGeoObject, 1, "kd", 12),
            "UPDATE kd.\"GeoObjects\" SET \"UTCLastUpdate\"=?,\"OriginData\"=? where \"Id\"=?");
  EXPECT_EQ(SchoolStatementText(kStampOperation, 1, "kd", 12),
            "UPDATE kd.\"CurrentOperations\" SET \"ReceiveTimeUTC\"=?,\"SavedTimeUTC\"=? where \"Operation\" = "
            "CAST(? as text)");
  // An empty schema: the table alone, no dot.
  EXPECT_EQ(SchoolStatementText(kRewriteGeoObject, 1, "", 3),
            "UPDATE \"GeoObjects\" SET \"UTCLastUpdate\"=?,\"OriginData\"=? where \"Id\"=?");
  // A dialect number other than 0 and 1 yields an empty text.
  EXPECT_EQ(SchoolStatementText(kFindGeoObject, 2, "kd", 3), "");
}

TEST(SchoolStatementTest, SchemaSettings) {
  for (const char* good : {"", "dbo", "kd_1", "\"My-Schema\""}) EXPECT_TRUE(IsValidSchemaSetting(good)) << good;
  // Quotes admit a hyphen but not a space, an inner quote, an empty name or anything after the
  // closing quote; an unquoted name may not start with a digit.
  for (const char* bad : {"a b", "x;drop", "\"a\"b\"", "\"a b\"", "1abc", "\"\"", "kd.\"GeoObjects\"--"})
    EXPECT_FALSE(IsValidSchemaSetting(bad)) << bad;
}

}  // namespace
