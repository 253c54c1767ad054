// The statement texts of the pass and of the writer, compared byte for byte
// with texts built here from the documented tables (the SQL Server source
// and the SQL Server product database cannot be reached from the tests).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "services/KDOmrekService/passport_writer.h"
#include "services/KDOmrekService/source_statement.h"
#include "cp1251.h"
#include "services/KDOmrekService/tests/passport_tables.h"

namespace {

using omrek_test::kColumns;
using korda::test::ToCp1251;

// The tests call the text builders directly and need no database, so an expected text is put
// together here from kColumns and compared with the result. This function makes the column list
// that both dialects share: names in windows-1251 between the given quotes, each followed by its
// alias, with a comma before all but the first. Column 21 has one more space before its alias,
// which the statement must repeat. The remaining tests cover the number list, the writer's
// statements, the schema check and the comparison of dates.
std::string ExpectedItems(const char* open, const char* close) {
  std::string items;
  for (const auto& column : kColumns) {
    if (column.number > 1) items += ",";
    items += std::string("  ") + open + ToCp1251(column.name) + close + " as " +
             (column.number == 21 ? " " : "") + column.alias;
  }
  return items;
}

// When filtered is false the builder gets a null pointer, and numbers and list are unused.
struct StatementCase {
  const char* label;
  bool filtered;
  std::set<int32_t> numbers;
  const char* list;
};

// An empty set is not the same as no filter. SQL does not allow an empty list after "in", so (-1)
// stands there instead. The numbers 12 and 5 are given out of order, and std::set brings them to
// (5, 12).
const StatementCase kStatementCases[] = {
    {"empty set", true, {}, "(-1)"},
    {"two numbers", true, {12, 5}, "(5, 12)"},
    {"no filter", false, {}, nullptr},
};

TEST(SourceStatement, SqlServerTextIsTheTSqlBatchByteForByte) {
  for (const StatementCase& c : kStatementCases) {
    SCOPED_TRACE(c.label);
    std::string expected = "SET DATEFORMAT YMD  Select " + ExpectedItems("[", "]") + "  from pkb ";
    if (c.filtered) expected += std::string(" where recnum in ") + c.list;
    expected += " order by [RECNUM] asc ";
    // The address of an empty set still asks for a where clause; a null pointer leaves the clause
    // out.
    EXPECT_EQ(BuildSourceStatement(kSqlServerDialect, c.filtered ? &c.numbers : nullptr), expected);
  }
}

// PostgreSQL folds unquoted names to lower case, so "Recnum" has to be quoted and spelt as in the
// table. SET DATEFORMAT is T-SQL and has no place in this text.
TEST(SourceStatement, PostgresTextQuotesNamesAndNamesRecnumAsTheTableDoes) {
  for (const StatementCase& c : kStatementCases) {
    SCOPED_TRACE(c.label);
    std::string expected = "Select " + ExpectedItems("\"", "\"") + "  from pkb ";
    if (c.filtered) expected += std::string(" where \"Recnum\" in ") + c.list;
    expected += " order by \"Recnum\" asc ";
    EXPECT_EQ(BuildSourceStatement(kPostgresDialect, c.filtered ? &c.numbers : nullptr), expected);
  }
}

TEST(SourceStatement, ColumnNamesAreWindows1251Bytes) {
  // "Адрес" in windows-1251, not the five two-byte UTF-8 letters.
  EXPECT_EQ(std::string(kSourceColumns[1].name), "\xC0\xE4\xF0\xE5\xF1");
  // One index runs through both tables, so a column added to one must be added at the same place
  // in the other.
  for (int i = 0; i < kSourceColumnCount; ++i) {
    SCOPED_TRACE(kColumns[i].alias);
    EXPECT_EQ(kSourceColumns[i].name, ToCp1251(kColumns[i].name));
  }
}

// The order is numeric, with -3 before 0, and a set that holds 0 gives (0), not the (-1) of an
// empty one.
TEST(SourceStatement, RecordNumberListsAscendInDecimal) {
  EXPECT_EQ(FormatRecordNumberList({}), "(-1)");
  EXPECT_EQ(FormatRecordNumberList({0}), "(0)");
  EXPECT_EQ(FormatRecordNumberList({7, -3, 2147483647, 0}), "(-3, 0, 7, 2147483647)");
}

// Kind 0 is SQL Server and kind 1 PostgreSQL, which differ in the type of the cast; any other kind
// gives an empty text. The layer is written into the text as a number, while the origin id is a
// parameter. An empty schema drops its dot as well.
TEST(WriterStatements, LookupTextsByKind) {
  EXPECT_EQ(BuildLookupStatement(0, "kd", 7),
            "Select \"UTCLastUpdate\" as dd,\"Id\" from kd.\"GeoObjects\" where \"OriginId\" = "
            "CAST(? as varchar(255)) and \"LayerId\" = 7");
  EXPECT_EQ(BuildLookupStatement(1, "\"Kd\"", -12),
            "Select \"UTCLastUpdate\" as dd,\"Id\" from \"Kd\".\"GeoObjects\" where \"OriginId\" = "
            "CAST(? as text) and \"LayerId\" = -12");
  EXPECT_EQ(BuildLookupStatement(1, "", 3),
            "Select \"UTCLastUpdate\" as dd,\"Id\" from \"GeoObjects\" where \"OriginId\" = "
            "CAST(? as text) and \"LayerId\" = 3");
  EXPECT_EQ(BuildLookupStatement(2, "kd", 7), "");
  EXPECT_EQ(BuildLookupStatement(-1, "kd", 7), "");
}

// Parameters are bound by position, so the order of the question marks is a contract: date,
// document, id, with an absent one closing the gap. For a document alone, the id is therefore the
// second parameter and not the third.
TEST(WriterStatements, UpdateFormsCarryTheDateFormatBatchOnSqlServerWithADateOnly) {
  struct Case {
    int type;
    bool date, document;
    const char* text;
  } cases[] = {
      {0, true, true, "set dateformat YMD UPDATE kd.\"GeoObjects\" SET \"UTCLastUpdate\"=?,\"OriginData\"=? where \"Id\"=?"},
      {0, false, true, "UPDATE kd.\"GeoObjects\" SET \"OriginData\"=? where \"Id\"=?"},
      {0, true, false, "set dateformat YMD UPDATE kd.\"GeoObjects\" SET \"UTCLastUpdate\"=? where \"Id\"=?"},
      {1, true, true, "UPDATE kd.\"GeoObjects\" SET \"UTCLastUpdate\"=?,\"OriginData\"=? where \"Id\"=?"},
      {1, false, true, "UPDATE kd.\"GeoObjects\" SET \"OriginData\"=? where \"Id\"=?"},
      {1, true, false, "UPDATE kd.\"GeoObjects\" SET \"UTCLastUpdate\"=? where \"Id\"=?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(BuildUpdateStatement(c.type, "kd", c.date, c.document), c.text);
  }
  EXPECT_EQ(BuildUpdateStatement(1, "", false, true), "UPDATE \"GeoObjects\" SET \"OriginData\"=? where \"Id\"=?");
}

// The schema becomes part of the statement text, as the lookups above show, so its form has to be
// checked beforehand. A plain name may not begin with a digit. Between quotes a dot is allowed,
// but a space, a tab, a semicolon or a further quote is not, and the name may not be empty.
TEST(WriterStatements, SchemaSettingMustBeANameOrAQuotedName) {
  struct Case {
    const char* schema;
    bool valid;
  } cases[] = {
      {"", true},           {"kd", true},        {"_kd_2", true},        {"KdSchema", true},
      {"\"Kd Schema\"", false}, {"\"Kd.Schema\"", true}, {"\"kd\"", true},     {"2kd", false},
      {"kd;drop", false},   {"kd schema", false}, {"kd.\"x\"", false},    {"\"kd", false},
      {"\"\"", false},      {"\"k\"d\"", false}, {"\"kd;\"", false},     {"kd--", false},
      {"\"k\td\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schema);
    EXPECT_EQ(IsValidSchemaSetting(c.schema), c.valid);
  }
  // Null is refused, while the empty string in the table passes as "no schema".
  EXPECT_FALSE(IsValidSchemaSetting(nullptr));
}

// A fraction of a second in the stored text is ignored, so 09:00:00.5 equals 09:00:00. When either
// side is null, or the stored text is not a full date and time, the answer is "changed".
TEST(WriterChangeDetection, ComparesTimesToTheSecond) {
  struct Case {
    const char* stored;
    const char* fresh;
    bool changed;
  } cases[] = {
      {"2016-03-01 09:00:00", "2016-03-01 09:00:00", false},
      {"2016-03-01 09:00:00.000", "2016-03-01 09:00:00", false},  // SQL Server's text of the same time
      {"2016-03-01 09:00:00.5", "2016-03-01 09:00:00", false},
      {"2016-03-01 09:00:01", "2016-03-01 09:00:00", true},
      {"2016-03-01", "2016-03-01 09:00:00", true},  // not a time to the second
      {"09:00:00", "2016-03-01 09:00:00", true},
      {"", "2016-03-01 09:00:00", true},
      {nullptr, "2016-03-01 09:00:00", true},
      {"2016-03-01 09:00:00", nullptr, true},  // a passport without update date
      {"2015-03-01 09:00:00", "2016-03-01 09:00:00", true},
  };
  for (const Case& c : cases) {
    // Nulls are replaced before the strings are joined, because std::string cannot be built from
    // one.
    SCOPED_TRACE(std::string(c.stored ? c.stored : "(null)") + " / " + (c.fresh ? c.fresh : "(null)"));
    EXPECT_EQ(PassportChanged(c.stored, c.fresh), c.changed);
  }
}

}  // namespace
