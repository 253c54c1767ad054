// The passport writer and the pass against the PostgreSQL stand-ins of the
// source table and the product database, in-process.
#include <gtest/gtest.h>

#include <cstdio>

#include "frame/service_hooks.h"
#include "platform/win32/win32.h"
#include "services/KDOmrekService/passport_writer.h"
#include "services/KDOmrekService/settings.h"
#include "cp1251.h"
#include "services/KDOmrekService/tests/passport_db.h"
#include "services/KDOmrekService/tests/product_fixture.h"
#include "testsupport.h"

namespace {

using omrek_test::PassportDatabases;
using korda::test::ToCp1251;

using omrek_test::Copy;
using omrek_test::kLayer;
using Writer = omrek_test::ProductDatabaseTest;

// Each case gets a row of its own, and the rule under test is inequality, not order: an older
// passport date still replaces the document and the date. Only an equal date leaves the row alone.
TEST_F(Writer, WritesOnlyWhenTheUpdateDateChanged) {
  struct Case {
    const char* label;
    std::optional<std::string> stored;
    const char* date;
    bool written;
    // For the passport without a date the document is replaced but the stored date stays, so the
    // date after the write is the old one, not null.
    const char* date_after;  // the stored date after the writer
  } cases[] = {
      {"same date", "2016-03-01 09:00:00", "2016-03-01 09:00:00", false, "2016-03-01 09:00:00"},
      {"newer date", "2016-03-01 09:00:00", "2016-03-02 10:30:00", true, "2016-03-02 10:30:00"},
      {"older date", "2016-03-01 09:00:00", "2015-01-01 00:00:00", true, "2015-01-01 00:00:00"},
      {"no stored date", std::nullopt, "2016-03-01 09:00:00", true, "2016-03-01 09:00:00"},
      {"passport without date", "2016-03-01 09:00:00", nullptr, true, "2016-03-01 09:00:00"},
  };
  int origin = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The pre-increment gives the cases the origin ids 101 to 105, so no case can match a row left
    // by an earlier one.
    int id = db_->AddGeoObject(kLayer, std::to_string(++origin), "old", c.stored);
    std::string document = ToCp1251("<data>паспорт ") + c.label + "</data>";
    Write(origin, document, c.date);
    EXPECT_EQ(Data(id), c.written ? document : "old");
    EXPECT_EQ(Date(id), c.date_after);
  }
}

// Dates are compared to the second: 09:00:00.000 equals 09:00:00 and blocks the write, while
// 09:00:01.000 differs and lets it through. An empty stored text equals no date, so that row is
// written too.
TEST_F(Writer, StoredDateWithAFractionOfTheSameSecondIsUnchanged) {
  db_->CreateGeoObjects("varchar(32)");  // SQL Server's text of a datetime
  int same = db_->AddGeoObject(kLayer, "1", "old", "2016-03-01 09:00:00.000");
  int other = db_->AddGeoObject(kLayer, "2", "old", "2016-03-01 09:00:01.000");
  int empty = db_->AddGeoObject(kLayer, "3", "old", "");
  Write(1, "new", "2016-03-01 09:00:00");
  Write(2, "new", "2016-03-01 09:00:00");
  Write(3, "new", "2016-03-01 09:00:00");
  EXPECT_EQ(Data(same), "old");
  EXPECT_EQ(Data(other), "new");
  EXPECT_EQ(Data(empty), "new");
}

// The first row's date equals the passport's, so a writer that decided on that row would write
// nothing. The expectations also show that the first row isn't written along with the last.
TEST_F(Writer, TheLastMatchingRowDecidesAndItsNullDateCountsAsEmpty) {
  // Both rows have the origin id; the second has no date, so whatever the
  // first left in the buffer, the passport is written to the second.
  int first = db_->AddGeoObject(kLayer, "42", "old", "2016-03-01 09:00:00");
  int last = db_->AddGeoObject(kLayer, "42", "old", std::nullopt);
  Write(42, "new", "2016-03-01 09:00:00");
  EXPECT_EQ(Data(first), "old");
  EXPECT_EQ(Data(last), "new");
}

// Id 5 exists only in the next layer and id 6 in no row. Neither may be updated, and the count of
// 1 shows that a passport without a match adds no row.
TEST_F(Writer, NothingIsInsertedOrWrittenOutsideTheLayer) {
  int elsewhere = db_->AddGeoObject(kLayer + 1, "5", "old", std::nullopt);
  Write(5, "new", "2016-03-01 09:00:00");
  Write(6, "new", "2016-03-01 09:00:00");
  EXPECT_EQ(Data(elsewhere), "old");
  EXPECT_EQ(db_->product_sql().Value("SELECT count(*) FROM \"GeoObjects\""), "1");
}

TEST_F(Writer, DocumentKeepsItsWindows1251BytesAndItsLength) {
  int id = db_->AddGeoObject(kLayer, "9", std::nullopt, std::nullopt);
  // The text is longer than 65535 bytes, so a 16-bit length would cut it. The non-ASCII letters
  // and the entity stand at the very end, where a cut, a conversion or an unescaping would show in
  // the comparison.
  std::string document = ToCp1251("<?xml?><data>") + std::string(70000, 'x') + ToCp1251("Ёлка &amp; №</data>");
  Write(9, document, "2016-03-01 09:00:00");
  EXPECT_EQ(Data(id), document);
}

TEST_F(Writer, SchemaSettingOfAnotherFormRunsNothingAndSaysSo) {
  int id = db_->AddGeoObject(kLayer, "11", "old", std::nullopt);
  Settings.DbgLevel = 1;
  // Pasted into a statement as it stands, this value would complete an assignment of 'x' by itself
  // and comment out the rest. The row must keep "old", and the output must name the setting.
  Copy(Settings.KdSchema, db_->product->name() + ".\"GeoObjects\" SET \"OriginData\"='x'; --");
  testing::internal::CaptureStdout();
  Write(11, "new", "2016-03-01 09:00:00");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("KDSCHEMA"), std::string::npos) << out;
  EXPECT_EQ(Data(id), "old");
}

TEST_F(Writer, EmptySchemaNamesTheTableAlone) {
  // The product role's own schema is first on its search path.
  int id = db_->AddGeoObject(kLayer, "12", "old", std::nullopt);
  Copy(Settings.KdSchema, "");
  Write(12, "new", "2016-03-01 09:00:00");
  EXPECT_EQ(Data(id), "new");
}

TEST_F(Writer, StoppedOrUnreachableWritersWriteNothing) {
  int id = db_->AddGeoObject(kLayer, "13", "old", std::nullopt);
  StopFlag = 1;
  Write(13, "new", "2016-03-01 09:00:00");
  EXPECT_EQ(Data(id), "old");
  // The flag has to be cleared first; otherwise the second half could pass because of the stop and
  // never try the connection.
  StopFlag = 0;
  korda::test::RefusingPort closed;
  Settings.KdPort = static_cast<uint16_t>(closed.port());
  Settings.DbgLevel = 1;
  testing::internal::CaptureStdout();
  Write(13, "new", "2016-03-01 09:00:00");
  std::string out = testing::internal::GetCapturedStdout();
  // The failed connection is reported with the database name, and the row stays as it was.
  EXPECT_NE(out.find("  child Not connect with database '" + db_->database + "'!"), std::string::npos)
      << out;
  EXPECT_EQ(Data(id), "old");
}

}  // namespace
