// The poller against PostgreSQL: the objects as the cache holds them after a
// pass, what later passes change, and passes that fail.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "db_fixture.h"
#include "frame/service_hooks.h"
#include "services/TavrelVostan/db_poller.h"
#include "services/TavrelVostan/object_cache.h"

namespace {

using namespace std::chrono_literals;
using korda::test::WaitFor;

class PollerTest : public ProductDbTest {
 protected:
  void SetUp() override {
    ProductDbTest::SetUp();
    FreeObjectMap();
    glayerids.clear();
    StopFlag = 0;
    pass_before_ = CachePassCount();
  }
  void TearDown() override {
    StopPoller();
    FreeObjectMap();
    glayerids.clear();
    ProductDbTest::TearDown();
  }
  void StartPoller() {
    thread_ = CreateThread(nullptr, 0, DbPollerThread, nullptr, 0, nullptr);
    ASSERT_NE(thread_, nullptr);
  }
  DWORD StopPoller() {
    DWORD code = 0;
    if (!thread_) return code;
    StopFlag = 1;
    EXPECT_EQ(WaitForSingleObject(thread_, 60000), WAIT_OBJECT_0);
    GetExitCodeThread(thread_, &code);
    CloseHandle(thread_);
    thread_ = nullptr;
    StopFlag = 0;
    return code;
  }
  // A pass may take long on a busy machine: a connect may use up the login
  // time-out (15 s) and be tried again after the period.
  static constexpr std::chrono::seconds kLimit{180};
  // Waits for a pass after those counted in `before`: the first one of a
  // poller started after the rows were written sees them.
  bool PassAfter(long before) {
    return WaitFor([&] { return CachePassCount() > before; }, kLimit);
  }
  // Waits for two more passes: the first may have begun before the change.
  bool NextPasses() {
    long start = CachePassCount();
    return WaitFor([&] { return CachePassCount() >= start + 2; }, kLimit);
  }
  bool Until(const std::function<bool()>& condition) { return WaitFor(condition, kLimit); }
  // A copy of the record of id, or one with Id 0 when the cache lacks it.
  DATA Record(uint64_t id) {
    AcquireSRWLockShared(&CacheLock);
    DATA copy;
    auto it = gobjects.find(id);
    if (it != gobjects.end()) copy = *it->second;
    ReleaseSRWLockShared(&CacheLock);
    return copy;
  }
  size_t InLayer(uint64_t layer) {
    AcquireSRWLockShared(&CacheLock);
    size_t n = glayers.count(layer) ? glayers[layer].size() : 0;
    ReleaseSRWLockShared(&CacheLock);
    return n;
  }
  HANDLE thread_ = nullptr;
  long pass_before_ = 0;
};

const std::string kUtc = "(now() at time zone 'utc')";

TEST_F(PollerTest, RowsAsTheCacheHoldsThem) {
  glayerids.insert(5);
  Sql("INSERT INTO \"Layers\" VALUES (1, " + Utf8("Школы") + "), (5, 'always');"
      "INSERT INTO \"Icons\" VALUES (2, 'school.png');"
      "INSERT INTO \"GeoObjects\" (\"Id\",\"OriginId\",\"Name\",\"OriginData\",\"Latitude\",\"Longitude\","
      "\"UTCLastUpdate\",\"LayerId\",\"Type\",\"Enable\") VALUES "
      "(1, 'school_12', " + Utf8("a Школа №12") + ", " +
      Utf8("<data><info><key Name=\"Ученики\" CODE=\"People_count\">5</key><key codename=\"both\">v</key></info></data>") +
      ", 55.5, 37.5, " + kUtc + " - interval '23 hours', 1, 2, 1),"
      "(2, 'o2', 'b null latitude', NULL, NULL, 37.6, " + kUtc + " + interval '23 hours', 1, 9, 1),"
      "(3, 'o3', 'c old', '<data/>', 1, 2, " + kUtc + " - interval '25 hours', 1, 2, 1),"
      "(4, 'o4', 'd no time', '<data><info><k/></info>', 1, 2, NULL, 1, 2, 1),"
      "(5, 'o5', 'e ever-view', '<data><other/></data>', 1, 2, NULL, 5, 2, 1),"
      "(6, 'o6', 'f no layer row', NULL, 1, 2, " + kUtc + ", 99, 2, 1),"
      "(7, 'o7', 'g disabled', NULL, 1, 2, " + kUtc + ", 1, 2, 0),"
      "(8, 'o8', 'h cut document', '<data><info><key name=\"n\" code=\"c\">' || repeat('x', 900000) || "
      "'</key></info></data>', 1, 2, " + kUtc + ", 1, 2, 1),"
      "(9, 'o9', 'i first', NULL, 1, 2, " + kUtc + ", 1, 2, 1),"
      "(9, 'o9', 'j second', NULL, 3, 4, " + kUtc + ", 1, 2, 1);");
  StartPoller();
  ASSERT_TRUE(PassAfter(pass_before_));

  DATA school = Record(1);
  EXPECT_EQ(school.OriginId, "school_12");
  EXPECT_EQ(school.Name, "a Школа №12") << "windows-1251 from the driver, UTF-8 in the cache";
  EXPECT_EQ(school.LayerName, "Школы");
  EXPECT_EQ(school.IconName, "school.png");
  EXPECT_DOUBLE_EQ(school.Latitude, 55.5);
  EXPECT_DOUBLE_EQ(school.Longitude, 37.5);
  EXPECT_TRUE(school.Visible);
  ASSERT_EQ(school.Items.size(), 2u);
  EXPECT_EQ(school.Items[0].name, "Ученики");
  EXPECT_EQ(school.Items[0].code, "People_count");
  EXPECT_EQ(school.Items[0].value, "5");
  EXPECT_EQ(school.Items[1].name, "both");
  EXPECT_EQ(school.Items[1].code, "both");
  EXPECT_GE(school.LastUTC.size(), 19u) << school.LastUTC;

  DATA null_latitude = Record(2);
  EXPECT_EQ(null_latitude.Latitude, 0) << "not the value of the row before it";
  EXPECT_TRUE(null_latitude.Visible) << "23 hours in the future is within the TTL";
  EXPECT_EQ(null_latitude.IconName, "") << "no Icons row";
  EXPECT_FALSE(Record(3).Visible) << "25 hours ago";
  EXPECT_FALSE(Record(4).Visible) << "no time, not an ever-view layer";
  EXPECT_EQ(Record(4).LastUTC, "");
  EXPECT_TRUE(Record(4).Items.empty()) << "not well formed";
  EXPECT_TRUE(Record(5).Visible) << "an ever-view layer";
  EXPECT_TRUE(Record(5).Items.empty()) << "data without info";
  DATA no_layer = Record(6);
  EXPECT_EQ(no_layer.LayerId, 0u);
  EXPECT_EQ(no_layer.LayerName, "");
  EXPECT_EQ(Record(7).Id, 0u) << "a disabled row is not read";
  DATA cut = Record(8);
  EXPECT_EQ(cut.Id, 8u) << "an object with a cut document is still served";
  EXPECT_EQ(cut.OriginData.size(), 819199u);
  EXPECT_TRUE(cut.Items.empty());
  EXPECT_EQ(Record(9).Name, "j second") << "two rows of one id: the second wins";
  EXPECT_DOUBLE_EQ(Record(9).Latitude, 3);
  EXPECT_EQ(InLayer(0), 1u);
  EXPECT_EQ(InLayer(1), 6u);
  EXPECT_EQ(InLayer(5), 1u);
  EXPECT_EQ(StopPoller(), 1u) << "a stop ends the poller with 1";
}

TEST_F(PollerTest, LaterPassesUpdateInPlaceAndDropWhatIsGone) {
  Sql("INSERT INTO \"Layers\" VALUES (1, 'L1'), (2, 'L2');"
      "INSERT INTO \"GeoObjects\" (\"Id\",\"Name\",\"LayerId\",\"Enable\",\"UTCLastUpdate\") VALUES "
      "(1, 'one', 1, 1, now()), (2, 'two', 1, 1, now()), (3, 'three', 1, 1, now());");
  StartPoller();
  ASSERT_TRUE(PassAfter(pass_before_));
  ASSERT_EQ(InLayer(1), 3u);
  AcquireSRWLockShared(&CacheLock);
  DATA* first = gobjects[1];
  ReleaseSRWLockShared(&CacheLock);

  Sql("UPDATE \"GeoObjects\" SET \"Enable\" = 0 WHERE \"Id\" = 2; DELETE FROM \"GeoObjects\" WHERE \"Id\" = 3;"
      "UPDATE \"GeoObjects\" SET \"LayerId\" = 2, \"Name\" = 'moved' WHERE \"Id\" = 1;");
  // Until a complete pass that began after the change.
  EXPECT_TRUE(Until([&] { return Record(1).Name == "moved" && Record(2).Id == 0 && Record(3).Id == 0; }));
  EXPECT_EQ(Record(2).Id, 0u) << "disabled: gone after a complete pass";
  EXPECT_EQ(Record(3).Id, 0u) << "deleted: gone after a complete pass";
  EXPECT_EQ(InLayer(1), 0u);
  EXPECT_EQ(InLayer(2), 1u);
  EXPECT_EQ(Record(1).Name, "moved");
  AcquireSRWLockShared(&CacheLock);
  EXPECT_EQ(gobjects[1], first) << "the record is updated in place";
  ReleaseSRWLockShared(&CacheLock);

  // A pass whose statement fails removes nothing.
  Sql("ALTER TABLE \"GeoObjects\" RENAME TO \"GeoObjectsAway\";");
  ASSERT_TRUE(NextPasses());
  EXPECT_EQ(Record(1).Name, "moved");
  Sql("ALTER TABLE \"GeoObjectsAway\" RENAME TO \"GeoObjects\"; UPDATE \"GeoObjects\" SET \"Name\" = 'back';");
  EXPECT_TRUE(Until([&] { return Record(1).Name == "back"; })) << Record(1).Name;
}

// A UTF8 database read with the client encoding windows-1251: a row holding
// characters the code page lacks (in any column read) no longer fails every
// pass. That pass is read again, the row served with "?" for them, and the
// other rows go on changing.
TEST_F(PollerTest, ARowWithCharactersWindows1251LacksStopsNoPass) {
  Sql("INSERT INTO \"Layers\" VALUES (1, " + Utf8("Слой") + "), (2, " + Utf8("L\u4E2D") + ");"
      "INSERT INTO \"Icons\" VALUES (3, " + Utf8("i\uFFFE.png") + ");"
      "INSERT INTO \"GeoObjects\" (\"Id\",\"OriginId\",\"Name\",\"OriginData\",\"LayerId\",\"Type\",\"Enable\","
      "\"UTCLastUpdate\") VALUES "
      "(1, 'o1', " + Utf8("Школа") + ", NULL, 1, 0, 1, now()),"
      "(2, " + Utf8("o\u4E2D") + ", " + Utf8("a\u4E2Db\u0098c") + ", " +
      Utf8("<data><info><key name=\"\u4E2D\" code=\"c\">\u00E9\u0416\uFFFEx</key></info></data>") +
      ", 2, 3, 1, now()),"
      "(3, 'o3', 'three', NULL, 1, 0, 1, now());");
  StartPoller();
  ASSERT_TRUE(PassAfter(pass_before_));
  EXPECT_EQ(Record(1).Name, "Школа");
  EXPECT_EQ(Record(1).LayerName, "Слой");
  EXPECT_EQ(Record(3).Name, "three");
  DATA odd = Record(2);
  EXPECT_EQ(odd.OriginId, "o?");
  // U+0098 has its byte in windows-1251 as Windows converts it.
  EXPECT_EQ(odd.Name, "a?b\u0098c");
  EXPECT_EQ(odd.LayerName, "L?");
  EXPECT_EQ(odd.IconName, "i?.png");
  ASSERT_EQ(odd.Items.size(), 1u);
  EXPECT_EQ(odd.Items[0].name, "?");
  EXPECT_EQ(odd.Items[0].value, "?\u0416?x");

  // The rows beside it change and are added to: served within two passes.
  Sql("UPDATE \"GeoObjects\" SET \"Name\" = 'changed' WHERE \"Id\" = 1; DELETE FROM \"GeoObjects\" WHERE \"Id\" = 3;"
      "INSERT INTO \"GeoObjects\" (\"Id\",\"Name\",\"LayerId\",\"Enable\") VALUES (4, 'added', 1, 1);");
  ASSERT_TRUE(NextPasses());
  EXPECT_EQ(Record(1).Name, "changed");
  EXPECT_EQ(Record(3).Id, 0u) << "a complete pass drops what is gone";
  EXPECT_EQ(Record(4).Name, "added");
  EXPECT_EQ(Record(2).Name, "a?b\u0098c");
  EXPECT_EQ(InLayer(1), 2u);
}

TEST_F(PollerTest, SchemaSettingAndStatementDump) {
  Sql("INSERT INTO \"GeoObjects\" (\"Id\",\"Name\",\"LayerId\",\"Enable\") VALUES (1, 'one', 0, 1);");
  // Empty: the tables without a schema, found through the role's search path.
  Settings.KDSCHEMA[0] = '\0';
  Settings.DBGLEVEL = 5;
  StartPoller();
  ASSERT_TRUE(PassAfter(pass_before_));
  EXPECT_EQ(Record(1).Name, "one");
  std::string dump = korda::test::ReadFile(dir_.File("getdata.sql"));
  EXPECT_EQ(dump, BuildGeoObjectsStatement(""));
  EXPECT_NE(dump.find(" from \"GeoObjects\" a LEFT JOIN \"Layers\" b ON a.\"LayerId\" = b.\"Id\"  LEFT JOIN \"Icons\" c"),
            std::string::npos);
  EXPECT_EQ(dump.back(), ' ');
  StopPoller();
  FreeObjectMap();

  // A schema setting that would change the statement is refused.
  Copy(Settings.KDSCHEMA, "x;drop");
  Settings.DBGLEVEL = 0;
  long before = CachePassCount();
  StartPoller();
  ASSERT_TRUE(PassAfter(before));
  EXPECT_EQ(Record(1).Id, 0u);
}

// The role may not log in for a while: at the first pass and at a later one.
TEST_F(PollerTest, ADatabaseAwayIsTriedAgainAndTheCacheKeepsServing) {
  Sql("INSERT INTO \"GeoObjects\" (\"Id\",\"Name\",\"LayerId\",\"Enable\") VALUES (1, 'one', 0, 1);");
  db_->Admin("ALTER ROLE " + db_->name() + " NOLOGIN;");
  StartPoller();
  std::this_thread::sleep_for(2500ms);  // a few failed connects (a lower bound)
  EXPECT_EQ(CachePassCount(), pass_before_);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread_, &code));
  EXPECT_EQ(code, (DWORD)STILL_ACTIVE) << "a failed connection does not end the poller";
  db_->Admin("ALTER ROLE " + db_->name() + " LOGIN;");
  ASSERT_TRUE(PassAfter(pass_before_));  // none could run while away
  EXPECT_EQ(Record(1).Name, "one");

  db_->Admin("ALTER ROLE " + db_->name() + " NOLOGIN;");
  // Ends the role's sessions, so the pass under way cannot go on either.
  std::this_thread::sleep_for(2500ms);
  Sql("UPDATE \"GeoObjects\" SET \"Name\" = 'changed while away';");
  long away = CachePassCount();
  std::this_thread::sleep_for(2500ms);
  EXPECT_LE(CachePassCount(), away + 1);
  EXPECT_EQ(Record(1).Id, 1u) << "the cache keeps serving the last pass";
  db_->Admin("ALTER ROLE " + db_->name() + " LOGIN;");
  EXPECT_TRUE(Until([&] { return Record(1).Name == "changed while away"; }))
      << Record(1).Name << ": filled again without a restart";
}

}  // namespace
