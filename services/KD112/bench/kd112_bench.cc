// KD112 end to end on this machine: KD112_pgtest, the PostgreSQL stand-in of
// the alarm database and the product database, and the test 112 node, all
// local. Needs the test cluster:
//   tests/support/pg_fixture.sh start build/fixtures
//   export KORDA_FIXTURE_DIR=$PWD/build/fixtures ODBCSYSINI=$PWD/build/fixtures/odbc
//   build/services/KD112/kd112_bench [alarms] [down_seconds] [backlog]
//   tests/support/pg_fixture.sh stop build/fixtures
// 1. Cards per second: <alarms> flagged rows (default 300) until every card
//    reached the node, against two baselines of this run: the same number of
//    cards sent straight to the node with the proxy, one after the other, and
//    the same number of product-database connections (connect, disconnect)
//    opened by 64 threads at once, the work each card's attempt starts with.
// 2. Backlog: <backlog> alarms (default 1000) spooled while the node is down
//    for <down_seconds> (default 120), then up: peak threads of the program,
//    card attempts (each one product-database connection) per second while
//    down, and the time to drain once the node is up.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frame/odbc_connection.h"

#include "node112.h"
#include "services/KD112/integration_proxy.h"
#include "testsupport.h"

using namespace korda::test;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

struct Setup {
  PgSettings pg = Postgres();
  PgRoleSchema db{"kd112bench", Postgres().database1251};
  TempDir dir;

  std::string Sql(const std::string& sql) { return db.Admin("SET search_path TO " + db.name() + "; " + sql); }

  void Tables(int rows) {
    const std::string& s = db.name();
    Sql("CREATE TABLE objects (id integer, jid varchar(1024), descr varchar(1024), dtreg timestamp(3), "
        "fireportsprot varchar(1024), lat varchar(64), lon varchar(64), alarm integer);"
        "CREATE TABLE \"GeoObjects\" (\"Id\" integer, \"OriginId\" varchar(255), \"LayerId\" integer, "
        "\"UTCLastUpdate\" timestamp(3), \"OriginData\" text, \"Description\" text, \"Latitude\" double precision, "
        "\"Longitude\" double precision);"
        "CREATE TABLE \"CurrentOperations\" (\"Operation\" varchar(255), \"ReceiveTimeUTC\" timestamp(3), "
        "\"SavedTimeUTC\" timestamp(3)); INSERT INTO \"CurrentOperations\" VALUES ('cardKDChanged', NULL, NULL);"
        "ALTER TABLE objects OWNER TO " + s + "; ALTER TABLE \"GeoObjects\" OWNER TO " + s +
        "; ALTER TABLE \"CurrentOperations\" OWNER TO " + s + ";"
        "INSERT INTO \"GeoObjects\" SELECT g, 'o' || g, 7, NULL, NULL, 'd', 55.7, 37.6 FROM generate_series(1, " +
        std::to_string(rows) + ") g;");
  }

  void Flag(int rows) {
    Sql("INSERT INTO objects SELECT g, 'o' || g, 'D' || lpad(g::text, 6, '0'), '2016-03-01 12:30:45', '1', '0', "
        "'0', 1 FROM generate_series(1, " + std::to_string(rows) + ") g;");
  }

  void Settings(const std::string& endpoint) {
    std::string text = "[SERVICE]\nINNER_NAME=KD112\nDISPLAY_NAME=KD112\nEVENT_SOURCE=KD112\n[MAIN]\nDBGLEVEL=1\n"
                       "READTIMEOUT=200\nTREVINMCHSSERVER=" + pg.host + "\nTREVINMCHSPORT=" + pg.port +
                       "\nTREVINMCHSDATABASE=" + pg.database1251 + "\nAUTHUSERNAME=" + db.name() +
                       "\nAUTHUSERPASSWORD=" + db.password() + "\nALARMFIELD=alarm\n[SENDER]\nENDPOINT=" + endpoint +
                       "\nRECEIVETIMEOUT=30000\nCONNECTTIMEOUT=5000\nSENDTIMEOUT=60000\nCARDTYPE=3\n[KordaDB]\n"
                       "KDSERVER=" + pg.host + "\nKDPORT=" + pg.port + "\nTYPE=1\nKDDATABASE=" + pg.database1251 +
                       "\nKDAUTHUSERNAME=" + db.name() + "\nKDAUTHUSERPASSWORD=" + db.password() +
                       "\nKDSCHEMA=" + db.name() + "\nLAYERID=7\n";
    WriteFile(dir.File("Setup.ini"), text);
  }

  std::unique_ptr<BackgroundProcess> Start() {
    return std::unique_ptr<BackgroundProcess>(new BackgroundProcess(
        KD112_PGTEST, {"/app"}, dir.path(), dir.File("kd112.log"), {"TZ=Europe/Moscow", "PGCLIENTENCODING=WIN1251"}));
  }
};

Node112Options NodeOptions(int port = 0) {
  Node112Options options;
  options.program = KD112_TEST_NODE;
  options.port = port;
  return options;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

int Threads(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return 0;
}

void CardsPerSecond(int alarms) {
  Node112 node(NodeOptions());
  // Baseline: the same number of cards straight to the node.
  Clock::time_point start = Clock::now();
  for (int i = 0; i < alarms; ++i) {
    integrationSoapProxy proxy;
    _ns2__cardKDChangedRequest request;
    _ns2__cardKDChangedResponse response;
    request.strCreator = "bench";
    proxy.cardKDChanged(node.Endpoint().c_str(), nullptr, &request, response);
  }
  double baseline = alarms / Seconds(start);

  // Connections as the card workers open them: up to 64 at once.
  PgSettings pg = Postgres();
  std::atomic<int> left{alarms}, failed{0};
  start = Clock::now();
  std::vector<std::thread> connectors;
  for (int t = 0; t < 64; ++t)
    connectors.emplace_back([&] {
      while (left-- > 0) {
        OdbcConnection db;
        if (db.Connect(pg.host.c_str(), pg.database1251.c_str(), pg.user.c_str(), pg.password.c_str(),
                       static_cast<uint16_t>(std::atoi(pg.port.c_str())), kOdbcPostgres) != 0)
          failed++;
        db.Disconnect();
      }
    });
  for (auto& connector : connectors) connector.join();
  double connections = alarms / Seconds(start);

  Setup setup;
  setup.Tables(alarms);
  setup.Settings(node.Endpoint());
  setup.Flag(alarms);
  start = Clock::now();
  auto program = setup.Start();
  bool all = node.WaitForCards(static_cast<size_t>(2 * alarms), std::chrono::seconds(1800));
  double rate = alarms / Seconds(start);
  std::printf("cards end to end: %d alarms, %.1f cards/s%s; straight to the node %.1f cards/s; ratio %.3f\n", alarms,
              rate, all ? "" : " (not all arrived)", baseline, rate / baseline);
  std::printf("product-database connections by 64 threads: %.1f/s%s; cards per connection rate %.3f\n", connections,
              failed ? " (some failed)" : "", rate / connections);
  program->Stop(SIGKILL, std::chrono::seconds(10));
}

void Backlog(int alarms, int down_seconds) {
  RefusingPort held(RefusingPort::kForServerUnderTest);
  Setup setup;
  setup.Tables(alarms);
  setup.Settings("http://127.0.0.1:" + std::to_string(held.port()) + "/integrationWSDL");
  setup.Flag(alarms);
  auto program = setup.Start();
  int peak = 0;
  Clock::time_point start = Clock::now();
  while (Seconds(start) < down_seconds) {
    peak = std::max(peak, Threads(program->pid()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  size_t attempts = Count(ReadFile(setup.dir.File("kd112.log")), "Work with [");
  Node112 node(NodeOptions(held.port()));
  Clock::time_point up = Clock::now();
  bool all = WaitFor(
      [&] {
        peak = std::max(peak, Threads(program->pid()));
        std::set<std::string> objects;
        for (auto& card : node.Cards()) objects.insert(card["nObjectId"]);
        return objects.size() >= static_cast<size_t>(alarms);
      },
      std::chrono::seconds(1800));
  std::printf("backlog: %d alarms, node down %d s: peak threads %d, %.1f attempts (connections) per second while "
              "down, drained %s in %.1f s once up\n",
              alarms, down_seconds, peak, attempts / static_cast<double>(down_seconds), all ? "fully" : "partly",
              Seconds(up));
  program->Stop(SIGKILL, std::chrono::seconds(10));
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  int alarms = argc > 1 ? std::atoi(argv[1]) : 300;
  int down = argc > 2 ? std::atoi(argv[2]) : 120;
  int backlog = argc > 3 ? std::atoi(argv[3]) : 1000;
  CardsPerSecond(alarms);
  Backlog(backlog, down);
  return 0;
}
