// The heartbeat and the vehicles writer against the throwaway PostgreSQL
// (TYPE 1), and the statement texts of the types that cannot be reached
// here.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/win32/win32.h"
#include "services/Telvar/database_writers.h"
#include "services/Telvar/device_registry.h"
#include "services/Telvar/exchange_times.h"
#include "services/Telvar/settings.h"
#include "testsupport.h"

namespace {

using korda::test::PgRoleSchema;

// Gives each test the two tables in a database schema and points the global Settings at them. The
// writers log in as the role that has the schema's name, while the tests prepare and check rows
// through the admin connection.
class DatabaseWritersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    pg = korda::test::Postgres();
    db = std::make_unique<PgRoleSchema>("telvar", pg.database);
    ASSERT_TRUE(db->ok());
    const std::string& s = db->name();
    // Protocol_EGTS is the row that Heartbeat reads; Other is there to show that the update leaves
    // different rows alone. timestamp(3) keeps the milliseconds the tests compare. The admin
    // connection creates the tables, so they are handed to the writers' role afterwards.
    Sql("CREATE TABLE " + s + ".\"CurrentOperations\" (\"Operation\" varchar(255), \"ReceiveTimeUTC\" timestamp(3), "
        "\"SavedTimeUTC\" timestamp(3));"
        "INSERT INTO " + s + ".\"CurrentOperations\" VALUES ('Protocol_EGTS', NULL, NULL), ('Other', NULL, NULL);"
        "CREATE TABLE " + s + ".\"Cars\" (\"ID\" serial, \"ATNumber\" text, \"OID\" integer);"
        "ALTER TABLE " + s + ".\"CurrentOperations\" OWNER TO " + s + "; ALTER TABLE " + s + ".\"Cars\" OWNER TO " +
        s + ";");
    // Clears what an earlier test changed, such as DEBUG or TYPE, before the database fields are
    // filled in.
    std::memset(&Settings, 0, sizeof Settings);
    std::strcpy(Settings.KDSERVER, pg.host.c_str());
    Settings.KDPORT = static_cast<uint16_t>(std::stoi(pg.port));
    Settings.TYPE = 1;
    std::strcpy(Settings.KDDATABASE, pg.database.c_str());
    std::strcpy(Settings.KDAUTHUSERNAME, s.c_str());
    std::strcpy(Settings.KDAUTHUSERPASSWORD, db->password().c_str());
    std::strcpy(Settings.KDSCHEMA, s.c_str());
    // Times, registry and queue are global and outlive a test; leftovers would make the next one
    // write values or rows it does not expect.
    ClearExchangeTimes();
    ClearDeviceRegistry();
    CarIdQueue.clear();
  }

  // Runs as admin with the schema on the search path, which is why the tests can name the tables
  // without it. A failing statement marks the test as failed but does not end it.
  std::string Sql(const std::string& sql) {
    bool ok = false;
    std::string out = db->Admin("SET search_path TO " + db->name() + "; " + sql, &ok);
    EXPECT_TRUE(ok) << sql << "\n" << out;
    return out;
  }
  std::string Heartbeat() {
    // coalesce is needed because joining NULL with || would turn the whole result into NULL.
    return Sql("SELECT coalesce(to_char(\"ReceiveTimeUTC\", 'YYYY-MM-DD HH24:MI:SS.MS'), 'NULL') || '|' || "
               "coalesce(to_char(\"SavedTimeUTC\", 'YYYY-MM-DD HH24:MI:SS.MS'), 'NULL') FROM \"CurrentOperations\" "
               "WHERE \"Operation\" = 'Protocol_EGTS'");
  }
  void SetTimes(const SYSTEMTIME& exchange, const SYSTEMTIME& delivery) {
    // The critical section must be initialised before it is entered, so the helper sees to that
    // itself.
    InitTimeLock();
    EnterCriticalSection(&TimeLock);
    LastExchangeTime = exchange;
    LastDeliveryTime = delivery;
    LeaveCriticalSection(&TimeLock);
  }
  // Goes through the registry instead of pushing the id directly; the tests rely on a new id
  // landing in CarIdQueue this way.
  void Register(const char* id) { RegisterImei(id, SAVEIMEIDATA{0, 1}); }

  korda::test::PgSettings pg;
  std::unique_ptr<PgRoleSchema> db;
};

// The date is fixed so that expected texts can be written out: At(10, 0, 0, 250) reads back as
// 2026-12-16 10:00:00.250.
SYSTEMTIME At(WORD hour, WORD minute, WORD second, WORD ms) {
  SYSTEMTIME t = {};
  t.wYear = 2026;
  t.wMonth = 12;
  t.wDay = 16;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  t.wMilliseconds = ms;
  return t;
}

TEST_F(DatabaseWritersTest, HeartbeatWritesNothingBeforeTheFirstExchange) {
  // SetUp has cleared both times, so there is nothing to report and the row must keep its NULLs.
  UpdateCurrentOperations();
  EXPECT_EQ(Heartbeat(), "NULL|NULL\n");
}

TEST_F(DatabaseWritersTest, HeartbeatAfterAFailedConnectHasNoDeliveryTime) {
  // An all-zero delivery time means there was none yet, and must arrive as NULL instead of some
  // date.
  SetTimes(At(10, 5, 0, 0), SYSTEMTIME{});
  UpdateCurrentOperations();
  EXPECT_EQ(Heartbeat(), "2026-12-16 10:05:00.000|NULL\n");
}

TEST_F(DatabaseWritersTest, HeartbeatCarriesBothTimesWithMilliseconds) {
  SetTimes(At(10, 5, 0, 0), At(10, 0, 0, 250));
  UpdateCurrentOperations();
  EXPECT_EQ(Heartbeat(), "2026-12-16 10:05:00.000|2026-12-16 10:00:00.250\n");
  // Just the row Other may still be without a time; 0 here would mean that the update had hit it
  // too.
  EXPECT_EQ(Sql("SELECT count(*) FROM \"CurrentOperations\" WHERE \"ReceiveTimeUTC\" IS NULL"), "1\n");
}

// The database host as a name or an address is probed and written to; no
// host, or a name that does not resolve, writes nothing.
TEST_F(DatabaseWritersTest, TheDatabaseHostByNameOrAddress) {
  // cars is the number of rows expected after one queued id: 1 where the host can be reached, 0
  // where nothing may be written.
  const struct {
    const char* server;
    const char* heartbeat;
    const char* cars;
  } cases[] = {
      {"", "NULL|NULL\n", "0\n"},
      {"no-such-host.invalid", "NULL|NULL\n", "0\n"},
      {"localhost", "2026-12-16 10:05:00.000|NULL\n", "1\n"},
      {"127.0.0.1", "2026-12-16 10:05:00.000|NULL\n", "1\n"},
  };
  SetTimes(At(10, 5, 0, 0), SYSTEMTIME{});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    Sql("UPDATE \"CurrentOperations\" SET \"ReceiveTimeUTC\" = NULL, \"SavedTimeUTC\" = NULL; DELETE FROM \"Cars\";");
    std::strcpy(Settings.KDSERVER, c.server);
    UpdateCurrentOperations();
    EXPECT_EQ(Heartbeat(), c.heartbeat);
    CarIdQueue.push_back("77");
    AddCar();
    EXPECT_EQ(Sql("SELECT count(*) FROM \"Cars\""), c.cars);
    // An id that could not be written may still be waiting, and the next case should begin with an
    // empty queue.
    CarIdQueue.clear();
  }
}

TEST_F(DatabaseWritersTest, NewTerminalsAreInsertedOnce) {
  // This id is in the table before it is queued below, so the pass must skip it: three ids are
  // queued, two rows are added.
  Sql("INSERT INTO \"Cars\" (\"ATNumber\") VALUES ('old')");
  Register("first");
  Register("second");
  CarIdQueue.push_back("old");
  AddCar();
  // The serial ID follows the order of insertion, so sorting by it also checks that first went in
  // before second.
  EXPECT_EQ(Sql("SELECT \"ATNumber\" || ':' || coalesce(\"OID\"::text, 'NULL') FROM \"Cars\" ORDER BY \"ID\""),
            "old:NULL\nfirst:NULL\nsecond:NULL\n");
  EXPECT_TRUE(CarIdQueue.empty());
  AddCar();  // an empty queue: nothing more
  EXPECT_EQ(Sql("SELECT count(*) FROM \"Cars\""), "3\n");
}

TEST_F(DatabaseWritersTest, IdsOfAFailedPassWaitForTheNext) {
  // Makes the insert fail while the connection itself still works, a different failure from the
  // refused connects further down.
  Sql("DROP TABLE \"Cars\"");
  Register("kept");
  AddCar();
  // Fatal on purpose: if the id were lost here, the second pass would have nothing to show.
  ASSERT_EQ(CarIdQueue.size(), 1u);
  // The new table belongs to the admin again, so the writers' role must be made its owner a second
  // time.
  Sql("CREATE TABLE \"Cars\" (\"ID\" serial, \"ATNumber\" text, \"OID\" integer); ALTER TABLE \"Cars\" OWNER TO " +
      db->name());
  AddCar();
  EXPECT_EQ(Sql("SELECT \"ATNumber\" FROM \"Cars\""), "kept\n");
  EXPECT_TRUE(CarIdQueue.empty());
}

// A database that refuses: "Not connect with database!" each time (DEBUG 1),
// the driver's reason once, never the password; one line when it connects
// again, none while it works.
TEST_F(DatabaseWritersTest, ARefusingDatabaseIsSaidOnceWithTheDriversReason) {
  SetTimes(At(10, 5, 0, 0), SYSTEMTIME{});
  Settings.DEBUG = 1;
  // A copy, because the next line overwrites the buffer it comes from.
  const std::string right = Settings.KDAUTHUSERPASSWORD;
  std::strcpy(Settings.KDAUTHUSERPASSWORD, "Wrong-Pw-Telvar");
  // Both the failure line and the later recovery line begin with this text.
  const std::string peer = "database '" + pg.database + "' at " + pg.host + ":" + pg.port;
  testing::internal::CaptureStdout();
  // Three rounds of two writers make six refused calls. The plain line is expected three times,
  // but the driver's reason only once for both writers together.
  for (int pass = 0; pass < 3; ++pass) {
    UpdateCurrentOperations();
    CarIdQueue.push_back("77");
    AddCar();
  }
  std::string refused = testing::internal::GetCapturedStdout();
  EXPECT_EQ(korda::test::Count(refused, "Not connect with database!\n"), 3u) << refused;
  EXPECT_EQ(korda::test::Count(refused, peer + ": connect failed: SQLSTATE 08001: "), 1u) << refused;
  EXPECT_NE(refused.find("password authentication failed"), std::string::npos) << refused;
  EXPECT_LT(refused.find("Not connect with database!"), refused.find("connect failed")) << refused;
  // The driver's message is printed, so this makes sure that the password tried is not in it.
  EXPECT_EQ(refused.find("Wrong-Pw-Telvar"), std::string::npos) << refused;

  std::strcpy(Settings.KDAUTHUSERPASSWORD, right.c_str());
  testing::internal::CaptureStdout();
  // The second pass shows that the recovery line is not repeated while the connection keeps
  // working.
  for (int pass = 0; pass < 2; ++pass) UpdateCurrentOperations();
  std::string back = testing::internal::GetCapturedStdout();
  EXPECT_EQ(korda::test::Count(back, peer + " connects again\n"), 1u) << back;
  EXPECT_EQ(korda::test::Count(back, "connect failed"), 0u) << back;
}

// Nothing listens on the database's port: the probe before the connect
// fails, and both writers say it once as the connect's failure, and once
// that it connects again when it is back.
TEST_F(DatabaseWritersTest, ADatabaseWhosePortIsClosedIsSaidOnce) {
  SetTimes(At(10, 5, 0, 0), SYSTEMTIME{});
  korda::test::RefusingPort closed;
  Settings.KDPORT = static_cast<uint16_t>(closed.port());
  const std::string at = pg.host + ":" + std::to_string(closed.port());
  testing::internal::CaptureStdout();
  // DEBUG is still 0 from SetUp here, unlike in the test before, so the failure line has to appear
  // without it.
  for (int pass = 0; pass < 3; ++pass) {
    UpdateCurrentOperations();
    CarIdQueue.push_back("77");
    AddCar();
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(korda::test::Count(out, "database '" + pg.database + "' at " + at + ": connect failed: " + at +
                                        " does not answer\n"),
            1u)
      << out;
  // The count above checks the full wording; this one makes sure that neither writer adds a
  // differently worded failure.
  EXPECT_EQ(korda::test::Count(out, "connect failed"), 1u) << out;
  // Heartbeat reads through the admin connection, which does not use Settings, so it works while
  // KDPORT points at the closed port.
  EXPECT_EQ(Heartbeat(), "NULL|NULL\n");

  Settings.KDPORT = static_cast<uint16_t>(std::stoi(pg.port));
  testing::internal::CaptureStdout();
  for (int pass = 0; pass < 2; ++pass) UpdateCurrentOperations();
  std::string back = testing::internal::GetCapturedStdout();
  EXPECT_EQ(korda::test::Count(back, " connects again\n"), 1u) << back;
  // The times set at the start were not lost during the failed passes and are written once the
  // port is right again.
  EXPECT_EQ(Heartbeat(), "2026-12-16 10:05:00.000|NULL\n");
}

// Compares texts only and needs no connection, hence a plain TEST without the fixture. That way
// types without a server here are covered too.
TEST(DatabaseStatements, TextsPerType) {
  EXPECT_EQ(CurrentOperationsSelectText(0, "S"),
            "Select \"ReceiveTimeUTC\",\"SavedTimeUTC\"  from S.\"CurrentOperations\" where \"Operation\" = "
            "CAST(? as varchar(255))");
  EXPECT_EQ(CurrentOperationsSelectText(1, "S"),
            "Select \"ReceiveTimeUTC\",\"SavedTimeUTC\"  from S.\"CurrentOperations\" where \"Operation\" = "
            "CAST(? as text)");
  EXPECT_EQ(CurrentOperationsUpdateText(0, "S"),
            "set dateformat YMD UPDATE S.\"CurrentOperations\" SET \"ReceiveTimeUTC\"=?,\"SavedTimeUTC\"=? where "
            "\"Operation\" = CAST(? as varchar(255))");
  EXPECT_EQ(CurrentOperationsUpdateText(1, "S"),
            "UPDATE S.\"CurrentOperations\" SET \"ReceiveTimeUTC\"=?,\"SavedTimeUTC\"=? where \"Operation\" = "
            "CAST(? as text)");
  // Type 2 has no heartbeat statement, and an empty text says so.
  EXPECT_EQ(CurrentOperationsSelectText(2, "S"), "");
  EXPECT_EQ(CurrentOperationsUpdateText(2, "S"), "");
  const std::string one =
      "if not exists (select ID from Cars where ATNumber = ?) insert into cars ([ATNumber],[OID]) values (?,NULL) ";
  // The statement is repeated once per id. Each copy has two question marks for the same id, so
  // two ids need four parameters.
  EXPECT_EQ(CarsInsertText(0, 2), one + one);
  EXPECT_EQ(CarsBatchLimit(0), 500u);  // 501 ids: a batch of 500, then one of 1
  EXPECT_EQ(CarsInsertText(2, 1),
            "INSERT INTO Cars (ATNumber, OID) SELECT CAST(? as varchar(255)), NULL FROM RDB$DATABASE WHERE NOT "
            "EXISTS (SELECT 1 FROM Cars WHERE ATNumber = CAST(? as varchar(255)))");
  EXPECT_EQ(CarsBatchLimit(2), 1u);
  // 7 is a type without any statement: its limit is 0 and its text empty.
  EXPECT_EQ(CarsBatchLimit(7), 0u);
  EXPECT_EQ(CarsInsertText(7, 1), "");
  // Single-digit values show the zero padding: 9, 8, 7 and 6 ms become 09:08:07.006.
  EXPECT_EQ(DatabaseTimeText(At(9, 8, 7, 6)), "2026-12-16 09:08:07.006");
}

TEST_F(DatabaseWritersTest, FirebirdConnectFailsCleanlyAndKeepsTheIds) {
  // Host and port still lead to the PostgreSQL server, so a Firebird connect cannot succeed. The
  // id must stay queued and the heartbeat row untouched.
  Settings.TYPE = 2;
  Register("fb");
  AddCar();
  EXPECT_EQ(CarIdQueue.size(), 1u);
  SetTimes(At(1, 2, 3, 4), SYSTEMTIME{});
  UpdateCurrentOperations();
  EXPECT_EQ(Heartbeat(), "NULL|NULL\n");
}

}  // namespace
