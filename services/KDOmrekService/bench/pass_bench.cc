// Passes over the PostgreSQL stand-in of pkb with N rows, each row with its
// geo-object: the first pass writes every passport, the second finds every
// update date unchanged and writes none. The baseline is the same statement
// read and cleaned without writers, so the ratio shows what the per-row
// writers (a connection each) cost. Needs the test cluster:
//   tests/support/pg_fixture.sh start build/fixtures
//   KORDA_FIXTURE_DIR=$PWD/build/fixtures ODBCSYSINI=$PWD/build/fixtures/odbc
//     build/services/KDOmrekService/bench/kdomrek_pass_bench [rows ...]
// (rows default to 5000 and 50000).
//   tests/support/pg_fixture.sh stop build/fixtures
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "frame/service_hooks.h"
#include "services/KDOmrekService/passport_document.h"
#include "services/KDOmrekService/passport_pass.h"
#include "services/KDOmrekService/row_cleaning.h"
#include "services/KDOmrekService/settings.h"
#include "services/KDOmrekService/source_statement.h"
#include "services/KDOmrekService/writer_pool.h"
#include "services/KDOmrekService/tests/passport_db.h"
#include "testsupport.h"

namespace {

using Clock = std::chrono::steady_clock;

void Copy(char* field, const std::string& value) { std::snprintf(field, kSettingChars, "%s", value.c_str()); }

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The pass and all its writers, in seconds.
double TimedPass() {
  auto start = Clock::now();
  TransferPassports();
  while (!WriterPoolIdle()) Sleep(2);
  return Seconds(start);
}

// The source side alone: the statement, the reading and the documents.
double TimedRead(int rows) {
  auto start = Clock::now();
  OdbcConnection db;
  const OMREKSETTINGS& s = Settings;
  db.Connect(s.TrevinOmrekServer, s.TrevinOmrekDatabase, s.AuthUserName, s.AuthUserPassword, s.TrevinOmrekPort,
             kSourceDatabase.kind);
  std::string text = BuildSourceStatement(*kSourceDatabase.dialect, nullptr);
  SQLExecDirect(db.stmt, reinterpret_cast<SQLCHAR*>(&text[0]), SQL_NTS);
  int read = 0;
  while (FetchHasRow(SQLFetch(db.stmt))) {
    DEPARTMENTDATA row;
    char buffer[1024];
    SQLLEN indicator;
    for (int i = 0; i < kSourceColumnCount; ++i) {
      SQLGetData(db.stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR, buffer, 1023, &indicator);
    }
    CleanRow(row);
    BuildPassportDocument(row);
    ++read;
  }
  db.Disconnect();
  if (read != rows) std::printf("  (read %d rows of %d)\n", read, rows);
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("PGCLIENTENCODING", "WIN1251", 1);
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {5000, 50000};
  InitializeCriticalSection(&TraceLock);
  // Each pass stamps saverequest.txt in the current folder: keep it out of
  // the caller's.
  korda::test::TempDir folder;
  if (chdir(folder.path().c_str()) != 0) return 1;
  for (int rows : sizes) {
    omrek_test::PassportDatabases db;
    db.CreatePkb();
    db.CreateGeoObjects();
    db.InsertPkbRows(1, rows, "2016-03-01 12:00:00");
    db.product_sql().Exec("INSERT INTO \"GeoObjects\" (\"LayerId\", \"OriginId\") SELECT 7, n::text FROM "
                          "generate_series(1, " + std::to_string(rows) + ") AS n");
    Settings = OMREKSETTINGS();
    OMREKSETTINGS& s = Settings;
    Copy(s.TrevinOmrekServer, db.pg.host);
    s.TrevinOmrekPort = static_cast<uint16_t>(std::atoi(db.pg.port.c_str()));
    Copy(s.TrevinOmrekDatabase, db.database);
    Copy(s.AuthUserName, db.source->name());
    Copy(s.AuthUserPassword, db.source->password());
    Copy(s.KdServer, db.pg.host);
    s.KdPort = s.TrevinOmrekPort;
    s.KdType = 1;
    Copy(s.KdDatabase, db.database);
    Copy(s.KdAuthUserName, db.product->name());
    Copy(s.KdAuthUserPassword, db.product->password());
    Copy(s.KdSchema, db.product->name());
    s.LayerId = 7;

    double baseline = TimedRead(rows);
    double first = TimedPass();
    std::string written = db.product_sql().Value("SELECT count(*) FROM \"GeoObjects\" WHERE \"OriginData\" IS NOT "
                                                 "NULL").value_or("?");
    db.product_sql().Exec("UPDATE \"GeoObjects\" SET \"OriginData\" = 'marker'");
    double second = TimedPass();
    std::string rewritten = db.product_sql().Value("SELECT count(*) FROM \"GeoObjects\" WHERE \"OriginData\" <> "
                                                   "'marker'").value_or("?");
    std::printf("%d rows: baseline read %.2f s (%.0f rows/s)\n", rows, baseline, rows / baseline);
    std::printf("  pass writing every row:   %.2f s, %.0f rows/s, %s rows written, %.1fx the baseline\n", first,
                rows / first, written.c_str(), first / baseline);
    std::printf("  pass over unchanged rows: %.2f s, %.0f rows/s, %s rows written, %.1fx the baseline\n", second,
                rows / second, rewritten.c_str(), second / baseline);
    std::printf("  writers at once at most: %d\n", PeakWriters());
    std::fflush(stdout);
  }
  return 0;
}
