// One pass with its writers over the PostgreSQL stand-in of pkb, in-process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "services/KDOmrekService/passport_pass.h"
#include "services/KDOmrekService/writer_pool.h"
#include "services/KDOmrekService/tests/product_fixture.h"
#include "strict_xml.h"
#include "testsupport.h"

namespace {

using omrek_test::Copy;
using omrek_test::kLayer;

using korda::test::Count;

// The pass with its writers over the PostgreSQL stand-in of pkb.
class Pass : public omrek_test::ProductDatabaseTest {
 protected:
  void SetUp() override {
    ProductDatabaseTest::SetUp();
    db_->CreatePkb();
    OMREKSETTINGS& s = Settings;
    Copy(s.TrevinOmrekServer, db_->pg.host);
    s.TrevinOmrekPort = static_cast<uint16_t>(std::stoi(db_->pg.port));
    Copy(s.TrevinOmrekDatabase, db_->database);
    Copy(s.AuthUserName, db_->source->name());
    Copy(s.AuthUserPassword, db_->source->password());
    s.UseLoadFile = 0;
  }

  bool WaitForWriters() {
    return korda::test::WaitFor([] { return WriterPoolIdle(); }, std::chrono::minutes(5));
  }
};

TEST_F(Pass, ManyRowsUseAtMostEightWritersAndConnectionsAndUnchangedRowsAreNotWrittenAgain) {
  // Each row costs a connection: 300 rows are read in a moment and take the
  // writers many seconds, so writers without a bound would reach hundreds.
  constexpr int kRows = 300;
  db_->InsertPkbRows(1, kRows, "2016-03-01 12:00:00");
  db_->product_sql().Exec("INSERT INTO \"GeoObjects\" (\"LayerId\", \"OriginId\") SELECT " + std::to_string(kLayer) +
                          ", n::text FROM generate_series(1, " + std::to_string(kRows) + ") AS n");
  // The product role's connections, counted on the server while the pass runs.
  std::atomic<bool> done{false};
  std::atomic<int> most{0};
  std::string counting = "SELECT count(*) FROM pg_stat_activity WHERE usename = '" + db_->product->name() + "'";
  omrek_test::Sql watcher(db_->ConnectionString(*db_->source));
  std::thread sampler([&] {
    while (!done) {
      int now = std::stoi(watcher.Value(counting).value_or("0"));
      if (now > most) most = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  EXPECT_EQ(TransferPassports(), 0);
  ASSERT_TRUE(WaitForWriters());
  done = true;
  sampler.join();
  // Each writer holds one connection at a time, so the writers at once are
  // the connections at once. The server may list a closed connection for a
  // moment after its writer has left it and connected again, so its count
  // gets that much room; a writer per row would reach hundreds.
  EXPECT_LE(PeakWriters(), kMaxWriters);
  EXPECT_LE(most.load(), 2 * kMaxWriters);
  EXPECT_GT(most.load(), 0);
  EXPECT_EQ(db_->product_sql().Value("SELECT count(*) FROM \"GeoObjects\" WHERE \"OriginData\" LIKE '<?xml%' AND "
                                     "\"UTCLastUpdate\" IS NOT NULL"),
            std::to_string(kRows));

  // Unchanged rows: a second pass writes none (the marker stays everywhere).
  db_->product_sql().Exec("UPDATE \"GeoObjects\" SET \"OriginData\" = 'marker'");
  EXPECT_EQ(TransferPassports(), 0);
  ASSERT_TRUE(WaitForWriters());
  EXPECT_EQ(db_->product_sql().Value("SELECT count(*) FROM \"GeoObjects\" WHERE \"OriginData\" = 'marker'"),
            std::to_string(kRows));
}

TEST_F(Pass, MoreRowsThanTheQueueHoldsWaitForRoomAndEveryPassportIsTaken) {
  constexpr int kRows = kMaxQueuedPassports + kMaxWriters + 100;
  db_->InsertPkbRows(1, kRows, "2016-03-01 12:00:00");
  // A schema setting that is no name: each writer prints one line for its
  // passport and connects nowhere, so the queue costs no connections. While
  // the test holds the print lock, every writer stops at its first line.
  Copy(Settings.KdSchema, "not a name");
  Settings.DbgLevel = 1;
  testing::internal::CaptureStdout();
  std::atomic<bool> finished{false};
  int result = -1;
  EnterCriticalSection(&TraceLock);
  std::thread pass([&] {
    result = TransferPassports();
    finished = true;
  });
  // With the writers held, the pass cannot hand over every row: an unbounded
  // queue would take them all within a moment.
  bool finished_while_held = korda::test::WaitFor([&] { return finished.load(); }, std::chrono::seconds(3));
  LeaveCriticalSection(&TraceLock);
  bool finished_after = korda::test::WaitFor([&] { return finished.load(); }, std::chrono::minutes(2));
  pass.join();
  bool idle = WaitForWriters();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(finished_while_held);
  ASSERT_TRUE(finished_after);
  ASSERT_TRUE(idle);
  EXPECT_EQ(result, 0);
  EXPECT_LE(PeakWriters(), kMaxWriters);
  EXPECT_EQ(static_cast<size_t>(kRows), Count(out, "KDSCHEMA 'not a name' is not a schema name"));
}

TEST_F(Pass, StopSetBeforeThePassDoesNothing) {
  StopFlag = 1;
  EXPECT_EQ(TransferPassports(), -10);
}

TEST_F(Pass, TextsWithCharactersXmlForbidsAreStoredAsAStrictParserReadsThem) {
  // One row for each forbidden control character (the database holds no
  // U+0000; windows-1251 has no U+FFFE or U+FFFF), in the name and the
  // comment; one whose comment keeps tab, LF and CR.
  std::map<int, std::pair<std::string, std::string>> expected;  // recnum -> name, comment
  for (int c = 1; c < 0x20; ++c) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    std::string n = std::to_string(c), ch(1, static_cast<char>(c));
    db_->InsertPkb({{"recnum", n}, {"name", "Sch" + ch + "ool " + n}, {"comment", ch + "note" + ch + n},
                    {"updated", "2016-03-01 12:00:00"}});
    db_->AddGeoObject(kLayer, n);
    expected[c] = {"School " + n, "note" + n};
  }
  db_->InsertPkb({{"recnum", "100"}, {"name", "Tabs"}, {"comment", "a\tb\nc\rd"}, {"updated", "2016-03-01 12:00:00"}});
  db_->AddGeoObject(kLayer, "100");
  // An XML parser reads a lone CR as a line end.
  expected[100] = {"Tabs", "a\tb\nc\nd"};

  EXPECT_EQ(TransferPassports(), 0);
  ASSERT_TRUE(WaitForWriters());
  for (const auto& [recnum, texts] : expected) {
    SCOPED_TRACE(recnum);
    auto document = db_->product_sql().Value("SELECT \"OriginData\" FROM \"GeoObjects\" WHERE \"OriginId\" = '" +
                                             std::to_string(recnum) + "'");
    ASSERT_TRUE(document.has_value());
    korda::test::StrictXml xml = korda::test::ParseStrictXml(*document);
    ASSERT_TRUE(xml.ok) << xml.error << "\n" << *document;
    std::map<std::string, std::string> keys = xml.TextsBy("key", "code");
    EXPECT_EQ(texts.first, keys["org_name"]);
    EXPECT_EQ(texts.second, keys["comment"]);
  }
}

// The product database in UTF-8: windows-1251 texts are converted on the
// way in.
class PassIntoUtf8 : public Pass {
 protected:
  bool Utf8Product() const override { return true; }
};

TEST_F(PassIntoUtf8, TheByteWindows1251LacksIsWrittenAsAQuestionMark) {
  // 0x98 has no character in windows-1251: the database would refuse the
  // passport at every pass.
  db_->InsertPkb({{"recnum", "7"}, {"name", "A\x98" "B"}, {"comment", "\x98"}, {"updated", "2016-03-01 12:00:00"}});
  int id = db_->AddGeoObject(kLayer, "7");
  EXPECT_EQ(TransferPassports(), 0);
  ASSERT_TRUE(WaitForWriters());
  auto document = db_->product_sql().Value("SELECT \"OriginData\" FROM \"GeoObjects\" WHERE \"Id\" = " +
                                           std::to_string(id));
  ASSERT_TRUE(document.has_value()) << "the passport was not written";
  korda::test::StrictXml xml = korda::test::ParseStrictXml(*document);
  ASSERT_TRUE(xml.ok) << xml.error;
  std::map<std::string, std::string> keys = xml.TextsBy("key", "code");
  EXPECT_EQ("A?B", keys["org_name"]);
  EXPECT_EQ("?", keys["comment"]);
}

TEST_F(Pass, ARefusedUpdatePrintsOneLineAtDebugLevelOne) {
  db_->product_sql().Exec("ALTER TABLE \"GeoObjects\" ADD CONSTRAINT no_passport CHECK (\"OriginData\" IS NULL)");
  db_->InsertPkb({{"recnum", "8"}, {"name", "Refused"}, {"updated", "2016-03-01 12:00:00"}});
  db_->AddGeoObject(kLayer, "8");
  Settings.DbgLevel = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(TransferPassports(), 0);
  bool idle = WaitForWriters();
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(idle);
  EXPECT_EQ(1u, Count(out, "update of geo-object [8] failed: SQLSTATE 23514")) << out;
  // The full diagnostics (the server's message) stay at level 5.
  EXPECT_EQ(std::string::npos, out.find("no_passport")) << out;
}

}  // namespace
