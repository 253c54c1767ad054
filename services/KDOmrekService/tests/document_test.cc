// The passport document against documents built here from the documented
// key table, and the cleaning of a row's texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

#include "services/KDOmrekService/department_data.h"
#include "services/KDOmrekService/passport_document.h"
#include "services/KDOmrekService/row_cleaning.h"
#include "services/KDOmrekService/source_statement.h"
#include "cp1251.h"
#include "services/KDOmrekService/tests/expected_document.h"
#include "services/KDOmrekService/tests/passport_tables.h"

namespace {

using omrek_test::ExpectedDocument;
using omrek_test::kKeys;
using korda::test::ToCp1251;

// Searches the program's own column table, so a key whose alias no source column carries throws
// and fails the test instead of being skipped.
const SourceColumn& ColumnOf(const std::string& alias) {
  for (const SourceColumn& column : kSourceColumns) {
    if (alias == column.alias) return column;
  }
  throw std::runtime_error("no column " + alias);
}

// A value-initialised row must give "0" for the integer keys, "0.000" for the float key and empty
// elements for the texts; no key may be left out for lack of a value.
TEST(PassportDocument, ResetRowGivesEveryKeyWithZeroesAndEmptyTexts) {
  EXPECT_EQ(BuildPassportDocument(DEPARTMENTDATA()), ExpectedDocument({}));
}

TEST(PassportDocument, EveryKeyShowsItsOwnColumnInOrder) {
  // A value of its own in every column, so that a key that shows another
  // column, or a key out of order, changes the text.
  DEPARTMENTDATA row;
  std::map<std::string, std::string> values;
  int n = 1;
  for (const auto& key : kKeys) {
    const SourceColumn& column = ColumnOf(key.alias);
    // The format letter picks which member pointer is used. Integers come from the running number:
    // humans_count is the fifth key, so it gets 5 * 1000 + 7 = 5007.
    if (key.format == 'i') {
      row.*column.int_field = n * 1000 + 7;
      values[key.code] = std::to_string(n * 1000 + 7);
    } else if (key.format == 'f') {
      // One constant is enough because the key table has a single float key; 12.5 is exact in
      // binary, so its text has no rounding in it.
      row.*column.float_field = 12.5f;
      values[key.code] = "12.500";
    } else {
      row.*column.text_field = ToCp1251("значение ") + key.code;
      values[key.code] = ToCp1251("значение ") + key.code;
    }
    ++n;
  }
  // Columns that have no key stay out of the document.
  row.id_ext = 91;
  row.Address = 92;
  row.recnum = 93;
  row.id_trevin = "94";
  row.is_new = 95;
  row.area_cod = 96;
  row.touch = 97;
  row.photo_bid = 98;
  EXPECT_EQ(BuildPassportDocument(row), ExpectedDocument(values));
}

// The expected side takes the raw comment and escapes it in ExpectedDocument, so "A & B" must come
// out as "A &amp; B" while quotes stay as they are.
TEST(PassportDocument, ValuesAreEscapedAndNumbersUseAPoint) {
  struct Case {
    const char* label;
    float distance;
    const char* distance_text;
    const char* comment;
  } cases[] = {
      {"ampersand", 0.0f, "0.000", "A & B"},
      {"angle brackets", 1.0f / 3.0f, "0.333", "<b>x</b>"},
      {"negative distance", -2.25f, "-2.250", ""},
      {"large distance", 123456.0f, "123456.000", "\"quoted\" 'text'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DEPARTMENTDATA row;
    row.fire_station_dist = c.distance;
    row.comment = c.comment;
    EXPECT_EQ(BuildPassportDocument(row),
              ExpectedDocument({{"fire_station_dist", c.distance_text}, {"comment", c.comment}}));
  }
}

TEST(PassportDocument, EqualRowsGiveIdenticalDocuments) {
  DEPARTMENTDATA a, b;
  a.name = b.name = ToCp1251("Школа");
  a.floors = b.floors = 3;
  EXPECT_EQ(BuildPassportDocument(a), BuildPassportDocument(b));
  EXPECT_EQ(BuildPassportDocument(a).find("\xEF\xBB\xBF"), std::string::npos);  // no byte-order mark
}

// Only the space character counts as a blank here: a tab or line feed at either end must survive.
TEST(RowCleaning, TrimRemovesBlanksOnly) {
  EXPECT_EQ(TrimBlanks("  a b  "), "a b");
  EXPECT_EQ(TrimBlanks("    "), "");
  EXPECT_EQ(TrimBlanks("\ta\n"), "\ta\n");
  EXPECT_EQ(TrimBlanks(""), "");
}

// The second case holds the twelve removed characters, one between each pair of letters. Removal
// works inside the text too, not just at its ends.
TEST(RowCleaning, NameLosesTheCleaningSetAndOuterBlanks) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  \"School No 5\"  ", "School No 5"},
      {"A!B?C&D:E%F'G\"H/I^J*K+L-M", "ABCDEFGHIJKLM"},
      {" # 12 (main) ", "# 12 (main)"},
      {"\" inner \"", "inner"},  // trimmed again after the quotes went
      {"@,.;_=", "@,.;_="},
      {"!?", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanName(c.in), c.out);
  }
  // Cyrillic letters and the number sign stay.
  EXPECT_EQ(CleanName(ToCp1251("  «Школа №5» \"Ромашка\" ")), ToCp1251("«Школа №5» Ромашка"));
}

// Pins the process's time zone so that the local-to-UTC results are fixed numbers on any machine,
// and puts the old setting back afterwards.
class RowCleaningInMoscow : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // The value is copied because setenv may invalidate the pointer from getenv. had_ keeps an
    // unset TZ (the system's zone) apart from an empty one.
    saved_ = tz ? tz : "";
    had_ = tz != nullptr;
    setenv("TZ", "Europe/Moscow", 1);
    // Makes the C runtime take up the new TZ now; localtime_r, for one, need not reread it.
    tzset();
  }
  void TearDown() override {
    if (had_) setenv("TZ", saved_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::string saved_;
  bool had_ = false;
};

// Moscow was three hours ahead of UTC in March 2016, so 12:00 becomes 09:00. The same padded text
// in phone is only trimmed, which shows that the column decides, not the look of the value.
TEST_F(RowCleaningInMoscow, DateColumnsBecomeUtcAndOtherTextsAreTrimmed) {
  DEPARTMENTDATA row;
  row.updated = "2016-03-01 12:00:00";
  row.built_year = " 2016-03-01 12:00:00 ";
  row.last_repair = "";
  // This is 20:00 UTC, four hours before the epoch (-14400 seconds), and the expected result is an
  // empty text.
  row.date_new = "1969-12-31 23:00:00";  // before what the Windows runtime converts
  row.phone = " 2016-03-01 12:00:00 ";   // not a date column
  row.name = " \"Name\" ";
  row.house = "  12  ";
  CleanRow(row);
  EXPECT_EQ(row.updated, "2016-03-01 09:00:00");
  EXPECT_EQ(row.built_year, "2016-03-01 09:00:00");
  EXPECT_EQ(row.last_repair, "");
  EXPECT_EQ(row.date_new, "");
  EXPECT_EQ(row.phone, "2016-03-01 12:00:00");
  EXPECT_EQ(row.name, "Name");
  EXPECT_EQ(row.house, "12");
}

}  // namespace
