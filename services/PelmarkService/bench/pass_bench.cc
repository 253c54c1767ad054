// One polling pass against the fake school server for N schools, with a
// fixed server latency: the pass (stations request, fan-out, every school
// thread ended), with and without Digest, and the peak of school threads.
// The baseline is the same N who-is-inside requests made one after the
// other on one thread, so the ratio shows what the bounded fan-out gains.
// With the test cluster running, it also writes N school documents one
// after the other and prints the writer connections per second:
//   tests/support/pg_fixture.sh start build/fixtures
//   KORDA_FIXTURE_DIR=build/fixtures ODBCSYSINI=build/fixtures/odbc PGCLIENTENCODING=WIN1251
//     build/services/PelmarkService/bench/pelmark_pass_bench [schools ...]
// (schools default to 10, 100 and 1000; the latency is 50 ms).
//   tests/support/pg_fixture.sh stop build/fixtures
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/service_hooks.h"
#include "school_server.h"
#include "services/PelmarkService/geo_object_writer.h"
#include "services/PelmarkService/school_client.h"
#include "services/PelmarkService/school_data.h"
#include "services/PelmarkService/settings.h"
#include "services/PelmarkService/tests/school_db.h"
#include "testsupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using pelmark_test::Copy;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::string Scenario(int schools, bool digest) {
  std::string stations = "[";
  for (int id = 1; id <= schools; ++id)
    stations += std::string(id > 1 ? "," : "") + "\"S" + std::to_string(id) + ":" + std::to_string(id) + "\"";
  std::string auth = digest ? R"({"mode": "digest", "user": "reader", "password": "s3cret", "realm": "r",
                                  "nonce": "n", "qop": "auth"})"
                            : R"({"mode": "none"})";
  return "{\"stations\": " + stations + "], \"auth\": " + auth +
         R"(, "overrides": {"*": {"delay_head": 0.05}}, "schools": {}})";
}

void UseServer(const korda::test::SchoolServer& server) {
  PELMARKSETTINGS& s = Settings;
  Copy(s.SchoolServer, "127.0.0.1");
  s.SchoolPort = static_cast<uint16_t>(server.port());
  Copy(s.ListSchoolPath, "/stations");
  Copy(s.InfoSchoolPath, "/school/");
  Copy(s.UserName, "reader");
  Copy(s.UserPassword, "s3cret");
  s.ReceiveTimeout = s.ConnectTimeout = s.SendTimeout = 10000;
}

void Passes(int schools, bool digest) {
  korda::test::SchoolServerOptions options;
  options.scenario = Scenario(schools, digest);
  korda::test::SchoolServer server(options);
  if (!server.ok()) {
    std::fprintf(stderr, "the school server did not start\n");
    std::exit(1);
  }
  UseServer(server);
  gschools.clear();
  auto start = Clock::now();
  FetchSchoolData("/stations", 0, 0);
  while (RunningSchoolThreads() > 0) Sleep(2);
  double pass = Seconds(start);
  start = Clock::now();
  for (int id = 1; id <= schools; ++id) FetchSchoolData(("/school/" + std::to_string(id)).c_str(), 1, id);
  double one_by_one = Seconds(start);
  std::printf("%5d schools %-6s  pass %7.3f s  one by one %7.3f s  ratio %6.1f  peak school threads %d\n", schools,
              digest ? "digest" : "plain", pass, one_by_one, one_by_one / pass, PeakSchoolThreads());
}

void Writers(int count) {
  pelmark_test::SchoolDatabase db;
  db.FillSettings(Settings);
  gschools.clear();
  gloaddata.clear();
  for (int id = 1; id <= count; ++id) {
    LOADDATA load;
    load.id = id;
    load.originId = "SCH-" + std::to_string(id);
    gloaddata[id] = load;
    SCHOOL school;
    school.id = id;
    school.load = load;
    gschools[id] = school;
    db.AddGeoObject(load.originId);
  }
  auto start = Clock::now();
  for (int id = 1; id <= count; ++id) {
    auto* task = new SCHOOLTASK;
    task->id = id;
    UpdateGeoObject(task);
  }
  double seconds = Seconds(start);
  std::printf("%5d writes: %.3f s, %.0f writer connections per second\n", count, seconds, count / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  setlocale(LC_ALL, "Russian");
  setlocale(LC_NUMERIC, "C");
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  CreateSchoolLocks();
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {10, 100, 1000};
  Settings.DbgLevel = 0;
  for (int schools : sizes) {
    Passes(schools, false);
    Passes(schools, true);
  }
  if (!korda::test::FixtureEnv("pg").empty()) {
    for (int schools : sizes) Writers(std::min(schools, 500));
  } else {
    std::printf("no test cluster (KORDA_FIXTURE_DIR): writer connections not measured\n");
  }
  return 0;
}
