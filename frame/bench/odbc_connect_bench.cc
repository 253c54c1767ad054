// Connect + Disconnect cycles per second against PostgreSQL through
// "PostgreSQL ANSI": the cost that services pay per item, since each item
// opens its own connection. Needs the test cluster, e.g.
//   tests/support/pg_fixture.sh start build/fixtures
//   KORDA_FIXTURE_DIR=build/fixtures ODBCSYSINI=build/fixtures/odbc build/frame/tests/frame_odbc_bench
//   tests/support/pg_fixture.sh stop build/fixtures
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "frame/odbc_connection.h"
#include "testsupport.h"

static void BM_ConnectDisconnect(benchmark::State& state) {
  korda::test::PgSettings pg = korda::test::Postgres();
  uint16_t port = static_cast<uint16_t>(std::atoi(pg.port.c_str()));
  for (auto _ : state) {
    OdbcConnection db;
    if (db.Connect(pg.host.c_str(), pg.database.c_str(), pg.user.c_str(), pg.password.c_str(), port,
                   kOdbcPostgres) != 0) {
      state.SkipWithError("connect failed");
      break;
    }
    db.Disconnect();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConnectDisconnect)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
