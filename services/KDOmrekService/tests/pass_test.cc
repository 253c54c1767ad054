// One pass with its writers over the PostgreSQL stand-in of pkb, in-process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "services/KDOmrekService/passport_pass.h"
#include "services/KDOmrekService/writer_pool.h"
#include "services/KDOmrekService/tests/product_fixture.h"
#include "testsupport.h"

namespace {

using omrek_test::Copy;
using omrek_test::kLayer;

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
  constexpr int kRows = 2000;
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

TEST_F(Pass, StopSetBeforeThePassDoesNothing) {
  StopFlag = 1;
  EXPECT_EQ(TransferPassports(), -10);
}

}  // namespace
