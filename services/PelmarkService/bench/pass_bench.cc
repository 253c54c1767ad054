// One polling pass against the fake school server for N schools, with a
// fixed server latency: the pass (stations request, fan-out, every school
// thread ended), with and without Digest, and the peak of school threads.
// The baseline is the same N who-is-inside requests made one after the
// other on one thread, so the ratio shows what the bounded fan-out gains.
// With the test cluster running, it also writes N school documents one
// after the other and prints the writer connections per second, and runs
// one pass over 4 schools whose answers are 13.5 MB each (whole school
// threads: fetch, parse, document, write) and prints the peak resident
// memory beside the answer size:
//   tests/support/pg_fixture.sh start build/fixtures
//   KORDA_FIXTURE_DIR=build/fixtures ODBCSYSINI=build/fixtures/odbc PGCLIENTENCODING=WIN1251
//     build/services/PelmarkService/bench/pelmark_pass_bench [schools ...]
// (schools default to 10, 100 and 1000; the latency is 50 ms; --memory runs
// the memory pass alone).
//   tests/support/pg_fixture.sh stop build/fixtures
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

// VmHWM or VmRSS of /proc/self/status, in bytes.
double StatusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, std::strlen(field), field) == 0) return std::atof(line.c_str() + std::strlen(field) + 1) * 1024;
  }
  return 0;
}

// Starts a new peak: VmHWM drops to the present resident size.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// One pass over schools whose who-is-inside answers are about answer_mb
// each, written into the test cluster's geo-objects.
void PeakMemory(int schools, double answer_mb) {
  // Eight people, repeated up to the size: long names, as real lists have.
  const char* people[] = {
      "Иванов Иван Иванович:Ученик:5А:19-05-14 08:15:30",    "Петрова Анна Сергеевна:Ученик:5Б:19-05-14 08:16:02",
      "Сидоров Пётр Ильич:Ученик:6А:19-05-14 08:17:45",       "Кузнецова Мария Олеговна:Учитель:Математика:19-05-14 07:55:00",
      "Смирнов Олег Петрович:Учитель:Физика:19-05-14 07:58:12", "Волкова Ольга Ивановна:Ученик:11В:19-05-14 08:20:31",
      "Жуков Андрей Сергеевич:Охрана:Пост 1:19-05-14 06:00:00", "Новикова Елена Павловна:Ученик:1Б:19-05-14 08:29:59"};
  std::string persons;
  size_t one_round = 0;
  for (const char* p : people) {
    persons += std::string(persons.empty() ? "" : ",") + korda::test::JsonQuote(p);
    one_round += std::strlen("<child></child>") + std::strlen(p);
  }
  int repeat = static_cast<int>(answer_mb * 1e6 / one_round);
  int amount = repeat * static_cast<int>(sizeof people / sizeof people[0]);
  std::string stations = "[", school_list;
  for (int id = 1; id <= schools; ++id) {
    stations += std::string(id > 1 ? "," : "") + "\"S" + std::to_string(id) + ":" + std::to_string(id) + "\"";
    school_list += std::string(id > 1 ? "," : "") + "\"" + std::to_string(id) + "\": {\"amount\": \"" +
                   std::to_string(amount) + "\", \"persons\": [" + persons + "], \"repeat\": " +
                   std::to_string(repeat) + "}";
  }
  korda::test::SchoolServerOptions options;
  options.scenario = "{\"stations\": " + stations + "], \"auth\": {\"mode\": \"none\"}, \"schools\": {" +
                     school_list + "}}";
  korda::test::SchoolServer server(options);
  if (!server.ok()) {
    std::fprintf(stderr, "the school server did not start\n");
    std::exit(1);
  }
  UseServer(server);
  pelmark_test::SchoolDatabase db;
  db.FillSettings(Settings);
  gschools.clear();
  gloaddata.clear();
  std::vector<int> objects;
  for (int id = 1; id <= schools; ++id) {
    LOADDATA load;
    load.id = id;
    load.originId = "SCH-" + std::to_string(id);
    gloaddata[id] = load;
    objects.push_back(db.AddGeoObject(load.originId));
  }
  double before = StatusBytes("VmRSS:");
  ResetPeak();
  auto start = Clock::now();
  FetchSchoolData("/stations", 0, 0);
  while (RunningSchoolThreads() > 0) Sleep(5);
  double seconds = Seconds(start);
  double peak = StatusBytes("VmHWM:");
  size_t written = 0;
  for (int object : objects) written += db.Data(object).value_or("").size();
  double answer = static_cast<double>(one_round) * repeat + 80;  // the XML around the list
  std::printf("%d schools, answers of %.1f MB (%d people each): pass %.1f s, peak RSS %.0f MB (%.0f MB before, "
              "rise %.1f x the answer per school; goal: peak at most 250 MB for 4 of 13.5 MB), documents written "
              "%.1f MB\n",
              schools, answer / 1e6, amount, seconds, peak / 1e6, before / 1e6, (peak - before) / answer / schools,
              written / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  setlocale(LC_ALL, "Russian");
  setlocale(LC_NUMERIC, "C");
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  CreateSchoolLocks();
  std::vector<int> sizes;
  bool memory_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--memory") == 0) {
      memory_only = true;
    } else {
      sizes.push_back(std::atoi(argv[i]));
    }
  }
  if (sizes.empty() && !memory_only) sizes = {10, 100, 1000};
  Settings.DbgLevel = 0;
  for (int schools : sizes) {
    Passes(schools, false);
    Passes(schools, true);
  }
  if (!korda::test::FixtureEnv("pg").empty()) {
    for (int schools : sizes) Writers(std::min(schools, 500));
    PeakMemory(4, 13.5);
  } else {
    std::printf("no test cluster (KORDA_FIXTURE_DIR): writer connections and peak memory not measured\n");
  }
  return 0;
}
