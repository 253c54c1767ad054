// The geo-object writer and the reading that ends in it: document and
// statement texts, the object key, and the writes on PostgreSQL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "frame/service_hooks.h"
#include "services/KDRadiation/coord_record.h"
#include "services/KDRadiation/geo_writer.h"
#include "services/putcoord/put_coord.h"
#include "services/KDRadiation/settings.h"
#include "services/KDRadiation/tests/product_db.h"

namespace {

// UseInSettings gets this layer, and tests put a decoy object in kLayer + 1. The expected trace
// text in ReadingGoesThroughTheKeyAndTheHourOffset spells out 42, so the two change together.
constexpr int kLayer = 42;

// "Дата обновления" and "Значение (мк3в/ч)" in windows-1251.
const std::string kUpdateCaption = "\xc4\xe0\xf2\xe0 \xee\xe1\xed\xee\xe2\xeb\xe5\xed\xe8\xff";
// The literal is split before the 3 because a hex escape takes in every hex digit that follows it:
// "\xea3" would be read as one escape and not as a byte and a digit.
const std::string kValueCaption = "\xc7\xed\xe0\xf7\xe5\xed\xe8\xe5 (\xec\xea" "3\xe2/\xf7)";

// The expected text is put together here by hand and not by the writer, so a change in
// indentation, key order or caption bytes shows up as a failed comparison.
std::string Document(const std::string& update, const std::string& value) {
  return "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\" standalone=\"yes\"?>\n"
         "<data>\n"
         "  <info>\n"
         "    <key name=\"" + kUpdateCaption + "\" code=\"Update\">" + update + "</key>\n"
         "    <key name=\"" + kValueCaption + "\" code=\"Value\">" + value + "</key>\n"
         "  </info>\n"
         "</data>\n";
}

// The time is fixed at 2016-03-01 22:30:05.007, which is why that text recurs in the expected
// documents. Without with_analog the AnalogI list stays empty and the writer has to fall back on
// the speed.
COORDRECORD Record(int speed, double analog, bool with_analog) {
  COORDRECORD record;
  record.year = 2016;
  record.month = 3;
  record.day = 1;
  record.hour = 22;
  record.minute = 30;
  record.second = 5;
  record.milliseconds = 7;
  // The cast keeps the low 16 bits: -1 becomes all ones, which the writer is expected to show as
  // 65535.
  record.speed = static_cast<int16_t>(speed);
  if (with_analog) {
    PORTITEM item;
    item.port = 1;
    item.value = analog;
    record.AnalogI.Add(item);
  }
  return record;
}

// A PutCoord text as the FTP side queues it.
std::string PutCoordText(const char* object_id, double v) {
  // Seconds are not filled in below, so the document made from this text is expected to end its
  // time in ":00.000".
  PUTCOORDMSG message{};
  std::snprintf(message.ObjectID, sizeof message.ObjectID, "%s", object_id);
  message.year = 2016;
  message.month = 3;
  message.day = 1;
  message.hour = 22;
  message.minute = 30;
  message.speed = static_cast<int32_t>(v);
  message.valid = 1;
  message.AnalogI.push_back(ANALOGVALUE{1, v});
  char* text = BuildPutCoord(&message);
  // A null result becomes an empty string, since building a std::string from a null pointer is
  // undefined. The text belongs to the caller, who frees it after the copy.
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

TEST(GeoDocumentTest, CaptionsTimeAndValueByteForByte) {
  EXPECT_EQ(GeoDocument(Record(12, 12.5, true)), Document("2016-03-01 22:30:05.007", "12"));
  // The value comes from the AnalogI value, so a high reading stays high
  // (the 16-bit speed wrapped 70000 to 4464).
  EXPECT_EQ(GeoDocument(Record(4464, 70000.0, true)), Document("2016-03-01 22:30:05.007", "70000"));
  // Without AnalogI: the speed as an unsigned 16-bit number.
  EXPECT_EQ(GeoDocument(Record(-1, 0, false)), Document("2016-03-01 22:30:05.007", "65535"));
  // The same function result is what the document carries as its Update key, milliseconds padded
  // to three digits.
  EXPECT_EQ(GeoUpdateTime(Record(0, 0, false)), "2016-03-01 22:30:05.007");
}

TEST(GeoStatementTest, TextsOfBothKindsAndAnEmptyScheme) {
  EXPECT_EQ(GeoLookupText(1, "kd", 7),
            "Select \"UTCLastUpdate\" as dd,\"Id\" from kd.\"GeoObjects\" where \"OriginId\" = CAST(? as text) and "
            "\"LayerId\" = 7");
  EXPECT_EQ(GeoLookupText(0, "dbo", 7),
            "Select \"UTCLastUpdate\" as dd,\"Id\" from dbo.\"GeoObjects\" where \"OriginId\" = CAST(? as "
            "varchar(255)) and \"LayerId\" = 7");
  // A database kind other than 0 and 1 gets no statement at all.
  EXPECT_EQ(GeoLookupText(2, "kd", 7), "");
  // Kind 0 starts with "set dateformat YMD" so that SQL Server reads the year-month-day text the
  // same way whatever the session's language; kind 1 goes without it.
  EXPECT_EQ(GeoUpdateText(0, "dbo"),
            "set dateformat YMD UPDATE dbo.\"GeoObjects\" SET \"UTCLastUpdate\"=?,\"OriginData\"=? where \"Id\"=?");
  EXPECT_EQ(GeoUpdateText(1, ""), "UPDATE .\"GeoObjects\" SET \"UTCLastUpdate\"=?,\"OriginData\"=? where \"Id\"=?");
}

TEST(GeoObjectKeyTest, PrefixRulesAndCleaning) {
  struct Case {
    const char* id;
    int n;
    const char* key;
  };
  // A slash of either kind wins over the length: "AB/CD" gives "CD" though 8 characters would
  // cover it all. Otherwise the last n characters stay, so the 11 of "STATION0042" lose 3 and
  // leave "TION0042". An id shorter than n stays whole, and n = 0 cuts nothing.
  const Case cases[] = {
      {"STATION0042", 8, "TION0042"},
      {"AB\\CD", 8, "CD"},
      {"AB/CD", 8, "CD"},
      {"ABC", 8, "ABC"},
      {"STATION0042", 0, "STATION0042"},
      {"STATION0042", -1, "TION0042"},  // a negative setting acts as 8
      {"AB/", 8, "AB"},                 // the slash is the last character: the whole id, cleaned
      {" R.U-0(0)1, ", 0, "RU001"},
      {"a!'\"/%^*()+,-.?&:;= b", 0, "ab"},
      {"", 8, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GeoObjectKey(c.id, c.n), c.key) << c.id << " " << c.n;
}

// Each test gets a product database and a connection of its own, but Settings is global. SetUp
// therefore puts back DeviceWithoutPrefixLen, which one test sets to 4.
class WriterTest : public ::testing::Test {
 protected:
  // Once for the suite and ahead of the first test: a critical section has to be initialized
  // before anything enters it, and must not be initialized again while in use.
  static void SetUpTestSuite() { InitializeCriticalSection(&TraceLock); }
  void SetUp() override {
    db_ = std::make_unique<kdr_test::ProductDb>();
    db_->UseInSettings(kLayer);
    Settings.DeviceWithoutPrefixLen = 0;
    Settings.Debug = 0;
    // The closing 1 is the PostgreSQL kind. A failed ASSERT in SetUp makes gtest skip the test
    // body, so no test runs on a connection that was never made.
    ASSERT_EQ(connection_.Connect(Settings.ServerIp, Settings.Database, Settings.User, Settings.Password,
                                  static_cast<uint16_t>(Settings.PortNumber), 1),
              0);
  }
  int Write(const char* id, const COORDRECORD& record) { return UpdateGeoObject(id, &record, &connection_); }

  std::unique_ptr<kdr_test::ProductDb> db_;
  // Declared after db_ and so destroyed before it: the connection is gone by the time the database
  // object is torn down.
  OdbcConnection connection_;
};

TEST_F(WriterTest, FoundObjectGetsDocumentAndTime) {
  int id = db_->AddGeoObject(kLayer, "RU0001");
  // The same OriginId in the neighbouring layer must stay untouched, which shows that the lookup
  // filters by layer and not by id alone.
  int other_layer = db_->AddGeoObject(kLayer + 1, "RU0001");
  EXPECT_EQ(Write("RU0001", Record(12, 12.5, true)), 0);
  EXPECT_EQ(db_->Data(id), Document("2016-03-01 22:30:05.007", "12"));
  EXPECT_EQ(db_->Updated(id), "2016-03-01 22:30:05.007");
  EXPECT_EQ(db_->Data(other_layer), std::nullopt);
  // An id the layer lacks: nothing written, no failure.
  EXPECT_EQ(Write("RU9999", Record(12, 12.5, true)), 0);
  EXPECT_EQ(db_->sql().Value("SELECT count(*) FROM \"GeoObjects\" WHERE \"OriginData\" IS NOT NULL"), "1");
  EXPECT_EQ(Write("", Record(12, 12.5, true)), 0);
  COORDRECORD record = Record(1, 1, true);
  // A missing connection is an error, -1, while an empty id or an unknown one counts as done, 0.
  EXPECT_EQ(UpdateGeoObject("RU0001", &record, nullptr), -1);
}

TEST_F(WriterTest, TwoRowsOfOneObjectOnlyTheLastFetchedIsWritten) {
  int first = db_->AddGeoObject(kLayer, "RU0002");
  int second = db_->AddGeoObject(kLayer, "RU0002");
  // The lookup has no ORDER BY; the test counts on PostgreSQL returning the two fresh rows in the
  // order they were added, which makes the second the last one fetched.
  EXPECT_EQ(Write("RU0002", Record(75, 75, true)), 0);
  EXPECT_EQ(db_->Data(first), std::nullopt);
  EXPECT_EQ(db_->Data(second), Document("2016-03-01 22:30:05.007", "75"));
}

TEST_F(WriterTest, FailedStatementsAreReported) {
  db_->AddGeoObject(kLayer, "RU0001");
  // Renaming the table makes the lookup fail while the connection itself stays good.
  db_->sql().Exec("ALTER TABLE \"GeoObjects\" RENAME TO \"GeoObjectsAway\"");
  EXPECT_EQ(Write("RU0001", Record(12, 12.5, true)), kGeoLookupFailed);
  // The reading hands the failure on, so the message stays.
  std::string text = PutCoordText("RU0001", 12.5);
  char* object_id = nullptr;
  EXPECT_EQ(ParsePutCoord(text.c_str(), &object_id, nullptr, 0, 0, 1, &connection_), 999999);
  // On this failure no object id is handed out, so there is nothing to free.
  EXPECT_EQ(object_id, nullptr);
  db_->sql().Exec("ALTER TABLE \"GeoObjectsAway\" RENAME TO \"GeoObjects\"");
  // With the table back, the very same text goes through, as a message kept for another try would.
  EXPECT_EQ(ParsePutCoord(text.c_str(), &object_id, nullptr, 0, 0, 1, &connection_), 0);
  ASSERT_NE(object_id, nullptr);
  EXPECT_STREQ(object_id, "RU0001");
  std::free(object_id);

  // An empty SCHEME writes ".\"GeoObjects\"", which PostgreSQL refuses.
  Settings.Scheme[0] = '\0';
  EXPECT_EQ(Write("RU0001", Record(12, 12.5, true)), kGeoLookupFailed);
}

TEST_F(WriterTest, UpdateThatFailsIsReported) {
  int id = db_->AddGeoObject(kLayer, "RU0001");
  // The lookup works, the update cannot: the document is no integer.
  db_->sql().Exec("ALTER TABLE \"GeoObjects\" ALTER COLUMN \"OriginData\" TYPE integer USING NULL");
  EXPECT_EQ(Write("RU0001", Record(12, 12.5, true)), kGeoUpdateFailed);
  EXPECT_EQ(db_->Data(id), std::nullopt);
}

TEST_F(WriterTest, ReadingGoesThroughTheKeyAndTheHourOffset) {
  // Four characters are kept, so "RU0001" has to find the object stored as "0001".
  Settings.DeviceWithoutPrefixLen = 4;
  int id = db_->AddGeoObject(kLayer, "0001");
  std::string text = PutCoordText("RU0001", 70000);
  char* object_id = nullptr;
  // The 3 is the hour offset: 22:30 on 1 March plus 3 hours gives 01:30 on 2 March, so the date
  // has to roll over too.
  EXPECT_EQ(ParsePutCoord(text.c_str(), &object_id, nullptr, 3, 0, 1, &connection_), 0);
  std::free(object_id);
  object_id = nullptr;
  EXPECT_EQ(db_->Data(id), Document("2016-03-02 01:30:00.000", "70000"));
  // A station whose key the layer lacks: done, and said at debug level 0 too.
  std::string unknown = PutCoordText("XX0009", 5);
  // The notice is looked for on standard output, so the capture must start before the call and end
  // before the check.
  testing::internal::CaptureStdout();
  EXPECT_EQ(ParsePutCoord(unknown.c_str(), &object_id, nullptr, 3, 0, 1, &connection_), 0);
  std::string out = testing::internal::GetCapturedStdout();
  std::free(object_id);
  object_id = nullptr;
  EXPECT_NE(out.find("Station 'XX0009': layer 42 holds no geo-object with OriginId '0009': nothing written\n"),
            std::string::npos)
      << out;
  // Still the one document from the first reading: the unknown station changed no row.
  EXPECT_EQ(db_->sql().Value("SELECT count(*) FROM \"GeoObjects\" WHERE \"OriginData\" IS NOT NULL"), "1");
  // A closed connection: nothing read.
  connection_.Disconnect();
  // A closed connection gives -1, as a null one does in the writer, and not the 999999 of a failed
  // statement.
  EXPECT_EQ(ParsePutCoord(text.c_str(), &object_id, nullptr, 0, 0, 1, &connection_), -1);
}

// This test stands outside the fixture because its database is made with an xml column, and so it
// sets up the lock, settings and connection itself.
TEST(WriterXmlColumnTest, DocumentGoesIntoAnXmlColumn) {
  InitializeCriticalSection(&TraceLock);
  kdr_test::ProductDb db("xml");
  db.UseInSettings(kLayer);
  int id = db.AddGeoObject(kLayer, "RU0001");
  OdbcConnection connection;
  ASSERT_EQ(connection.Connect(Settings.ServerIp, Settings.Database, Settings.User, Settings.Password,
                               static_cast<uint16_t>(Settings.PortNumber), 1),
            0);
  COORDRECORD record = Record(12, 12.5, true);
  EXPECT_EQ(UpdateGeoObject("RU0001", &record, &connection), 0);
  auto data = db.Data(id);
  ASSERT_TRUE(data.has_value());
  // PostgreSQL may give an xml value back with a changed declaration, so the test looks for the
  // caption and the value and does not compare the whole text.
  EXPECT_NE(data->find(kValueCaption), std::string::npos);
  EXPECT_NE(data->find(">12</key>"), std::string::npos);
}

}  // namespace
